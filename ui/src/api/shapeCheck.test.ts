import { describe, expect, it } from "vitest";
import { z } from "zod";
import { OptionalText, ReportData, TotalsRow } from "./schemas";
import { shapeCheck } from "./shapeCheck";

// A report answer in the back end's own text: a row with two lines, the groupings and a correction.
const answerText =
  '{"rows":[{"session_id":"s01","archive_id":"a1","archive_name":"Ana","case_id":null,"case_number":null,' +
  '"case_title":null,"opened_at":"2025-06-01T09:00:00Z","duration_s":1800,"billed_minutes":30,"revision_type_id":"A",' +
  '"revision_type_name_es":"ES A + ES B","revision_type_name_en":"EN A + EN B","pricing":"hourly","rate_cents":6000,' +
  '"amount_cents":4500,"currency":"USD","summary":null,"recovered":false,"lines":[{"revision_type_id":"A",' +
  '"revision_type_name_es":"ES A","revision_type_name_en":"EN A","pricing":"hourly","rate_cents":6000,' +
  '"billed_minutes":30,"amount_cents":2500},{"revision_type_id":"B","revision_type_name_es":"ES B",' +
  '"revision_type_name_en":"EN B","pricing":"flat","rate_cents":2000,"billed_minutes":0,"amount_cents":2000}],' +
  '"rate_amount_cents":5000,"edit_count":1}],' +
  '"by_archive":[{"key":"a1","label_es":"Ana","label_en":"Ana","sessions":1,"duration_s":1800,"billed_minutes":30,"amounts":{"USD":4500}}],' +
  '"by_type":[{"key":"A","label_es":"ES A","label_en":"EN A","sessions":1,"duration_s":1800,"billed_minutes":30,"amounts":{"USD":2500}}],' +
  '"total":{"key":"total","label_es":"Total","label_en":"Total","sessions":1,"duration_s":1800,"billed_minutes":30,"amounts":{"USD":4500}},' +
  '"changes":[{"session_id":"s01","archive_name":"Ana","opened_at":"2025-06-01T09:00:00Z","currency":"USD",' +
  '"revision":{"id":"r1","edited_at":"2025-06-03T10:00:00Z","before":null,"after":{"amount_cents":90,"billed_minutes":30,' +
  '"lines":[{"revision_type_id":"A","revision_type_name_es":"ES A","revision_type_name_en":"EN A","pricing":"hourly",' +
  '"rate_cents":6000,"billed_minutes":30,"amount_cents":90}],"pricing":"hourly","rate_cents":6000,"revision_type_id":"A",' +
  '"revision_type_name_en":"EN A","revision_type_name_es":"ES A","summary":null},"reason":"discount"}}]}';

// The answer is changed member by member, whatever the shape.
// eslint-disable-next-line @typescript-eslint/no-explicit-any -- members of any depth are changed in place
type Answer = Record<string, any>;
const changed = (change: (a: Answer) => void): unknown => {
  const a = JSON.parse(answerText) as Answer;
  change(a);
  return a;
};

describe("shapeCheck", () => {
  const check = shapeCheck(ReportData);

  it("is made for the report's schema and the month totals", () => {
    expect(check).not.toBeNull();
    expect(shapeCheck(z.array(TotalsRow))).not.toBeNull();
  });

  it.each([
    ["the answer as written", changed(() => {})],
    ["no rows", changed((a) => (a.rows = []))],
    ["an unknown member", changed((a) => (a.rows[0].extra = [1]))],
    ["a missing optional member", changed((a) => delete a.rows[0].summary)],
    ["a missing required member", changed((a) => delete a.rows[0].session_id)],
    ["a number as text", changed((a) => (a.rows[0].duration_s = "1800"))],
    ["null where none is allowed", changed((a) => (a.rows[0].currency = null))],
    ["a line of the wrong type", changed((a) => (a.rows[0].lines[1].rate_cents = true))],
    ["lines not a list", changed((a) => (a.rows[0].lines = {}))],
    ["a line's pricing outside its values", changed((a) => (a.rows[0].lines[0].pricing = "monthly"))],
    ["a row that is a list", changed((a) => (a.rows[0] = []))],
    ["an amount as text", changed((a) => (a.total.amounts.USD = "4500"))],
    ["amounts as a list", changed((a) => (a.by_archive[0].amounts = [4500]))],
    ["a correction's snapshot with bad lines", changed((a) => (a.changes[0].revision.after.lines = [null]))],
    ["a correction without its revision", changed((a) => delete a.changes[0].revision)],
    ["no answer", null],
    ["a list", []],
  ])("agrees with zod on %s", (_name, answer) => {
    expect(check?.(answer)).toBe(ReportData.safeParse(answer).success);
  });

  it("gives no checker where zod's output differs from the value or checks more", () => {
    expect(shapeCheck(OptionalText)).toBeNull();
    expect(shapeCheck(z.object({ a: z.string() }))).toBeNull();
    expect(shapeCheck(z.looseObject({ a: z.string().min(1) }))).toBeNull();
    expect(shapeCheck(z.looseObject({ a: z.number().default(0) }))).toBeNull();
  });
});
