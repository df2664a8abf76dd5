// Read-only previews of text, table and word-processor files, as the back end reads them.
import { useState } from "react";
import { useQuery } from "@tanstack/react-query";
import { attachments as api } from "../api/commands";
import type { PreviewParagraph, PreviewTableBlock } from "../api/schemas";
import { useText } from "../i18n/react";
import { errorText } from "../lib/errors";
import { Note, Spinner } from "../components/ui";

type Paragraph = PreviewParagraph;
type TableBlock = PreviewTableBlock;

const ALIGN = { left: "text-left", center: "text-center", right: "text-right", justify: "text-justify" } as const;
const HEADING = ["text-sm", "text-2xl font-semibold", "text-xl font-semibold", "text-lg font-semibold", "text-base font-semibold", "text-sm font-semibold", "text-sm font-semibold"];

/** The marker of a list item: its number for an ordered list, a bullet of its level otherwise. */
export function listMarker(list: Paragraph["list"]): string | null {
  if (!list) return null;
  if (list.ordered) return `${list.number ?? 1}.`;
  return BULLETS[list.level % BULLETS.length] ?? "•";
}
const BULLETS = ["•", "◦", "▪"];

function Para({ p }: { p: Paragraph }) {
  const marker = listMarker(p.list);
  return (
    <p
      className={`${ALIGN[p.align]} ${HEADING[p.heading] ?? "text-sm"}`}
      style={p.list ? { paddingLeft: `${1.5 * (p.list.level + 1)}rem` } : undefined}
      data-testid="preview-paragraph"
    >
      {marker && <span className="mr-2" data-testid="preview-marker">{marker}</span>}
      {p.runs.map((r, i) => (
        <span key={i} className={`${r.bold ? "font-bold" : ""} ${r.italic ? "italic" : ""} ${r.underline ? "underline" : ""}`}>
          {r.text}
        </span>
      ))}
    </p>
  );
}

function DocTable({ b }: { b: TableBlock }) {
  return (
    <table className="my-2 border-collapse text-sm" data-testid="preview-doc-table">
      <tbody>
        {b.rows.map((row, i) => (
          <tr key={i}>
            {row.map((cell, j) => (
              <td key={j} className="border border-slate-300 p-1 align-top">
                {cell.map((p, k) => (
                  <Para key={k} p={p} />
                ))}
              </td>
            ))}
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function PreviewView({ id }: { id: string }) {
  const { t } = useText();
  const [header, setHeader] = useState(true);
  const query = useQuery({ queryKey: ["attachment", id, "preview"], queryFn: () => api.attachmentPreview(id) });
  if (query.error) return <Note tone="error">{t("attachments.cannotPreview", { message: errorText(query.error) })}</Note>;
  const p = query.data;
  if (!p) return <Spinner className="m-8 size-6" />;
  let content: React.ReactNode;
  if (p.type === "text") {
    content = <pre className="max-h-[70vh] overflow-auto rounded bg-slate-50 p-3 text-sm whitespace-pre-wrap">{p.text}</pre>;
  } else if (p.type === "table") {
    const width = Math.max(0, ...p.rows.map((r) => r.length));
    const [head, ...rest] = header ? p.rows : [null, ...p.rows];
    content = (
      <div className="flex flex-col gap-2" data-testid="preview-table">
        <p className="flex flex-wrap gap-3 text-sm text-slate-600">
          <span>{t("preview.rows", { count: p.total_rows })}</span>
          <span>{t("preview.delimiter", { delimiter: p.delimiter === "tab" ? t("preview.tab") : p.delimiter })}</span>
          {p.rows.length < p.total_rows && <span data-testid="preview-showing">{t("preview.showing", { count: p.rows.length })}</span>}
          <label className="flex items-center gap-1">
            <input type="checkbox" checked={header} onChange={(e) => setHeader(e.target.checked)} />
            {t("preview.header")}
          </label>
        </p>
        {p.rows.length === 0 ? (
          <p className="text-sm text-slate-600">{t("preview.empty")}</p>
        ) : (
          <div className="max-h-[65vh] overflow-auto">
            <table className="border-collapse text-sm">
              {head && (
                <thead>
                  <tr>
                    <th className="border border-slate-300 bg-slate-100 p-1" />
                    {Array.from({ length: width }, (_, j) => (
                      <th key={j} className="border border-slate-300 bg-slate-100 p-1 text-left">
                        {head[j] ?? ""}
                      </th>
                    ))}
                  </tr>
                </thead>
              )}
              <tbody>
                {rest.map((r, i) => (
                  <tr key={i}>
                    <td className="border border-slate-300 p-1 text-right text-slate-600">{i + 1}</td>
                    {Array.from({ length: width }, (_, j) => (
                      <td key={j} className="border border-slate-300 p-1">
                        {r?.[j] ?? ""}
                      </td>
                    ))}
                  </tr>
                ))}
              </tbody>
            </table>
          </div>
        )}
      </div>
    );
  } else {
    content =
      p.blocks.length === 0 ? (
        <p className="text-sm text-slate-600">{t("preview.empty")}</p>
      ) : (
        <div className="flex max-h-[70vh] flex-col gap-1 overflow-auto rounded bg-white p-4 ring-1 ring-slate-200">
          {p.blocks.map((b, i) => (b.type === "table" ? <DocTable key={i} b={b} /> : <Para key={i} p={b} />))}
        </div>
      );
  }
  return (
    <div className="flex flex-col gap-2" data-testid="preview-view">
      {p.truncated && <Note tone="warning">{t("preview.truncated")}</Note>}
      {content}
      <p className="text-xs text-slate-600">{t("preview.note." + p.type)}</p>
    </div>
  );
}
