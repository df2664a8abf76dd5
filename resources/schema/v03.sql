-- Version 3: templates, documents, document revisions.

CREATE TABLE template (
    id TEXT PRIMARY KEY,
    category TEXT NOT NULL,
    locale TEXT NOT NULL CHECK (locale IN ('es', 'en')),
    name TEXT NOT NULL,
    description TEXT,
    body_json TEXT NOT NULL,
    based_on TEXT,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE TABLE document (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    title TEXT NOT NULL,
    template_ref TEXT,
    body_json TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE TABLE document_revision (
    id TEXT PRIMARY KEY,
    document_id TEXT NOT NULL REFERENCES document (id),
    session_id TEXT NOT NULL REFERENCES session (id),
    title TEXT NOT NULL,
    body_json TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX document_archive_idx ON document (archive_id, updated_at);
CREATE INDEX document_revision_doc_idx ON document_revision (document_id, created_at);

CREATE TRIGGER document_revision_no_update BEFORE UPDATE ON document_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'document_revision is append-only');
END;

CREATE TRIGGER document_revision_no_delete BEFORE DELETE ON document_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'document_revision is append-only');
END;
