import type { z } from "zod";
import { bridgeInvoke } from "../bridge/bridge";
import { shapeCheck } from "./shapeCheck";

/** An answer that does not have the shape the page expects. */
export class AnswerShapeError extends Error {
  constructor(cmd: string, detail: string) {
    super(`unexpected answer of ${cmd}: ${detail}`);
    this.name = "AnswerShapeError";
  }
}

/**
 * Calls one command of the back end with one argument object. The answer is
 * checked against `schema` when one is given (by its plain checker first, as
 * answers of many rows are slow for zod; zod's check names a fault); a rejection (the error object
 * or the shell's plain text) passes through unchanged for `errorText`.
 */
export function invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
export function invoke<S extends z.ZodType>(cmd: string, args: Record<string, unknown>, schema: S): Promise<z.output<S>>;
export async function invoke(cmd: string, args: Record<string, unknown> = {}, schema?: z.ZodType): Promise<unknown> {
  const answer = await bridgeInvoke(cmd, args);
  if (!schema) return answer;
  if (shapeCheck(schema)?.(answer)) return answer;
  const parsed = schema.safeParse(answer);
  if (!parsed.success) {
    const first = parsed.error.issues[0];
    const where = first && first.path.length > 0 ? first.path.join(".") + ": " : "";
    throw new AnswerShapeError(cmd, where + (first?.message ?? "invalid"));
  }
  return parsed.data;
}
