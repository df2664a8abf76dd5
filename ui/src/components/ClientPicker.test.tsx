// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ArchiveSummary } from "../api/schemas";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, type MockBridge } from "../bridge/mock";
import { i18n } from "../i18n";
import { ClientPicker, PICKER_DEBOUNCE_MS } from "./ClientPicker";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
// jsdom has no layout, and so no ResizeObserver; the combobox only needs it to exist.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

const row = (id: string, name: string) => ({
  id,
  kind: "person",
  display_name: name,
  reference: null,
  updated_at: "2025-06-01T14:00:00Z",
  last_opened_at: null,
  note_count: 0,
  session_count: 0,
  billed_cents: 0,
  active_cases: 0,
  has_photo: false,
});

let mock: MockBridge;
let root: Root;
let host: HTMLDivElement;
let picked: (ArchiveSummary | null)[];

beforeEach(() => {
  vi.useFakeTimers();
  mock = createMockBridge({
    list_archives: (args) => [row("a1", `Ana ${String(args.query ?? "")}`), row("a2", "Beatriz")],
  });
  installBridge(mock);
  picked = [];
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  act(() =>
    root.render(
      <QueryClientProvider client={client}>
        <I18nextProvider i18n={i18n}>
          <ClientPicker value={null} onChange={(c) => picked.push(c)} allLabel="Todos" />
        </I18nextProvider>
      </QueryClientProvider>,
    ),
  );
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  installBridge(null);
  vi.useRealTimers();
});

const input = () => host.querySelector<HTMLInputElement>('[data-testid="client-picker-input"]')!;
const listCalls = () => mock.calls.filter((c) => c.cmd === "list_archives");
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}
function type(value: string) {
  act(() => {
    const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    set.call(input(), value);
    input().dispatchEvent(new Event("input", { bubbles: true }));
  });
}
function key(name: string) {
  act(() => {
    input().dispatchEvent(new KeyboardEvent("keydown", { key: name, bubbles: true }));
  });
}

describe("the client picker", () => {
  it("asks nothing before the box has the focus, then once 150 ms after the last keystroke", async () => {
    await advance(1000);
    expect(listCalls()).toHaveLength(0);
    act(() => input().focus());
    type("a");
    await advance(100);
    type("an");
    await advance(100);
    type("ana");
    await advance(PICKER_DEBOUNCE_MS - 1);
    expect(listCalls()).toHaveLength(0);
    await advance(1);
    expect(listCalls()).toHaveLength(1);
    expect(listCalls()[0]!.args).toEqual({ query: "ana", kind: null });
  });

  it("offers the all row first; arrows and Enter pick a client", async () => {
    act(() => input().focus());
    type("x");
    await advance(PICKER_DEBOUNCE_MS);
    const options = () => [...document.querySelectorAll('[data-testid="client-picker-option"]')].map((o) => o.textContent);
    expect(options()).toEqual(["Todos", "Ana x", "Beatriz"]);
    key("ArrowDown");
    key("ArrowDown");
    key("Enter");
    // The first row is highlighted as the list opens: two rows down is Beatriz.
    expect(picked.map((p) => p?.id ?? null)).toEqual(["a2"]);
  });

  it("closes its list on Escape without picking", async () => {
    act(() => input().focus());
    type("x");
    await advance(PICKER_DEBOUNCE_MS);
    expect(document.querySelectorAll('[data-testid="client-picker-option"]')).toHaveLength(3);
    key("Escape");
    await advance(0);
    expect(document.querySelectorAll('[data-testid="client-picker-option"]')).toHaveLength(0);
    expect(picked).toEqual([]);
  });
});
