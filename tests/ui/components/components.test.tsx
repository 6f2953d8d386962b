import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { Button } from "../../../ui/src/components/Button";
import { Logo } from "../../../ui/src/components/Logo";
import { Slider } from "../../../ui/src/components/Slider";
import { Switch } from "../../../ui/src/components/Switch";

describe("Button", () => {
  it("lets the caller's classes win over conflicting ones and passes other properties on", () => {
    const click = vi.fn();
    render(
      <Button size="sm" className="h-20 px-1" title="tip" onClick={click}>
        Go
      </Button>,
    );
    const button = screen.getByRole("button", { name: "Go" });
    const classes = button.className.split(" ");
    expect(classes).toContain("h-20");
    expect(classes).not.toContain("h-8");
    expect(classes).toContain("px-1");
    expect(classes).not.toContain("px-3");
    expect(button.getAttribute("title")).toBe("tip");
    fireEvent.click(button);
    expect(click).toHaveBeenCalledOnce();
  });

  it("does not act while disabled", () => {
    const click = vi.fn();
    render(
      <Button disabled onClick={click}>
        Go
      </Button>,
    );
    fireEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(click).not.toHaveBeenCalled();
  });
});

describe("Switch", () => {
  it("reports its state and asks for the opposite on click", () => {
    const change = vi.fn();
    const { rerender } = render(<Switch checked={false} onChange={change} label="Minimize to tray" />);
    const control = screen.getByRole("switch", { name: "Minimize to tray" });
    expect(control.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(control);
    expect(change).toHaveBeenLastCalledWith(true);

    rerender(<Switch checked onChange={change} label="Minimize to tray" />);
    expect(control.getAttribute("aria-checked")).toBe("true");
    fireEvent.click(screen.getByText("Minimize to tray"));
    expect(change).toHaveBeenLastCalledWith(false);
  });

  it("ignores clicks while disabled", () => {
    const change = vi.fn();
    render(<Switch checked={false} onChange={change} disabled label="Gamma" />);
    fireEvent.click(screen.getByRole("switch", { name: "Gamma" }));
    expect(change).not.toHaveBeenCalled();
  });
});

describe("Slider", () => {
  it("shows the formatted value and reports every input as a number", () => {
    const change = vi.fn();
    render(
      <Slider
        min={0}
        max={0.25}
        step={0.01}
        value={0.025}
        onChange={change}
        label="Volume"
        formatValue={(v) => `${Math.round((v / 0.25) * 100)}%`}
      />,
    );
    expect(screen.getByText("10%")).toBeTruthy();
    fireEvent.change(screen.getByLabelText("Volume"), { target: { value: "0.12" } });
    expect(change).toHaveBeenCalledWith(0.12);
  });

  it("shows the plain value without a formatter and no header when asked", () => {
    const { rerender, container } = render(<Slider value={40} onChange={() => undefined} />);
    expect(screen.getByText("40")).toBeTruthy();
    rerender(<Slider value={40} onChange={() => undefined} showValue={false} />);
    expect(container.textContent).toBe("");
  });
});

describe("Logo", () => {
  it("is labelled and keeps the 48 × 46 proportion", () => {
    render(<Logo size={22} />);
    const mark = screen.getByRole("img", { name: "LumiVane" });
    expect(mark.getAttribute("width")).toBe("22");
    expect(Number(mark.getAttribute("height"))).toBeCloseTo((22 * 46) / 48);
  });
});
