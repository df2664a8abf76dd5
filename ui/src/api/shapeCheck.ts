// A plain checker made from a zod schema of records as the back end writes them: loose objects,
// arrays, records, texts, numbers, booleans, enums, null, and optional or nullable parts. It tells whether
// a value has the schema's shape without copying it, for answers of many rows, where zod's own
// check is slow under the window's content policy. Schemas with any other part (transforms,
// defaults, refinements, objects that drop or refuse unknown members) give no checker, since
// their output is not the value as it came.
import type { z } from "zod";

export type ShapeCheck = (value: unknown) => boolean;

interface Def {
  type: string;
  checks?: unknown[];
  shape?: Record<string, z.ZodType>;
  catchall?: z.ZodType;
  element?: z.ZodType;
  innerType?: z.ZodType;
  keyType?: z.ZodType;
  valueType?: z.ZodType;
  entries?: Record<string, unknown>;
}

const defOf = (schema: z.ZodType): Def => (schema as unknown as { _zod: { def: Def } })._zod.def;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function compile(schema: z.ZodType | undefined): ShapeCheck | null {
  if (!schema) return null;
  const def = defOf(schema);
  if (def.checks && def.checks.length > 0) return null;
  switch (def.type) {
    case "string":
      return (v) => typeof v === "string";
    case "number":
      return (v) => typeof v === "number" && Number.isFinite(v);
    case "boolean":
      return (v) => typeof v === "boolean";
    case "null":
      return (v) => v === null;
    case "enum": {
      const values = new Set(Object.values(def.entries ?? {}));
      return (v) => values.has(v);
    }
    case "unknown":
      return () => true;
    case "nullable": {
      const inner = compile(def.innerType);
      return inner && ((v) => v === null || inner(v));
    }
    case "optional": {
      const inner = compile(def.innerType);
      return inner && ((v) => v === undefined || inner(v));
    }
    case "array": {
      const element = compile(def.element);
      return element && ((v) => Array.isArray(v) && v.every(element));
    }
    case "record": {
      const value = compile(def.valueType);
      if (!value || !def.keyType || defOf(def.keyType).type !== "string" || defOf(def.keyType).checks?.length) return null;
      return (v) => isRecord(v) && Object.values(v).every(value);
    }
    case "object": {
      if (!def.catchall || defOf(def.catchall).type !== "unknown") return null;
      const members: [string, ShapeCheck][] = [];
      for (const [name, part] of Object.entries(def.shape ?? {})) {
        const check = compile(part);
        if (!check) return null;
        members.push([name, check]);
      }
      return (v) => isRecord(v) && members.every(([name, check]) => check(v[name]));
    }
    default:
      return null;
  }
}

const compiled = new WeakMap<z.ZodType, ShapeCheck | null>();

/** The schema's plain checker, made once; null when the schema has parts it cannot check. */
export function shapeCheck(schema: z.ZodType): ShapeCheck | null {
  if (!compiled.has(schema)) compiled.set(schema, compile(schema));
  return compiled.get(schema) ?? null;
}
