-- Version 10: session lines (with the backfill of closed sessions) and case summaries.

CREATE TABLE session_line (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES session (id),
    position INTEGER NOT NULL,
    revision_type_id TEXT REFERENCES revision_type (id),
    revision_type_name_es TEXT NOT NULL,
    revision_type_name_en TEXT NOT NULL,
    pricing TEXT NOT NULL CHECK (pricing IN ('hourly', 'flat')),
    rate_cents INTEGER NOT NULL,
    billed_minutes INTEGER NOT NULL,
    amount_cents INTEGER NOT NULL,
    UNIQUE (session_id, position)
);

CREATE INDEX session_line_type_idx ON session_line (revision_type_id);

INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
SELECT id || ':1', id, 1, revision_type_id,
       coalesce(revision_type_name_es, ''),
       coalesce(revision_type_name_en, ''),
       CASE WHEN pricing = 'flat' THEN 'flat' ELSE 'hourly' END,
       coalesce(rate_cents, 0),
       coalesce(billed_minutes, 0),
       coalesce(amount_cents, 0)
FROM session
WHERE closed_at IS NOT NULL;

CREATE TABLE case_summary (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    case_id TEXT NOT NULL REFERENCES legal_case (id),
    session_id TEXT REFERENCES session (id),
    created_at TEXT NOT NULL,
    lang TEXT NOT NULL,
    model TEXT NOT NULL,
    summary TEXT NOT NULL,
    key_points_json TEXT NOT NULL,
    suggestions_json TEXT NOT NULL,
    sources_json TEXT NOT NULL,
    deleted_at TEXT
);

CREATE INDEX case_summary_case_idx ON case_summary (archive_id, case_id, created_at);
