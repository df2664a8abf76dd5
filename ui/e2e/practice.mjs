// Mock answers of a practice at its size, for the page tests and the page measurements.

/** Mock answers built in the page: `rows` report rows, `archives` archive cards, `notes` notes of every archive. */
export function practiceScript({ rows, archives, notes }) {
  const line = (i) => ({
    revision_type_id: "t" + (i % 3),
    revision_type_name_es: ["Consulta", "Audiencia", "Redacción"][i % 3],
    revision_type_name_en: ["Consultation", "Hearing", "Drafting"][i % 3],
    pricing: "hourly",
    rate_cents: 6000,
    billed_minutes: 30,
    amount_cents: 3000,
  });
  const archiveId = (i) => `0190a1b2-bbbb-7000-8000-${String(i + 1).padStart(12, "0")}`;
  const report = () => {
    const out = [];
    for (let i = 0; i < rows; i++) {
      const ls = i % 5 === 0 ? [line(i), line(i + 1)] : [line(i)];
      out.push({
        session_id: `s${String(i).padStart(6, "0")}`,
        archive_id: archiveId(i % 200),
        archive_name: `Cliente ${i % 200}`,
        case_id: null,
        case_number: null,
        case_title: null,
        opened_at: new Date(Date.UTC(2025, 0, 1) + i * 60000).toISOString().replace(/\.\d{3}Z$/, "Z"),
        duration_s: 1800,
        billed_minutes: 30 * ls.length,
        revision_type_id: ls[0].revision_type_id,
        revision_type_name_es: ls.map((l) => l.revision_type_name_es).join(" + "),
        revision_type_name_en: ls.map((l) => l.revision_type_name_en).join(" + "),
        pricing: "hourly",
        rate_cents: 6000,
        amount_cents: 3000 * ls.length,
        currency: "USD",
        summary: i % 2 ? "Revisión del expediente" : null,
        recovered: false,
        lines: ls,
        rate_amount_cents: 3000 * ls.length,
        edit_count: 0,
      });
    }
    const total = { key: "total", label_es: "Total", label_en: "Total", sessions: rows, duration_s: rows * 1800, billed_minutes: rows * 36, amounts: { USD: rows * 3600 } };
    return { rows: out, by_archive: [], by_type: [], total, changes: [] };
  };
  const archiveRows = [];
  for (let i = 0; i < archives; i++)
    archiveRows.push({
      id: archiveId(i),
      kind: i % 3 === 2 ? "entity" : "person",
      display_name: `Cliente ${i}`,
      reference: null,
      updated_at: "2025-06-01T14:00:00Z",
      last_opened_at: null,
      note_count: notes,
      session_count: 0,
      billed_cents: 0,
      active_cases: 0,
      has_photo: false,
    });
  const noteRows = [];
  for (let i = 0; i < notes; i++)
    noteRows.push({
      id: `note-${i}`,
      archive_id: archiveId(0),
      body: `Nota ${i}: llamada con la clienta sobre el expediente`,
      case_id: null,
      created_at: "2025-06-01T14:00:00Z",
      updated_at: "2025-06-01T14:00:00Z",
      revision_count: 1,
    });
  // Without archives or notes the demo practice's own answers stay (its archives open).
  return {
    ...(rows > 0 ? { report: () => report() } : {}),
    ...(archives > 0 ? { list_archives: () => archiveRows } : {}),
    ...(notes > 0 ? { list_notes: (args) => noteRows.map((n) => ({ ...n, archive_id: args.archiveId })) } : {}),
  };
}

