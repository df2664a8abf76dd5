-- Version 7: saved research and quotes.

CREATE TABLE research_item (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    case_id TEXT REFERENCES legal_case (id),
    session_id TEXT NOT NULL REFERENCES session (id),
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

CREATE INDEX research_item_archive_idx ON research_item (archive_id, created_at);
CREATE INDEX research_item_case_idx ON research_item (case_id);

CREATE TABLE research_quote (
    id TEXT PRIMARY KEY,
    item_id TEXT NOT NULL REFERENCES research_item (id),
    opinion_id TEXT,
    quote TEXT NOT NULL,
    note TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE INDEX research_quote_item_idx ON research_quote (item_id);

CREATE TABLE research_quote_revision (
    id TEXT PRIMARY KEY,
    quote_id TEXT NOT NULL REFERENCES research_quote (id),
    session_id TEXT NOT NULL REFERENCES session (id),
    note TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE TRIGGER research_quote_revision_no_update BEFORE UPDATE ON research_quote_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'research_quote_revision is append-only');
END;

CREATE TRIGGER research_quote_revision_no_delete BEFORE DELETE ON research_quote_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'research_quote_revision is append-only');
END;
