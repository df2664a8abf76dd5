// The built-in templates' markup language and its translation into an editor document.
import { fieldLabel, type EditorNode } from "./fields";

type Mark = { type: "bold" | "italic" };
type Align = "left" | "center" | "right" | "justify";

const FIELD = /^\{\{([A-Za-z0-9_.]+)(?:\|([^}]*))?\}\}/;

/** Inline text: fields, **bold** and *italic*, scanned left to right; marks nest. */
export function parseInline(text: string, lang: string, marks: Mark[] = []): EditorNode[] {
  const out: EditorNode[] = [];
  let plain = "";
  const withMarks = (node: EditorNode): EditorNode => (marks.length ? { ...node, marks: marks.map((m) => ({ ...m })) } : node);
  const flush = () => {
    if (plain) out.push(withMarks({ type: "text", text: plain }));
    plain = "";
  };
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    const field = FIELD.exec(rest);
    if (field) {
      flush();
      const key = field[1]!;
      out.push(withMarks({ type: "placeholder", attrs: { key, label: field[2] ?? fieldLabel(key, lang), value: "" } }));
      i += field[0].length;
      continue;
    }
    if (rest.startsWith("**")) {
      const end = rest.indexOf("**", 2);
      if (end > 2) {
        flush();
        out.push(...parseInline(rest.slice(2, end), lang, [...marks, { type: "bold" }]));
        i += end + 2;
        continue;
      }
    } else if (rest.startsWith("*")) {
      const end = rest.indexOf("*", 1);
      if (end > 1) {
        flush();
        out.push(...parseInline(rest.slice(1, end), lang, [...marks, { type: "italic" }]));
        i += end + 1;
        continue;
      }
    }
    plain += text[i];
    i++;
  }
  flush();
  return out;
}

/** Lines joined by hard line breaks. */
function lines(parts: string[], lang: string): EditorNode[] {
  const content: EditorNode[] = [];
  parts.forEach((line, n) => {
    if (n > 0) content.push({ type: "hardBreak" });
    content.push(...parseInline(line, lang));
  });
  return content;
}

function textBlock(type: "paragraph" | "heading", parts: string[], lang: string, textAlign: Align, level?: number): EditorNode {
  const attrs: Record<string, unknown> = { textAlign };
  if (level) attrs.level = level;
  const content = lines(parts, lang);
  return content.length ? { type, attrs, content } : { type, attrs };
}

const item = (text: string, lang: string): EditorNode => ({ type: "listItem", content: [textBlock("paragraph", [text], lang, "justify")] });

function block(source: string, lang: string): EditorNode {
  const all = source.split("\n");
  const first = all[0]!;
  if (first.trim() === "---") return { type: "horizontalRule" };
  if (first.startsWith("## ")) return textBlock("heading", source.slice(3).split("\n"), lang, "left", 2);
  if (first.startsWith("# ")) return textBlock("heading", source.slice(2).split("\n"), lang, "center", 1);
  if (all.every((l) => l.startsWith("- "))) return { type: "bulletList", content: all.map((l) => item(l.slice(2), lang)) };
  const numbered = all.map((l) => /^(\d+)\. (.*)$/.exec(l));
  if (numbered.every(Boolean)) {
    return { type: "orderedList", attrs: { start: Number(numbered[0]![1]) }, content: numbered.map((m) => item(m![2]!, lang)) };
  }
  if (first.startsWith(":: ")) return textBlock("paragraph", all.map((l) => l.replace(/^:: /, "")), lang, "center");
  if (first.startsWith(">> ")) return textBlock("paragraph", all.map((l) => l.replace(/^>> /, "")), lang, "right");
  return textBlock("paragraph", all, lang, "justify");
}

/** The editor document of a template's markup. */
export function parseMarkup(markup: string, lang: string): EditorNode {
  const text = markup.replace(/\r/g, "").trim();
  if (!text) return { type: "doc", content: [{ type: "paragraph" }] };
  return { type: "doc", content: text.split(/\n\s*\n/).map((b) => block(b, lang)) };
}
