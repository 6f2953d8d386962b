// A status refresh whenever a count kept outside the view goes up, such as
// the page's count of finished discomfort stops: the stop then shows at
// once instead of at the next poll. The value the view mounts with needs no
// refresh of its own, the mount already loads the status.
import { useEffect, useRef } from "react";

export function useRefreshOnChange(count: number, refresh: () => Promise<void>): void {
  const seen = useRef(count);
  useEffect(() => {
    if (seen.current === count) return;
    seen.current = count;
    void refresh();
  }, [count, refresh]);
}
