import { describe, expect, it } from "vitest";
import { scrollTopForKey } from "../../../ui/src/lib/keyScroll";

describe("scrollTopForKey", () => {
  const span = { scrollTop: 100, clientHeight: 400, scrollHeight: 1000 };
  it.each([
    [{ key: "ArrowDown" }, 140],
    [{ key: "ArrowUp" }, 60],
    [{ key: "PageDown" }, 460],
    [{ key: "PageUp" }, 0],
    [{ key: " " }, 460],
    [{ key: " ", shiftKey: true }, 0],
    [{ key: "End" }, 600],
    [{ key: "Home" }, 0],
    [{ key: "End", ctrlKey: true }, null],
    [{ key: "ArrowDown", altKey: true }, null],
    [{ key: "Tab" }, null],
    [{ key: "Enter" }, null],
  ])("%o from 100 of 600 goes to %s", (press, top) => {
    expect(scrollTopForKey(press, span)).toBe(top);
  });

  it("stays within the ends", () => {
    expect(scrollTopForKey({ key: "PageDown" }, { ...span, scrollTop: 500 })).toBe(600);
    expect(scrollTopForKey({ key: "ArrowUp" }, { ...span, scrollTop: 0 })).toBe(0);
    expect(scrollTopForKey({ key: "End" }, { scrollTop: 0, clientHeight: 400, scrollHeight: 300 })).toBe(0);
  });

  it.each(["End", "PageDown", " ", "ArrowDown"])("%o does not scroll an area with no height", (key) => {
    expect(scrollTopForKey({ key }, { scrollTop: 0, clientHeight: 0, scrollHeight: 30 })).toBeNull();
  });
});
