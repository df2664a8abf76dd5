// @vitest-environment jsdom
// The cloud panel, the joining step and the cloud forms of the restore dialog against scripted
// answers.
import { act, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { I18nextProvider } from "react-i18next";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import type { CloudStatus } from "../api/schemas";
import { installBridge } from "../bridge/bridge";
import { createMockBridge, type MockBridge, type MockScript } from "../bridge/mock";
import { MOCK_CLOUD_STATUS } from "../bridge/mockData";
import { applyLanguage, i18n } from "../i18n";
import { codeText } from "../lib/cloud";
import { RestoreDialog, type RestoreOpen, type RestoreOutcome } from "../root/RestoreDialog";
import { CloudPanel, type CloudRestoreRequest } from "./CloudPanel";
import { JoinStep } from "./JoinStep";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const idle: CloudStatus = { ...MOCK_CLOUD_STATUS, auto: true, last_success: "2026-12-18T10:00:00Z" };
const never: CloudStatus = { ...idle, auto: false, last_success: null };
const uploading: CloudStatus = { ...idle, busy: { phase: "uploading", done: 512, total: 1024 } };
const listed = {
  backups: [
    { id: "b-1", device_name: "Office PC", this_device: true, created_at: "2026-12-17T09:00:00Z", size_bytes: 2048 },
    { id: "b-2", device_name: "Laptop", this_device: false, created_at: "2026-12-18T09:00:00Z", size_bytes: 4096 },
  ],
  used_bytes: 6144,
  quota_bytes: 1073741824,
  max_bytes: 536870912,
  keep: 5,
};
const choice = {
  token: 77,
  summary: { created_at: "2026-12-18T09:00:00Z", app_version: "1.1.2", schema_version: 12, firm_name: "Ruiz & Asociados", attachments: 2, total_size: 4096 },
};

const unavailable = { code: "cloud_unavailable", message: "", detail: null, retry_after: null, values: null };

let mock: MockBridge;
let root: Root;
let host: HTMLDivElement;

function start(script: MockScript) {
  mock = createMockBridge({ cloud_backup_state: { value: idle }, cloud_backups: { value: listed }, ...script });
  installBridge(mock);
}

async function render(node: ReactNode) {
  await act(async () => root.render(<I18nextProvider i18n={i18n}>{node}</I18nextProvider>));
}

const q = (id: string) => host.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const all = (id: string) => [...host.querySelectorAll<HTMLElement>(`[data-testid="${id}"]`)];
const dialogQ = (id: string) => document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
const calls = (cmd: string) => mock.calls.filter((c) => c.cmd === cmd);
async function click(el: HTMLElement | null | undefined) {
  expect(el).not.toBeNull();
  await act(async () => el!.click());
}
async function settle() {
  await act(async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  });
}
async function typeInto(el: HTMLInputElement | null, value: string) {
  expect(el).not.toBeNull();
  await act(async () => {
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
    setter.call(el, value);
    el!.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

beforeEach(() => {
  applyLanguage("en");
  host = document.createElement("div");
  document.body.append(host);
  root = createRoot(host);
});

afterEach(() => {
  act(() => root.unmount());
  host.remove();
  installBridge(null);
  applyLanguage("es");
});

describe("cloud panel", () => {
  it("without cloud credentials says so once, shows every action disabled and asks the service nothing", async () => {
    start({});
    await render(<CloudPanel status={{ ...never, credentials: false }} onRestore={() => {}} />);
    await settle();
    expect(all("cloud-not-set-up")).toHaveLength(1);
    expect(q("cloud-not-set-up")?.textContent).toContain("Cloud backup and sync are not set up on this computer.");
    for (const id of ["cloud-backup-now", "cloud-auto", "cloud-sync"]) {
      const control = q(id) as HTMLButtonElement | HTMLInputElement;
      expect(control.disabled, id).toBe(true);
      expect(control.getAttribute("aria-describedby"), id).toBe("cloud-not-set-up");
    }
    expect(calls("cloud_backups")).toHaveLength(0);
    expect(q("join-looking")).toBeNull();
    expect(q("cloud-list")).toBeNull();

    // With credentials all is offered.
    await render(<CloudPanel status={{ ...idle, credentials: true }} onRestore={() => {}} />);
    await settle();
    expect(q("cloud-not-set-up")).toBeNull();
    expect((q("cloud-backup-now") as HTMLButtonElement).disabled).toBe(false);
    expect(calls("cloud_backups")).toHaveLength(1);
  });

  it("lists the backups with this computer's marked, the space, and restores or deletes one", async () => {
    const requests: CloudRestoreRequest[] = [];
    let list = listed;
    start({ cloud_backups: () => list, cloud_backup_delete: () => ((list = { ...listed, backups: [listed.backups[1]!] }), null) });
    await render(<CloudPanel status={idle} onRestore={(r) => requests.push(r)} />);
    await settle();
    const rows = all("cloud-row").map((r) => r.textContent);
    expect(rows).toHaveLength(2);
    expect(rows[0]).toContain("This computer");
    expect(rows[1]).toContain("Laptop");
    expect(q("cloud-space")?.textContent).toContain("5 most recent");
    expect(q("join-looking")).toBeNull();

    await click(all("cloud-row-restore")[1]);
    expect(requests).toEqual([{ backupId: "b-2" }]);

    await click(all("cloud-row-delete")[0]);
    expect(calls("cloud_backup_delete")).toHaveLength(0);
    await click(dialogQ("cloud-delete-confirm-yes"));
    await settle();
    expect(calls("cloud_backup_delete").map((c) => c.args)).toEqual([{ id: "b-1" }]);
    expect(all("cloud-row")).toHaveLength(1);
  });

  it("backs up now, shows the run's progress with a cancel button, and reads the list again when it ends", async () => {
    start({ cloud_backup_now: { value: uploading }, cloud_backup_cancel: { value: null } });
    await render(<CloudPanel status={idle} onRestore={() => {}} />);
    await settle();
    expect(calls("cloud_backups")).toHaveLength(1);
    await click(q("cloud-backup-now"));
    await settle();
    expect(q("cloud-progress")?.textContent).toContain("50%");
    expect((q("cloud-backup-now") as HTMLButtonElement).disabled).toBe(true);
    await click(q("cloud-backup-cancel"));
    expect(calls("cloud_backup_cancel")).toHaveLength(1);

    // A download shows no cancel button here (its dialog has one).
    await render(<CloudPanel status={{ ...idle, busy: { phase: "downloading", done: 0, total: 0 } }} onRestore={() => {}} />);
    expect(q("cloud-backup-cancel")).toBeNull();
    await render(<CloudPanel status={{ ...idle, last_success: "2026-12-19T08:00:00Z" }} onRestore={() => {}} />);
    await settle();
    expect(calls("cloud_backups").length).toBeGreaterThanOrEqual(2);
    expect(q("cloud-last")).not.toBeNull();
  });

  it("shows failures as their sentences: a refused run with its figures, a stored code without them", async () => {
    start({
      cloud_backup_now: { reject: { code: "cloud_quota", message: "", detail: null, retry_after: null, values: { quota_bytes: 1048576, used_bytes: 1048576 } } },
    });
    await render(<CloudPanel status={{ ...idle, last_error: "cloud_quota" }} onRestore={() => {}} />);
    await settle();
    expect(q("cloud-last-failed")?.textContent).toBe("The last cloud backup failed: Your cloud space is full. Delete the backups you no longer need.");
    await click(q("cloud-backup-now"));
    await settle();
    expect(q("cloud-error")?.textContent).toContain("(1.0 MB of 1.0 MB)");
    expect(codeText("cloud_too_large")).toBe("The backup is larger than the cloud allows.");
    expect(codeText("no_such_code")).toBe(i18n.t("errors.unknown"));
  });

  it.each([
    ["a failed list", { cloud_backups: { reject: unavailable } }, idle, "cloud-error", ""],
    ["a failed backup run", {}, { ...idle, last_error: "cloud_unavailable" }, "cloud-last-failed", "The last cloud backup failed: "],
    ["a failed sync", {}, { ...idle, sync: true, sync_error: "cloud_unavailable" }, "cloud-sync-failed", "The last sync failed: "],
  ] as const)("shows the service being unavailable as its sentence for %s", async (_, script, status, where, lead) => {
    start(script);
    await render(<CloudPanel status={status} onRestore={() => {}} />);
    await settle();
    expect(q(where)?.textContent).toBe(`${lead}Cloud backups aren't available right now.`);
  });

  it("says when the changes wait for the work session open here, and only then", async () => {
    start({});
    const unsent: CloudStatus = { ...idle, sync: true, last_sync: "2026-12-18T11:00:00Z", unsent: true };
    await render(<CloudPanel status={{ ...unsent, waiting_for_session: true }} onRestore={() => {}} />);
    await settle();
    expect(q("cloud-waiting-session")?.textContent).toBe("The changes wait until the work session open on this computer ends.");
    expect(q("cloud-state")?.textContent).toContain("not been sent");

    await render(<CloudPanel status={{ ...unsent, waiting_for_session: false }} onRestore={() => {}} />);
    expect(q("cloud-waiting-session")).toBeNull();
    applyLanguage("es");
    await render(<CloudPanel status={{ ...unsent, waiting_for_session: true }} onRestore={() => {}} />);
    expect(q("cloud-waiting-session")?.textContent).toBe(
      "Los cambios esperan a que termine la sesión de trabajo abierta en esta computadora.",
    );
  });

  // The counted notes: skipped change sets and attachment files that wait.
  it.each([
    ["skipped_sets", "cloud-skipped-sets", "en", 0, null],
    ["skipped_sets", "cloud-skipped-sets", "en", 1, "1 change set from another data key could not be read and was skipped."],
    ["skipped_sets", "cloud-skipped-sets", "en", 3, "3 change sets from another data key could not be read and were skipped."],
    ["skipped_sets", "cloud-skipped-sets", "es", 1, "1 conjunto de cambios de otra clave de datos no se pudo leer y se omitió."],
    ["skipped_sets", "cloud-skipped-sets", "es", 3, "3 conjuntos de cambios de otra clave de datos no se pudieron leer y se omitieron."],
    ["waiting_files", "cloud-waiting-files", "en", 0, null],
    ["waiting_files", "cloud-waiting-files", "en", 1, "1 attached file has not arrived whole yet; each sync tries it again."],
    ["waiting_files", "cloud-waiting-files", "en", 2, "2 attached files have not arrived whole yet; each sync tries them again."],
    ["waiting_files", "cloud-waiting-files", "es", 1, "1 archivo adjunto aún no ha llegado completo; cada sincronización lo vuelve a intentar."],
    ["waiting_files", "cloud-waiting-files", "es", 2, "2 archivos adjuntos aún no han llegado completos; cada sincronización los vuelve a intentar."],
  ] as const)("with %s (%s) in %s at %i says so", async (member, testid, lang, count, expected) => {
    start({});
    applyLanguage(lang);
    await render(<CloudPanel status={{ ...idle, sync: true, [member]: count }} onRestore={() => {}} />);
    await settle();
    expect(q(testid)?.textContent ?? null).toBe(expected);
  });

  it("switches the daily backup and sync, and shows the answered status", async () => {
    start({ cloud_backup_set_auto: { value: { ...idle, auto: false } }, cloud_sync_set: { value: { ...idle, sync: true, unsent: true } } });
    await render(<CloudPanel status={idle} onRestore={() => {}} />);
    await settle();
    await click(q("cloud-auto"));
    await settle();
    expect(calls("cloud_backup_set_auto").map((c) => c.args)).toEqual([{ on: false }]);
    expect((q("cloud-auto") as HTMLInputElement).checked).toBe(false);
    await click(q("cloud-sync"));
    await settle();
    expect((q("cloud-sync") as HTMLInputElement).checked).toBe(true);
    expect(q("cloud-state")?.textContent).toContain("not been sent");
  });
});

describe("joining", () => {
  // The step runs once per page life, so each outcome is its own step of one test.
  it("looks once, offers another computer's backup and declines to the daily backup", async () => {
    const requests: CloudRestoreRequest[] = [];
    start({
      cloud_join: { value: { outcome: "restore", choice, device_name: "Laptop", created_at: "2026-12-18T09:00:00Z" } },
      cloud_backup_set_auto: { value: { ...never, auto: true } },
    });
    await render(<CloudPanel status={never} onRestore={(r) => requests.push(r)} />);
    await settle();
    expect(calls("cloud_join")).toHaveLength(1);
    expect(requests).toHaveLength(1);
    const join = requests[0]!.join!;
    expect(join.deviceName).toBe("Laptop");
    expect(join.choice.token).toBe(77);
    await act(async () => join.onDeclined());
    await settle();
    expect(calls("cloud_backup_set_auto").map((c) => c.args)).toEqual([{ on: true }]);
    expect(q("join-declined")).not.toBeNull();

    // Opened again in the same page life: no second look.
    await render(<div />);
    await render(<CloudPanel status={never} onRestore={() => {}} />);
    await settle();
    expect(calls("cloud_join")).toHaveLength(1);
  });

  it("shows a failed look-up with its reason and tries again on request", async () => {
    let fail = true;
    start({
      cloud_join: () => {
        if (fail) throw { code: "server_unreachable", message: "", detail: "127.0.0.1: refused", retry_after: null, values: null };
        return { outcome: "joined" };
      },
    });
    await render(<JoinStep onRestore={() => {}} />);
    await settle();
    expect(q("join-failed")?.textContent).toContain("127.0.0.1: refused");
    fail = false;
    await click(q("join-retry"));
    await settle();
    expect(q("join-joined")).not.toBeNull();
    expect(calls("cloud_join")).toHaveLength(2);
  });
});

describe("restore dialog, cloud forms", () => {
  async function open(o: RestoreOpen, done: RestoreOutcome[] = [], closed: { n: number } = { n: 0 }) {
    await render(<RestoreDialog open={o} onRestored={(r) => done.push(r)} onClose={() => closed.n++} />);
    await settle();
  }

  it("offers no cloud restore on a computer without cloud credentials, and says why", async () => {
    start({ cloud_backup_state: { value: { ...never, credentials: false } } });
    await open({ hasData: true });
    const fromCloud = dialogQ("restore-from-cloud") as HTMLButtonElement;
    expect(fromCloud.disabled).toBe(true);
    expect(dialogQ("restore-cloud-not-set-up")?.textContent).toBe("Cloud backup and sync are not set up on this computer.");
    expect(fromCloud.getAttribute("aria-describedby")).toBe("restore-cloud-not-set-up");
    expect(calls("cloud_backups")).toHaveLength(0);
  });

  it("fetches a backup by id once, shows the download, and restores it", async () => {
    let resolveFetch: (v: unknown) => void = () => {};
    start({
      cloud_backup_fetch: () => new Promise((r) => (resolveFetch = r)),
      restore_backup: { value: null },
      unlock: { value: { migration: null } },
    });
    const done: RestoreOutcome[] = [];
    await open({ hasData: true, backupId: "b-2" }, done);
    expect(calls("cloud_backup_fetch").map((c) => c.args)).toEqual([{ id: "b-2" }]);
    expect(dialogQ("restore-fetching")).not.toBeNull();
    await act(async () => mock.emit("cloud-backup", { ...idle, busy: { phase: "downloading", done: 256, total: 1024 } }));
    expect(dialogQ("cloud-progress")?.textContent).toContain("25%");
    await act(async () => resolveFetch(choice));
    await settle();
    expect(dialogQ("restore-summary")?.textContent).toContain("Ruiz & Asociados");
    await typeInto(document.querySelector('[data-testid="restore-password"]'), "la clave");
    await click(dialogQ("restore-submit"));
    await settle();
    expect(calls("restore_backup").map((c) => c.args)).toEqual([{ token: 77, password: "la clave" }]);
    expect(calls("cloud_share")).toHaveLength(0);
    expect(done).toHaveLength(1);
    expect(calls("cloud_backup_fetch")).toHaveLength(1);
  });

  it("cancels the download when closed while it runs", async () => {
    start({ cloud_backup_fetch: () => new Promise(() => {}), cloud_backup_cancel: { value: null } });
    const closed = { n: 0 };
    await open({ hasData: true, backupId: "b-2" }, [], closed);
    await click(dialogQ("restore-cancel"));
    expect(calls("cloud_backup_cancel")).toHaveLength(1);
    expect(closed.n).toBe(1);
  });

  it("lists the cloud backups, fetches the one chosen, and its cancel button stops the download", async () => {
    start({
      cloud_backup_fetch: { reject: { code: "cancelled", message: "", detail: null, retry_after: null, values: null } },
      cloud_backup_cancel: { value: null },
    });
    await open({ hasData: false });
    await click(dialogQ("restore-from-cloud"));
    await settle();
    expect(document.querySelectorAll('[data-testid="restore-cloud-row"]')).toHaveLength(2);
    await click(document.querySelectorAll<HTMLElement>('[data-testid="restore-cloud-pick"]')[1]);
    await settle();
    expect(calls("cloud_backup_fetch").map((c) => c.args)).toEqual([{ id: "b-2" }]);
    // Cancelled: back to the list, with no message.
    expect(dialogQ("restore-cloud-list")).not.toBeNull();
    expect(dialogQ("restore-error")).toBeNull();
  });

  it("shows the service being unavailable as its sentence for the list and for a fetch", async () => {
    const sentence = "Cloud backups aren't available right now.";
    start({ cloud_backups: { reject: unavailable } });
    await open({ hasData: false });
    await click(dialogQ("restore-from-cloud"));
    await settle();
    expect(dialogQ("restore-cloud-error")?.textContent).toBe(sentence);

    await render(<div />);
    start({ cloud_backup_fetch: { reject: unavailable } });
    await open({ hasData: true, backupId: "b-2" });
    expect(dialogQ("restore-error")?.textContent).toBe(sentence);
  });

  it("the joining form names the other computer, shares after the restore, and declines on close", async () => {
    start({ restore_backup: { value: "/data/previous-1" }, unlock: { value: { migration: null } }, cloud_share: { value: idle } });
    const declined: number[] = [];
    const done: RestoreOutcome[] = [];
    const join = { choice, deviceName: "Laptop", createdAt: "2026-12-18T09:00:00Z", onDeclined: () => declined.push(1) };
    await open({ hasData: true, join }, done);
    expect(dialogQ("restore-join-intro")?.textContent).toContain("Laptop");
    await typeInto(document.querySelector('[data-testid="restore-password"]'), "otra clave");
    await click(dialogQ("restore-submit"));
    await settle();
    expect(mock.calls.map((c) => c.cmd).filter((c) => c !== "cloud_backup_state")).toEqual(["restore_backup", "unlock", "cloud_share"]);
    expect(done[0]!.keptAt).toBe("/data/previous-1");
    expect(declined).toHaveLength(0);

    await render(<div />);
    const closed = { n: 0 };
    await open({ hasData: true, join }, [], closed);
    await click(dialogQ("restore-cancel"));
    expect(declined).toHaveLength(1);
    expect(closed.n).toBe(1);
  });
});
