import { useEffect, useRef } from "react";
import { listen, type NativeEvent } from "./native";

/**
 * Listens to a program event while the component is mounted. The handler may
 * change between drawings; the subscription is made once and always calls
 * the latest one. A subscription that resolves after unmount is ended at once.
 */
export function useNativeEvent<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
  onSubscribeError?: (error: unknown) => void,
): void {
  const handlerRef = useRef(handler);
  handlerRef.current = handler;
  const errorRef = useRef(onSubscribeError);
  errorRef.current = onSubscribeError;

  useEffect(() => {
    let active = true;
    let unlisten: (() => void) | undefined;
    listen<T>(event, (delivered) => {
      if (active) handlerRef.current(delivered);
    }).then(
      (stop) => {
        if (active) unlisten = stop;
        else stop();
      },
      (error: unknown) => errorRef.current?.(error),
    );
    return () => {
      active = false;
      unlisten?.();
    };
  }, [event]);
}
