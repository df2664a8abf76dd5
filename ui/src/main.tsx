import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { QueryClientProvider } from "@tanstack/react-query";
import App from "./App";
import { currentBridge } from "./bridge/bridge";
import { i18n } from "./i18n";
import { queryClient } from "./lib/query";
import "./index.css";

// The mock bridge and its demo practice exist only in the development server and in the page
// built for the browser tests ("vite build --mode mock"); the shipped page is built without them.
const MOCK_BUILT = import.meta.env.DEV || import.meta.env.MODE === "mock";

// Outside the desktop window the page runs on the mock bridge when asked to (development server,
// or "?mock" in the address of the test page); otherwise it shows the notice that Quorvel must be
// opened as the desktop program.
async function installMockWhenAsked(): Promise<void> {
  if (!MOCK_BUILT || currentBridge()) return;
  const params = new URLSearchParams(window.location.search);
  if (!import.meta.env.DEV && !params.has("mock")) return;
  const { installMock } = await import("./bridge/mockInstall");
  installMock(params);
}

void installMockWhenAsked().finally(() => {
  const root = document.getElementById("root");
  if (!root) return;
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={queryClient}>
        <I18nextProvider i18n={i18n}>
          <App />
        </I18nextProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
});
