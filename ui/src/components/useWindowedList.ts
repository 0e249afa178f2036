// The one windowed list of the window: only the rows in view (and a few
// around them) are drawn, so a list of 100,000 rows opens and scrolls as
// fast as one of ten.
import { useVirtualizer } from "@tanstack/react-virtual";
import type { RefObject } from "react";

export interface WindowedListOptions {
  count: number;
  rowHeight: number;
  scroller: RefObject<HTMLElement | null>;
  overscan?: number;
}

export function useWindowedList({ count, rowHeight, scroller, overscan = 12 }: WindowedListOptions) {
  // The virtualizer hands out new functions at every draw. Nothing here is
  // memoised by a compiler (the build has none), so the lint's warning for
  // compiled components does not apply.
  // eslint-disable-next-line react-hooks/incompatible-library
  return useVirtualizer({
    count,
    getScrollElement: () => scroller.current,
    estimateSize: () => rowHeight,
    overscan,
    initialRect: { width: 800, height: 600 },
  });
}
