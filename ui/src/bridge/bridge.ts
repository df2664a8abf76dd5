// The one place where the page meets the desktop shell.
//
// The shell injects `window.__QUORVEL__` before the page's script runs (see
// README.md in this folder). Everything else in the page reaches the back end
// through `invoke` and `listen` of this module and never touches the global.

export interface QuorvelBridge {
  /** Runs one command; resolves with its JSON answer, rejects with the error object or a plain text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to one event pushed by the back end; the returned function unsubscribes. */
  listen(event: string, handler: (payload: unknown) => void): () => void;
  /** The operating system of the shell: "macos", "linux" or "windows". */
  os: string;
}

declare global {
  interface Window {
    __QUORVEL__?: QuorvelBridge;
  }
}

let override: QuorvelBridge | null = null;

/** Installs a bridge for this page (the mock bridge in tests and in a plain browser). */
export function installBridge(bridge: QuorvelBridge | null): void {
  override = bridge;
}

function isBridge(value: unknown): value is QuorvelBridge {
  if (typeof value !== "object" || value === null) return false;
  const b = value as Record<string, unknown>;
  return typeof b.invoke === "function" && typeof b.listen === "function";
}

/** The bridge of this page, or null when the page runs outside the program's window. */
export function currentBridge(): QuorvelBridge | null {
  if (override) return override;
  if (typeof window !== "undefined" && isBridge(window.__QUORVEL__)) return window.__QUORVEL__;
  return null;
}

/** Whether the shell's marker is present (the page runs inside the desktop window). */
export function inShell(): boolean {
  return currentBridge() !== null;
}

export const NO_SHELL = "the page is not running inside the Quorvel window";

export function bridgeInvoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
  const bridge = currentBridge();
  if (!bridge) return Promise.reject(new Error(NO_SHELL));
  try {
    return Promise.resolve(bridge.invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function bridgeListen(event: string, handler: (payload: unknown) => void): () => void {
  const bridge = currentBridge();
  if (!bridge) return () => {};
  return bridge.listen(event, handler);
}

export function bridgeOs(): string {
  return currentBridge()?.os ?? "";
}
