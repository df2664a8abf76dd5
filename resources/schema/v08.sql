-- Version 8: research without an open archive (session_id becomes optional; tables rebuilt).

CREATE TABLE research_item_v8 (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    case_id TEXT REFERENCES legal_case (id),
    session_id TEXT REFERENCES session (id),
    kind TEXT NOT NULL CHECK (kind IN ('opinion', 'docket')),
    source TEXT NOT NULL,
    source_id TEXT NOT NULL,
    title TEXT NOT NULL,
    citation TEXT,
    court TEXT,
    court_id TEXT,
    date_filed TEXT,
    docket_number TEXT,
    url TEXT,
    content_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

INSERT INTO research_item_v8 (id, archive_id, case_id, session_id, kind, source, source_id, title,
                              citation, court, court_id, date_filed, docket_number, url,
                              content_json, created_at, updated_at, deleted_at)
SELECT id, archive_id, case_id, session_id, kind, source, source_id, title,
       citation, court, court_id, date_filed, docket_number, url,
       content_json, created_at, updated_at, deleted_at
FROM research_item;

DROP TABLE research_item;

ALTER TABLE research_item_v8 RENAME TO research_item;

CREATE INDEX research_item_archive_idx ON research_item (archive_id, created_at);
CREATE INDEX research_item_case_idx ON research_item (case_id);

CREATE TABLE research_quote_revision_v8 (
    id TEXT PRIMARY KEY,
    quote_id TEXT NOT NULL REFERENCES research_quote (id),
    session_id TEXT REFERENCES session (id),
    note TEXT NOT NULL,
    created_at TEXT NOT NULL
);

INSERT INTO research_quote_revision_v8 (id, quote_id, session_id, note, created_at)
SELECT id, quote_id, session_id, note, created_at
FROM research_quote_revision;

DROP TABLE research_quote_revision;

ALTER TABLE research_quote_revision_v8 RENAME TO research_quote_revision;

CREATE TRIGGER research_quote_revision_no_update BEFORE UPDATE ON research_quote_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'research_quote_revision is append-only');
END;

CREATE TRIGGER research_quote_revision_no_delete BEFORE DELETE ON research_quote_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'research_quote_revision is append-only');
END;
