import { SPIN } from "./stepped";
import { useSteppedAnimation } from "./useSteppedAnimation";

/** A small white ring with one bright quarter, turning once a second in steps. */
export function Spinner() {
  const spin = useSteppedAnimation<HTMLSpanElement>(SPIN);
  return <span ref={spin} className="size-4 rounded-full border-2 border-white/30 border-t-white" aria-hidden />;
}
