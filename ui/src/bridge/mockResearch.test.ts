// The scripted case-law answers pass the generated answer schemas: each call goes through its
// generated wrapper, which refuses an answer of another shape.
import { afterAll, beforeEach, expect, test } from "vitest";
import { research } from "../api/commands";
import { installBridge } from "./bridge";
import { createMockBridge } from "./mock";
import { MOCK_DECISIONS, MOCK_DOCKET, researchMockAnswers } from "./mockResearch";

beforeEach(() => installBridge(createMockBridge(researchMockAnswers())));
afterAll(() => installBridge(null));

const search = (kind: "opinions" | "recap", cursor: string | null) => ({
  kind, q: "x", case_name: null, docket_number: null, citation: null, courts: [], categories: [], filed_after: null, filed_before: null, order: "relevance", cursor,
});

test("the catalogue, the account and the searches answer whole records", async () => {
  expect((await research.researchCourts()).length).toBeGreaterThan(0);
  expect((await research.researchCategories())[0].length).toBeGreaterThan(0);
  expect((await research.researchSettings()).has_builtin_token).toBe(true);
  await expect(research.saveResearchToken("abcd1234")).resolves.toBeNull();
  expect((await research.researchSettings()).token_hint).toBe("…1234");
  expect((await research.researchUsage()).rows).toHaveLength(2);
  const first = await research.researchSearch(search("opinions", null));
  expect(first.results).toHaveLength(MOCK_DECISIONS.length);
  expect((await research.researchSearch(search("opinions", first.next))).next).toBeNull();
  expect((await research.researchSearch(search("recap", null))).kind).toBe("recap");
  expect((await research.researchCluster("202")).cluster_id).toBe("202");
  expect((await research.researchOpinion("op101")).html).not.toBe("");
});

test("saved items and their quotes answer whole records through every change", async () => {
  const opinion = await research.researchSaveOpinion("a1", null, MOCK_DECISIONS[0]!);
  const docket = await research.researchSaveDocket("a1", "c1", MOCK_DOCKET);
  expect(opinion.quotes).toEqual([]);
  expect(docket.kind).toBe("docket");
  expect((await research.listResearchItems("a1", "all")).map((r) => r.id)).toEqual([docket.id, opinion.id]);
  const quote = await research.addResearchQuote(opinion.id, "op101", "El deber de diligencia", "nota");
  expect((await research.updateResearchQuote(quote.id, "otra")).revision_count).toBe(2);
  expect((await research.researchQuoteRevisions(quote.id)).map((r) => r.note)).toEqual(["otra", "nota"]);
  expect((await research.getResearchItem(opinion.id)).quote_count).toBe(1);
  expect((await research.moveResearchItem(opinion.id, "c1")).case_id).toBe("c1");
  expect((await research.copyResearchItem(opinion.id, null)).id).not.toBe(opinion.id);
  await expect(research.deleteResearchQuote(quote.id)).resolves.toBeNull();
  await expect(research.deleteResearchItem(docket.id)).resolves.toBeNull();
});
