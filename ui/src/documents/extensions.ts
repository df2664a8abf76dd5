// The editor's document model: the blocks, inline nodes and marks documents and templates may hold,
// and the fill-in field node.
import { Node, mergeAttributes, type Extensions } from "@tiptap/core";
import Document from "@tiptap/extension-document";
import Paragraph from "@tiptap/extension-paragraph";
import Text from "@tiptap/extension-text";
import Heading from "@tiptap/extension-heading";
import Blockquote from "@tiptap/extension-blockquote";
import { BulletList, ListItem, OrderedList } from "@tiptap/extension-list";
import HorizontalRule from "@tiptap/extension-horizontal-rule";
import HardBreak from "@tiptap/extension-hard-break";
import Bold from "@tiptap/extension-bold";
import Italic from "@tiptap/extension-italic";
import Underline from "@tiptap/extension-underline";
import Strike from "@tiptap/extension-strike";
import TextAlign from "@tiptap/extension-text-align";
import { UndoRedo } from "@tiptap/extensions";
import { fieldText } from "./fields";

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** A fill-in field: an inline atom with a key, a label and a value. */
export const FieldNode = Node.create({
  name: "placeholder",
  group: "inline",
  inline: true,
  atom: true,
  selectable: true,
  marks: "_",
  addAttributes() {
    return {
      key: { default: "", parseHTML: (el) => el.getAttribute("data-field") ?? "", renderHTML: () => ({}) },
      label: { default: "", parseHTML: (el) => el.getAttribute("title") ?? "", renderHTML: () => ({}) },
      value: {
        default: "",
        parseHTML: (el) => (el.classList.contains("field-empty") ? "" : (el.textContent ?? "")),
        renderHTML: () => ({}),
      },
    };
  },
  parseHTML() {
    return [{ tag: "span[data-field]" }];
  },
  renderHTML({ node, HTMLAttributes }) {
    const filled = str(node.attrs.value).trim() !== "";
    return [
      "span",
      mergeAttributes(HTMLAttributes, {
        "data-field": str(node.attrs.key),
        class: filled ? "field field-filled" : "field field-empty",
        title: str(node.attrs.label),
      }),
      fieldText(node.attrs),
    ];
  },
  renderText({ node }) {
    return fieldText(node.attrs);
  },
});

export function editorExtensions(): Extensions {
  return [
    Document,
    Paragraph,
    Text,
    Heading.configure({ levels: [1, 2, 3] }),
    Blockquote,
    BulletList,
    OrderedList,
    ListItem,
    HorizontalRule,
    HardBreak,
    Bold,
    Italic,
    Underline,
    Strike,
    TextAlign.configure({ types: ["heading", "paragraph"], alignments: ["left", "center", "right", "justify"], defaultAlignment: "justify" }),
    UndoRedo,
    FieldNode,
  ];
}
