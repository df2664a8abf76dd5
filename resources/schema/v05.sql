-- Version 5: cases.

CREATE TABLE legal_case (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    number INTEGER NOT NULL,
    title TEXT NOT NULL,
    reference TEXT,
    description TEXT,
    status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'pending', 'on_hold', 'closed')),
    opened_on TEXT NOT NULL,
    closed_on TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT,
    UNIQUE (archive_id, number)
);

ALTER TABLE document ADD COLUMN case_id TEXT REFERENCES legal_case (id);
ALTER TABLE note ADD COLUMN case_id TEXT REFERENCES legal_case (id);
ALTER TABLE session ADD COLUMN case_id TEXT REFERENCES legal_case (id);

CREATE INDEX document_case_idx ON document (case_id);
CREATE INDEX note_case_idx ON note (case_id);
CREATE INDEX session_case_idx ON session (case_id);
