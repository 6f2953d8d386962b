import { Component, type ErrorInfo, type ReactNode } from "react";

export interface ViewErrorBoundaryProps {
  children: ReactNode;
  /**
   * Drawn in place of the children once one of them has thrown while
   * rendering; `retry` draws the children anew.
   */
  fallback: (retry: () => void) => ReactNode;
}

interface ViewErrorBoundaryState {
  failed: boolean;
}

/**
 * Confines a rendering fault to the part of the page it wraps. Without it
 * React unmounts the whole tree, and with it the root's listeners, overlays
 * and toasts. React has no hook for this: catching render errors takes a
 * class component.
 */
export class ViewErrorBoundary extends Component<ViewErrorBoundaryProps, ViewErrorBoundaryState> {
  override state: ViewErrorBoundaryState = { failed: false };

  static getDerivedStateFromError(): ViewErrorBoundaryState {
    return { failed: true };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error("[lumivane:ui] view failed to render:", error, info.componentStack);
  }

  private readonly retry = () => this.setState({ failed: false });

  override render(): ReactNode {
    return this.state.failed ? this.props.fallback(this.retry) : this.props.children;
  }
}
