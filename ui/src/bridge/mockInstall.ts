// Installs the mock bridge for a page opened outside the desktop window (development server and
// the page built for the browser tests only).
import { installBridge } from "./bridge";
import { createMockBridge, defaultScript, type MockBridge, type MockScript } from "./mock";
import { demoAnswers } from "./mockData";

declare global {
  interface Window {
    /** Scripted answers for the mock bridge, set before the page loads. */
    __QUORVEL_MOCK_SCRIPT__?: MockScript;
    /** The mock bridge in use, for tests that drive the page. */
    __QUORVEL_MOCK__?: MockBridge;
  }
}

export function installMock(params: URLSearchParams): void {
  // "?mock=demo" starts with a practice of twenty clients.
  const demo = params.get("mock") === "demo" ? demoAnswers() : {};
  // "?os=windows" reaches attachment bytes at http://vault.localhost, as that shell does.
  const mock = createMockBridge({ ...defaultScript(), ...demo, ...(window.__QUORVEL_MOCK_SCRIPT__ ?? {}) }, params.get("os") ?? undefined);
  installBridge(mock);
  window.__QUORVEL_MOCK__ = mock;
}
