// Turns the back end's field tables (`inline constexpr Field<R> kXxxFields[] = {...};` in the
// headers under src/, see src/store/record_fields.h) into the page's answer schemas
// (ui/src/api/records.ts): one zod object per table, named as the C++ record, members in table
// order. A field's kind gives its schema; nested records refer to their own table's schema.
// Usage: node tools/generate_page_records.mjs [output]
import { readFileSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const srcRoot = join(root, "src");
const outputPath = process.argv[2] ?? join(root, "ui", "src", "api", "records.ts");

const fail = (text) => {
  console.error(`generate_page_records: ${text}`);
  process.exit(1);
};

const headers = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = join(dir, e.name);
    if (e.isDirectory()) return headers(p);
    return e.name.endsWith(".h") ? [p] : [];
  });

const tables = new Map(); // table variable -> {record, fields, file}
const valueLists = new Map(); // kXxx -> ["a", "b"]
for (const file of headers(srcRoot).sort()) {
  // Whole-line comments left out (the tables' own description shows one).
  const text = readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => !l.trimStart().startsWith("//"))
    .join("\n");
  for (const m of text.matchAll(/constexpr std::string_view (k\w+)\[\]\s*=\s*\{([^}]*)\};/g)) {
    valueLists.set(
      m[1],
      [...m[2].matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((v) => v[1]),
    );
  }
  for (const m of text.matchAll(/constexpr Field<(\w+)> (k\w+)\[\]\s*=\s*\{([\s\S]*?)\n\};/g)) {
    const [, record, variable, body] = m;
    const fields = [
      ...body.matchAll(/field::(\w+)<&(\w+)::\w+(?:,\s*(\w+))?>\(\s*"(\w+)"(?:\s*,\s*"(?:[^"\\]|\\.)*")?(?:\s*,\s*"(\w+)")?/g),
    ].map((f) => {
      if (f[2] !== record) fail(`${variable}: field "${f[4]}" names a member of ${f[2]}, not ${record}`);
      return { kind: f[1], ref: f[3], name: f[4], pageSchema: f[5] };
    });
    const entries = body.split("\n").filter((l) => l.includes("field::")).length;
    if (fields.length === 0 || fields.length < entries) fail(`${variable} in ${relative(root, file)}: unreadable entry`);
    if (new Set(fields.map((f) => f.name)).size !== fields.length) fail(`${variable}: a member is named twice`);
    if (tables.has(variable)) fail(`${variable} is defined twice`);
    tables.set(variable, { record, fields, file: relative(root, file) });
  }
}
if (tables.size === 0) fail("no field table found under src/");
const records = new Map([...tables.values()].map((t) => [t.record, t]));
if (records.size !== tables.size) fail("two tables describe one record");

const schemaOf = (table, f) => {
  const nested = () => {
    const t = tables.get(f.ref);
    if (!t) fail(`${table.record}.${f.name}: no table ${f.ref}`);
    return t.record;
  };
  const values = () => {
    const v = valueLists.get(f.ref);
    if (!v || v.length === 0) fail(`${table.record}.${f.name}: no value list ${f.ref}`);
    return `z.enum([${v.map((s) => JSON.stringify(s)).join(", ")}])`;
  };
  switch (f.kind) {
    case "text": return "z.string()";
    case "opt_text": return "z.string().nullable()";
    case "integer": return "z.number()";
    case "opt_integer": return "z.number().nullable()";
    case "boolean": return "z.boolean()";
    case "real": return "z.number()";
    case "opt_real": return "z.number().nullable()";
    case "one_of": return values();
    case "opt_one_of": return `${values()}.nullable()`;
    case "natural": return "z.number()";
    case "json":
      if (!f.pageSchema) fail(`${table.record}.${f.name}: a json field names its page schema`);
      if (f.pageSchema === "unknown") return "z.unknown()";
      // A stored JSON text of a record that has a table: that record, or null.
      return records.has(f.pageSchema) ? `${f.pageSchema}.nullable()` : `inputs.${f.pageSchema}`;
    case "texts": return "z.array(z.string())";
    case "count_map": return "z.record(z.string(), z.number())";
    case "record": return nested();
    case "opt_record": return `${nested()}.nullable()`;
    case "records": return `z.array(${nested()})`;
    default: fail(`${table.record}.${f.name}: unknown kind ${f.kind}`);
  }
};

// Nested records first.
const order = [];
const seen = new Set();
const visit = (t, path) => {
  if (seen.has(t.record)) return;
  if (path.includes(t.record)) fail(`records nest in a cycle: ${[...path, t.record].join(" -> ")}`);
  for (const f of t.fields) {
    if (["record", "opt_record", "records", "inline_record"].includes(f.kind)) visit(tables.get(f.ref) ?? fail(`no table ${f.ref}`), [...path, t.record]);
    if (f.kind === "json" && records.has(f.pageSchema)) visit(records.get(f.pageSchema), [...path, t.record]);
  }
  seen.add(t.record);
  order.push(t);
};
[...records.keys()].sort().forEach((r) => visit(records.get(r), []));

const usesInputs = [...tables.values()].some((t) =>
  t.fields.some((f) => f.kind === "json" && f.pageSchema !== "unknown" && !records.has(f.pageSchema)),
);
let text = `// Generated by tools/generate_page_records.mjs from the field tables in src/; do not edit.
// Objects are loose: members the page does not read pass through, so a newer back end that adds
// members does not break the page.
import { z } from "zod";
${usesInputs ? 'import * as inputs from "./inputs";\n' : ""}`;
for (const t of order) {
  text += `\n// ${t.file}\nexport const ${t.record} = z.looseObject({\n`;
  for (const f of t.fields) {
    // An inline record's members stand in the object itself.
    if (f.kind === "inline_record") text += `  ...${schemaOf(t, { ...f, kind: "record" })}.shape,\n`;
    else text += `  ${f.name}: ${schemaOf(t, f)},\n`;
  }
  text += `});\nexport type ${t.record} = z.infer<typeof ${t.record}>;\n`;
}

// Rewrite only when the text changed, so that watchers see no change for unchanged tables.
if (!existsSync(outputPath) || readFileSync(outputPath, "utf8") !== text) writeFileSync(outputPath, text);
