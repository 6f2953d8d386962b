// The page's one toast store. It lives at page level, outside any view, so
// toasts survive view changes; ToastStack reads it through subscribe/snapshot.

export type ToastLevel = "error" | "warning";

export interface Toast {
  id: number;
  message: string;
  level: ToastLevel;
  prefix: string;
}

/** How long a toast stays up unless dismissed earlier. */
const TOAST_LIFE_MS = 6000;

type Subscriber = (toasts: Toast[]) => void;

let counter = 0;
let toasts: Toast[] = [];
const subscribers = new Set<Subscriber>();

function notify(): void {
  for (const subscriber of subscribers) subscriber([...toasts]);
}

/** Shows a toast and removes it again after its life. */
export function showToast(prefix: string, message: string, level: ToastLevel = "error"): void {
  const id = ++counter;
  toasts = [...toasts, { id, message, level, prefix }];
  notify();
  setTimeout(() => dismissToast(id), TOAST_LIFE_MS);
}

/** Removes the toast with this id, if it is still up. */
export function dismissToast(id: number): void {
  const left = toasts.filter((toast) => toast.id !== id);
  if (left.length === toasts.length) return;
  toasts = left;
  notify();
}

/** Calls `subscriber` with a copy of the list at every change; answers the unsubscribe function. */
export function subscribeToasts(subscriber: Subscriber): () => void {
  subscribers.add(subscriber);
  return () => {
    subscribers.delete(subscriber);
  };
}

/** The live toasts, in order of creation. */
export function currentToasts(): Toast[] {
  return [...toasts];
}
