// The page's answer schemas are the generated ones: no hand-written schema stands in for a record
// the back end describes.
import { describe, expect, it } from "vitest";
import * as records from "./records";
import * as schemas from "./schemas";

describe("the answer schemas", () => {
  it("are the generated records wherever the back end has a field table", () => {
    const shadowed = Object.keys(records).filter((name) => (schemas as Record<string, unknown>)[name] !== (records as Record<string, unknown>)[name]);
    expect(shadowed).toEqual([]);
  });
});
