import { describe, expect, it } from "vitest";
import { foldText, wordsMatch } from "../lib/listing";
import { customFieldKey, exportFileName } from "./text";

describe("title search", () => {
  it.each([
    ["Petición de custodia", "peticion", true],
    ["Petición de custodia", "CUSTODIA petición", true],
    ["Petición de custodia", "peticion alimentos", false],
    ["Contrato de servicios", "  ", true],
    ["Ñame", "name", true],
  ])("%s / %s", (title, query, found) => {
    expect(wordsMatch(title, query)).toBe(found);
  });
  it("folds accents and case", () => expect(foldText("Árbol ÉXITO")).toBe("arbol exito"));
});

describe("custom field keys", () => {
  it.each([
    ["Fecha de la audiencia", "custom.fecha_de_la_audiencia"],
    ["  Ciudad  ", "custom.ciudad"],
    ["?!", "custom.field"],
    ["Núm. de finca (registro)", "custom.num_de_finca_registro"],
    ["", null],
    ["   ", null],
  ])("%j", (name, key) => expect(customFieldKey(name)).toBe(key));
});

describe("export file names", () => {
  it.each([
    ["//:/", "pdf", "documento.pdf"],
    ["///", "docx", "documento.docx"],
    ["Moción: desestimación / Caso 12", "pdf", "Moción desestimación Caso 12.pdf"],
    ['a*b?c"d<e>f|g\\h', "pdf", "a b c d e f g h.pdf"],
    ["  mucho     espacio ", "docx", "mucho espacio.docx"],
    ["x".repeat(130), "pdf", "x".repeat(120) + ".pdf"],
  ])("%j", (title, format, name) => expect(exportFileName(title, format as "pdf" | "docx")).toBe(name));
});
