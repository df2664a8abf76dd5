import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { QueryClientProvider } from "@tanstack/react-query";
import App from "./App";
import { currentBridge, installBridge } from "./bridge/bridge";
import { createMockBridge, defaultScript, type MockBridge, type MockScript } from "./bridge/mock";
import { demoAnswers } from "./bridge/mockData";
import { i18n } from "./i18n";
import { queryClient } from "./lib/query";
import "./index.css";

declare global {
  interface Window {
    /** Scripted answers for the mock bridge, set before the page loads. */
    __QUORVEL_MOCK_SCRIPT__?: MockScript;
    /** The mock bridge in use, for tests that drive the page. */
    __QUORVEL_MOCK__?: MockBridge;
  }
}

// Outside the desktop window the page runs on the mock bridge when asked to
// (development server, or "?mock" in the address); otherwise it shows the
// notice that Quorvel must be opened as the desktop program.
if (!currentBridge()) {
  const params = new URLSearchParams(window.location.search);
  const wanted = import.meta.env.DEV || params.has("mock");
  if (wanted) {
    // "?mock=demo" starts with a practice of twenty clients.
    const demo = params.get("mock") === "demo" ? demoAnswers() : {};
    // "?os=windows" reaches attachment bytes at http://vault.localhost, as that shell does.
    const mock = createMockBridge({ ...defaultScript(), ...demo, ...(window.__QUORVEL_MOCK_SCRIPT__ ?? {}) }, params.get("os") ?? undefined);
    installBridge(mock);
    window.__QUORVEL_MOCK__ = mock;
  }
}

const root = document.getElementById("root");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <I18nextProvider i18n={i18n}>
          <App />
        </I18nextProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
