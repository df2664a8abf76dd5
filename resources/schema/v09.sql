-- Version 9: corrections of closed sessions, archive photo.

CREATE TABLE session_revision (
    id TEXT PRIMARY KEY,
    session_id TEXT NOT NULL REFERENCES session (id),
    edited_at TEXT NOT NULL,
    editing_session_id TEXT REFERENCES session (id),
    before_json TEXT NOT NULL,
    after_json TEXT NOT NULL,
    reason TEXT
);

CREATE INDEX session_revision_session_idx ON session_revision (session_id, edited_at);

CREATE TRIGGER session_revision_no_update BEFORE UPDATE ON session_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'session_revision is append-only');
END;

CREATE TRIGGER session_revision_no_delete BEFORE DELETE ON session_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'session_revision is append-only');
END;

ALTER TABLE archive ADD COLUMN photo BLOB;
