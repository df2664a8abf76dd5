import { describe, expect, it } from "vitest";
import { parseInline, parseMarkup } from "./markup";

const bold = { type: "bold" };
const italic = { type: "italic" };

describe("template markup", () => {
  it.each<[string, string, unknown]>([
    ["a level-1 heading, centred", "# CONTRATO", [{ type: "heading", attrs: { textAlign: "center", level: 1 }, content: [{ type: "text", text: "CONTRATO" }] }]],
    ["a level-2 heading, left", "## Partes\nsegunda", [{ type: "heading", attrs: { textAlign: "left", level: 2 }, content: [{ type: "text", text: "Partes" }, { type: "hardBreak" }, { type: "text", text: "segunda" }] }]],
    ["a rule", " --- ", [{ type: "horizontalRule" }]],
    [
      "an ordered list starting at 3",
      "3. Tres\n4. Cuatro",
      [{ type: "orderedList", attrs: { start: 3 }, content: [
        { type: "listItem", content: [{ type: "paragraph", attrs: { textAlign: "justify" }, content: [{ type: "text", text: "Tres" }] }] },
        { type: "listItem", content: [{ type: "paragraph", attrs: { textAlign: "justify" }, content: [{ type: "text", text: "Cuatro" }] }] },
      ] }],
    ],
    [
      "a mixed \"- \" block is one paragraph",
      "- uno\ndos",
      [{ type: "paragraph", attrs: { textAlign: "justify" }, content: [{ type: "text", text: "- uno" }, { type: "hardBreak" }, { type: "text", text: "dos" }] }],
    ],
    [
      "centred and right-aligned blocks",
      ":: a\n:: b\n\n>> c",
      [
        { type: "paragraph", attrs: { textAlign: "center" }, content: [{ type: "text", text: "a" }, { type: "hardBreak" }, { type: "text", text: "b" }] },
        { type: "paragraph", attrs: { textAlign: "right" }, content: [{ type: "text", text: "c" }] },
      ],
    ],
    ["blocks split at blank lines with blanks, carriage returns removed", "a\r\n \t\r\nb", [
      { type: "paragraph", attrs: { textAlign: "justify" }, content: [{ type: "text", text: "a" }] },
      { type: "paragraph", attrs: { textAlign: "justify" }, content: [{ type: "text", text: "b" }] },
    ]],
  ])("%s", (_name, markup, content) => expect(parseMarkup(markup, "es").content).toEqual(content));

  it.each<[string, string, unknown]>([
    ["bold containing italic", "**a *b* c**", [
      { type: "text", text: "a ", marks: [bold] },
      { type: "text", text: "b", marks: [bold, italic] },
      { type: "text", text: " c", marks: [bold] },
    ]],
    ["a field inside bold, label from the table", "**{{client.name}}**", [
      { type: "placeholder", attrs: { key: "client.name", label: "Nombre del cliente", value: "" }, marks: [bold] },
    ]],
    ["a custom field with its written label", "en {{custom.city|Ciudad}}.", [
      { type: "text", text: "en " },
      { type: "placeholder", attrs: { key: "custom.city", label: "Ciudad", value: "" } },
      { type: "text", text: "." },
    ]],
    ["an unclosed star stays text", "5 * 3", [{ type: "text", text: "5 * 3" }]],
  ])("%s", (_name, text, content) => expect(parseInline(text, "es")).toEqual(content));

  it("an empty markup is the empty document", () => expect(parseMarkup(" \n ", "en")).toEqual({ type: "doc", content: [{ type: "paragraph" }] }));
});
