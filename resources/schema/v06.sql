-- Version 6: attachments and annotations.

CREATE TABLE attachment (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    case_id TEXT REFERENCES legal_case (id),
    session_id TEXT NOT NULL REFERENCES session (id),
    kind TEXT NOT NULL CHECK (kind IN ('pdf', 'image', 'video', 'audio', 'other')),
    filename TEXT NOT NULL,
    mime TEXT NOT NULL,
    size INTEGER NOT NULL,
    blake3 TEXT NOT NULL,
    blob TEXT NOT NULL,
    wrapped_key TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE TABLE annotation (
    id TEXT PRIMARY KEY,
    attachment_id TEXT NOT NULL REFERENCES attachment (id),
    anchor_json TEXT NOT NULL,
    body TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE TABLE annotation_revision (
    id TEXT PRIMARY KEY,
    annotation_id TEXT NOT NULL REFERENCES annotation (id),
    session_id TEXT NOT NULL REFERENCES session (id),
    anchor_json TEXT NOT NULL,
    body TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX attachment_archive_idx ON attachment (archive_id, created_at);
CREATE INDEX attachment_case_idx ON attachment (case_id);
CREATE INDEX attachment_hash_idx ON attachment (blake3);
CREATE INDEX annotation_attachment_idx ON annotation (attachment_id);

CREATE TRIGGER annotation_revision_no_update BEFORE UPDATE ON annotation_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'annotation_revision is append-only');
END;

CREATE TRIGGER annotation_revision_no_delete BEFORE DELETE ON annotation_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'annotation_revision is append-only');
END;
