import { useEffect, useState } from "react";
import { AlertTriangle, X, XCircle } from "lucide-react";
import { cn } from "../components/cn";
import { currentToasts, dismissToast, subscribeToasts, type Toast } from "./store";

const LEVEL_LOOK = {
  error: { card: "bg-red-900/90 border-red-400/40 text-red-200", Icon: XCircle },
  warning: { card: "bg-amber-900/90 border-amber-400/40 text-amber-200", Icon: AlertTriangle },
} as const;

/**
 * The column of live toasts at the bottom of the window, newest last. It is
 * drawn beneath the modal overlays, and `inert` while one of them is up.
 */
export function ToastStack({ inert = false }: { inert?: boolean }) {
  const [toasts, setToasts] = useState<Toast[]>(currentToasts);
  useEffect(() => {
    setToasts(currentToasts());
    return subscribeToasts(setToasts);
  }, []);

  if (toasts.length === 0) return null;
  return (
    <div className="pointer-events-none fixed right-4 bottom-4 left-4 z-50 flex flex-col gap-2" inert={inert}>
      {toasts.map((toast) => {
        const { card, Icon } = LEVEL_LOOK[toast.level];
        return (
          <div
            key={toast.id}
            role={toast.level === "error" ? "alert" : "status"}
            className={cn("pointer-events-auto flex items-start gap-2 rounded-lg border p-3 shadow-lg", card)}
          >
            <Icon size={16} className="mt-0.5 shrink-0" aria-hidden />
            <div className="min-w-0 flex-1">
              <div className="font-mono text-[10px] opacity-60">[{toast.prefix}]</div>
              <div className="text-xs break-words">{toast.message}</div>
            </div>
            <button
              type="button"
              aria-label="Dismiss"
              onClick={() => dismissToast(toast.id)}
              className="shrink-0 rounded p-0.5 opacity-70 hover:opacity-100"
            >
              <X size={14} aria-hidden />
            </button>
          </div>
        );
      })}
    </div>
  );
}
