import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { BAND_INFO, CONTEXT_INFO } from "../../../../ui/src/lib/display";
import type { ContextMapping } from "../../../../ui/src/lib/records";
import { ToastStack } from "../../../../ui/src/toasts/ToastStack";
import { currentToasts, dismissToast } from "../../../../ui/src/toasts/store";
import { MappingsView } from "../../../../ui/src/views/mappings/MappingsView";
import { fake } from "../../support/fake-native";
import { settle } from "../../support/settle";

vi.mock("../../../../ui/src/lib/native", async () => (await import("../../support/fake-native")).nativeModule);

const CODE: ContextMapping = {
  id: 4,
  pattern: "code",
  pattern_type: "app",
  context_type: "Coding",
  beat_type: "Beta",
  beat_frequency: 14,
  enabled: true,
};
const DOCS: ContextMapping = {
  id: 9,
  pattern: "docs.example.com",
  pattern_type: "window",
  context_type: "Writing",
  beat_type: "Alpha",
  beat_frequency: 10.5,
  enabled: false,
};

async function mount(onBack = vi.fn()) {
  render(
    <>
      <ToastStack />
      <MappingsView onBack={onBack} />
    </>,
  );
  await settle();
  return onBack;
}

const rows = () => screen.queryAllByRole("listitem");
const rowOf = (pattern: string) => screen.getByText(pattern).closest("li") as HTMLElement;
const select = (name: string) => screen.getByRole("combobox", { name }) as HTMLSelectElement;
const textbox = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const frequency = () => screen.getByRole("spinbutton", { name: "Frequency" }) as HTMLInputElement;
const openForm = () => fireEvent.click(screen.getByRole("button", { name: "Add" }));
const typePattern = (text: string) => fireEvent.change(textbox("Pattern"), { target: { value: text } });
const saveMapping = () => fireEvent.click(screen.getByRole("button", { name: "Save Mapping" }));
const formShown = () => screen.queryByText("New Mapping") !== null;

let consoleError: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  vi.useFakeTimers();
  fake.reset();
  for (const toast of currentToasts()) dismissToast(toast.id);
  fake.reply("get_mappings", [CODE, DOCS]);
  fake.reply("save_mapping", null).reply("delete_mapping", null);
  consoleError = vi.spyOn(console, "error").mockImplementation(() => undefined);
});

afterEach(() => {
  cleanup();
  consoleError.mockRestore();
  vi.useRealTimers();
});

describe("the list", () => {
  it("is fetched at mount and shows the rows in the order received", async () => {
    await mount();
    expect(fake.callsOf("get_mappings")).toHaveLength(1);
    expect(rows().map((row) => within(row).getByText(/^(code|docs\.example\.com)$/).textContent)).toEqual([
      "code",
      "docs.example.com",
    ]);
  });

  it("shows the empty text when there are no rules", async () => {
    fake.reply("get_mappings", []);
    await mount();
    expect(screen.getByText("No custom mappings yet. Add one to override default behavior.")).toBeTruthy();
    expect(rows()).toEqual([]);
  });

  it.each([
    { row: CODE, state: "Enabled", type: "APP", line: "💻 Coding → ⚡ Beta 14 Hz" },
    { row: DOCS, state: "Disabled", type: "WINDOW", line: "✍️ Writing → 🌊 Alpha 10.5 Hz" },
    {
      row: { ...CODE, id: 5, pattern: "odd", context_type: "Dreaming", beat_type: "Omega", beat_frequency: 33 },
      state: "Enabled",
      type: "APP",
      line: "🌿 Ambient → 🌊 Alpha 33 Hz",
    },
  ])("draws $row.pattern with its state, type in capitals and context → band line", async ({ row, state, type, line }) => {
    fake.reply("get_mappings", [row]);
    await mount();
    const item = rowOf(row.pattern);
    expect(within(item).getByRole("switch").getAttribute("title")).toBe(state);
    expect(within(item).getByText(type)).toBeTruthy();
    expect(within(item).getByText(line)).toBeTruthy();
  });

  it("a failed first read shows its error with Try again under the header, and Try again reads the list", async () => {
    fake.fail("get_mappings", "database is locked");
    const onBack = vi.fn();
    render(<MappingsView onBack={onBack} />);
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("database is locked");
    expect(screen.queryByText("No custom mappings yet. Add one to override default behavior.")).toBeNull();

    fake.reply("get_mappings", []);
    fireEvent.click(screen.getByRole("button", { name: "Try again" }));
    await settle();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.getByText("No custom mappings yet. Add one to override default behavior.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });

  it("a failed fetch writes to the console and keeps the list it had", async () => {
    await mount();
    fake.fail("get_mappings", "database is locked");
    fireEvent.click(within(rowOf("code")).getByRole("switch"));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("Failed to fetch mappings:", "database is locked");
    expect(rows()).toHaveLength(2);
  });

  it("the back button calls the back action", async () => {
    const onBack = await mount();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe("the form", () => {
  it("Add shows the form with its starting values and Cancel hides it", async () => {
    await mount();
    expect(formShown()).toBe(false);
    openForm();
    expect(formShown()).toBe(true);
    expect(select("Pattern type").value).toBe("app");
    expect(textbox("Pattern").value).toBe("");
    expect(select("Context").value).toBe("Ambient");
    expect(select("Band").value).toBe("Alpha");
    expect(frequency().value).toBe("10");
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(formShown()).toBe(false);
  });

  it("the pattern placeholder follows the pattern type", async () => {
    await mount();
    openForm();
    expect(textbox("Pattern").placeholder).toBe("e.g., VS Code");
    fireEvent.change(select("Pattern type"), { target: { value: "window" } });
    expect(textbox("Pattern").placeholder).toMatch(/^e\.g\., [a-z0-9-]+(\.[a-z0-9-]+)+$/);
  });

  it("lists contexts and bands from the display tables, in table order", async () => {
    await mount();
    openForm();
    const options = (name: string) =>
      Array.from(select(name).options).map((option) => [option.value, option.textContent]);
    expect(options("Context")).toEqual(
      Object.entries(CONTEXT_INFO).map(([key, info]) => [key, `${info.emoji} ${info.label}`]),
    );
    expect(options("Context")).toHaveLength(12);
    expect(options("Band")).toEqual(
      Object.entries(BAND_INFO).map(([key, info]) => [key, `${info.emoji} ${info.name} (${info.range})`]),
    );
  });

  it.each([
    ["Delta", "1"],
    ["Theta", "4"],
    ["Alpha", "8"],
    ["Beta", "13"],
    ["Gamma", "30"],
  ])("choosing %s sets the frequency to %s", async (band, lower) => {
    await mount();
    openForm();
    fireEvent.change(select("Band"), { target: { value: band } });
    expect(frequency().value).toBe(lower);
  });

  it("sends the trimmed pattern with the chosen values, enabled and without an id, then resets and refetches", async () => {
    await mount();
    openForm();
    fireEvent.change(select("Pattern type"), { target: { value: "window" } });
    typePattern("  Code Review  ");
    fireEvent.change(select("Context"), { target: { value: "Coding" } });
    fireEvent.change(select("Band"), { target: { value: "Beta" } });
    fireEvent.change(frequency(), { target: { value: "55" } });
    saveMapping();
    const sent = fake.callsOf("save_mapping").map((call) => call.args.mapping);
    expect(sent).toEqual([
      {
        pattern: "Code Review",
        pattern_type: "window",
        context_type: "Coding",
        beat_type: "Beta",
        beat_frequency: 55,
        enabled: true,
      },
    ]);
    expect(Object.keys(sent[0] as object)).not.toContain("id");

    await settle();
    expect(formShown()).toBe(false);
    expect(fake.callsOf("get_mappings")).toHaveLength(2);
    openForm();
    expect(textbox("Pattern").value).toBe("");
    expect(select("Pattern type").value).toBe("window");
    expect(select("Band").value).toBe("Beta");
    expect(frequency().value).toBe("55");
  });

  it.each(["", "   ", "\t \n"])("a blank pattern (%j) sends nothing and keeps the form open", async (pattern) => {
    await mount();
    openForm();
    typePattern(pattern);
    saveMapping();
    await settle();
    expect(fake.callsOf("save_mapping")).toEqual([]);
    expect(formShown()).toBe(true);
  });

  it("keeps its values while hidden and shown again", async () => {
    await mount();
    openForm();
    typePattern("firefox");
    fireEvent.change(select("Context"), { target: { value: "Music" } });
    fireEvent.change(select("Band"), { target: { value: "Theta" } });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    openForm();
    expect(textbox("Pattern").value).toBe("firefox");
    expect(select("Context").value).toBe("Music");
    expect(select("Band").value).toBe("Theta");
    expect(frequency().value).toBe("4");
  });

  it("a failed save goes to the console and a billing toast, and keeps the form as it was", async () => {
    fake.fail("save_mapping", "database is locked");
    await mount();
    openForm();
    typePattern("code");
    saveMapping();
    await settle();
    expect(consoleError).toHaveBeenCalledWith("[lumivane:billing] Failed to add mapping:", "database is locked");
    expect(screen.getByRole("alert").textContent).toBe("[lumivane:billing]database is locked");
    expect(formShown()).toBe(true);
    expect(textbox("Pattern").value).toBe("code");
    expect(fake.callsOf("get_mappings")).toHaveLength(1);
  });

  it("an emptied frequency goes out as null and the program's refusal shows in a billing toast", async () => {
    const refusal = "invalid args `mapping` for command `save_mapping`: invalid type: null, expected f32";
    fake.reply("save_mapping", (args: Record<string, unknown>) => {
      // The bridge sends the arguments as JSON, which writes NaN as null.
      const wire = JSON.parse(JSON.stringify(args)) as { mapping: ContextMapping };
      if (wire.mapping.beat_frequency === null) throw refusal;
      return null;
    });
    await mount();
    openForm();
    typePattern("code");
    fireEvent.change(frequency(), { target: { value: "" } });
    saveMapping();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(`[lumivane:billing]${refusal}`);
  });
});

describe("row actions", () => {
  it.each([
    { pattern: "code", row: CODE },
    { pattern: "docs.example.com", row: DOCS },
  ])("the dot of $pattern sends the row with enabled inverted, then refetches", async ({ pattern, row }) => {
    await mount();
    fireEvent.click(within(rowOf(pattern)).getByRole("switch"));
    expect(fake.callsOf("save_mapping").map((call) => call.args)).toEqual([
      { mapping: { ...row, enabled: !row.enabled } },
    ]);
    await settle();
    expect(fake.callsOf("get_mappings")).toHaveLength(2);
  });

  it("a failed toggle goes to the console only", async () => {
    fake.fail("save_mapping", "database is locked");
    await mount();
    fireEvent.click(within(rowOf("code")).getByRole("switch"));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("Failed to toggle mapping:", "database is locked");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(fake.callsOf("get_mappings")).toHaveLength(1);
  });

  it("the trash button deletes the row by id, then refetches", async () => {
    await mount();
    fake.reply("get_mappings", [DOCS]);
    fireEvent.click(within(rowOf("code")).getByRole("button", { name: "Delete mapping" }));
    expect(fake.callsOf("delete_mapping").map((call) => call.args)).toEqual([{ id: 4 }]);
    await settle();
    expect(rows()).toHaveLength(1);
    expect(screen.queryByText("code")).toBeNull();
  });

  it("a failed delete goes to the console and a billing toast and keeps the row", async () => {
    fake.fail("delete_mapping", "database is locked");
    await mount();
    fireEvent.click(within(rowOf("code")).getByRole("button", { name: "Delete mapping" }));
    await settle();
    expect(consoleError).toHaveBeenCalledWith("[lumivane:billing] Failed to delete mapping:", "database is locked");
    expect(screen.getByRole("alert").textContent).toBe("[lumivane:billing]database is locked");
    expect(rows()).toHaveLength(2);
  });

  it("a row without an id cannot be deleted", async () => {
    fake.reply("get_mappings", [{ ...CODE, id: null }]);
    await mount();
    fireEvent.click(within(rowOf("code")).getByRole("button", { name: "Delete mapping" }));
    await settle();
    expect(fake.callsOf("delete_mapping")).toEqual([]);
  });
});
