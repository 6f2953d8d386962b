import { act } from "@testing-library/react";

/**
 * Lets every answer the stand-in has already given reach the page, chained
 * calls included (an answer that starts another call, and so on).
 */
export async function settle(): Promise<void> {
  await act(async () => {
    for (let i = 0; i < 20; i += 1) await Promise.resolve();
  });
}
