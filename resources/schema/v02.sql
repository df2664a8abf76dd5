-- Version 2: archives, work types, sessions, notes, event log.

CREATE TABLE archive (
    id TEXT PRIMARY KEY,
    kind TEXT NOT NULL CHECK (kind IN ('person', 'entity')),
    display_name TEXT NOT NULL,
    reference TEXT,
    status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'closed')),
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE INDEX archive_name_idx ON archive (display_name COLLATE NOCASE);

CREATE TABLE person_details (
    archive_id TEXT PRIMARY KEY REFERENCES archive (id),
    first_name TEXT,
    last_name TEXT,
    id_number TEXT,
    date_of_birth TEXT,
    phone TEXT,
    email TEXT,
    address TEXT,
    occupation TEXT,
    notes TEXT
);

CREATE TABLE entity_details (
    archive_id TEXT PRIMARY KEY REFERENCES archive (id),
    legal_name TEXT,
    entity_type TEXT,
    registration_number TEXT,
    tax_id TEXT,
    representative_name TEXT,
    representative_title TEXT,
    phone TEXT,
    email TEXT,
    address TEXT,
    notes TEXT
);

CREATE TABLE revision_type (
    id TEXT PRIMARY KEY,
    name_es TEXT NOT NULL,
    name_en TEXT NOT NULL,
    pricing TEXT NOT NULL CHECK (pricing IN ('hourly', 'flat')),
    rate_cents INTEGER NOT NULL DEFAULT 0 CHECK (rate_cents >= 0),
    sort_order INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL
);

INSERT INTO revision_type (id, name_es, name_en, pricing, sort_order, created_at, updated_at) VALUES
    ('consultation', 'Consulta', 'Consultation', 'hourly', 1,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('drafting', 'Redacción de documentos', 'Document drafting', 'hourly', 2,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('review', 'Revisión de documentos', 'Document review', 'hourly', 3,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('research', 'Investigación legal', 'Legal research', 'hourly', 4,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('meeting', 'Reunión o llamada', 'Meeting or call', 'hourly', 5,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('hearing', 'Audiencia / tribunal', 'Hearing / court', 'hourly', 6,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('admin', 'Gestión administrativa', 'Administrative task', 'flat', 7,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('no_charge', 'Sin cargo', 'No charge', 'flat', 8,
     strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));

INSERT INTO app_setting (key, value, updated_at) VALUES
    ('currency', 'USD', strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
    ('billing_increment_minutes', '6', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));

CREATE TABLE session (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    opened_at TEXT NOT NULL,
    last_heartbeat_at TEXT NOT NULL,
    closed_at TEXT,
    close_reason TEXT CHECK (close_reason IN ('user', 'recovered')),
    revision_type_id TEXT REFERENCES revision_type (id),
    revision_type_name_es TEXT,
    revision_type_name_en TEXT,
    pricing TEXT,
    rate_cents INTEGER,
    currency TEXT,
    duration_s INTEGER,
    billed_minutes INTEGER,
    amount_cents INTEGER,
    summary TEXT
);

CREATE INDEX session_archive_idx ON session (archive_id, opened_at);
CREATE INDEX session_open_idx ON session (closed_at) WHERE closed_at IS NULL;

CREATE TABLE note (
    id TEXT PRIMARY KEY,
    archive_id TEXT NOT NULL REFERENCES archive (id),
    body TEXT NOT NULL,
    created_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    deleted_at TEXT
);

CREATE INDEX note_archive_idx ON note (archive_id, created_at);

CREATE TABLE note_revision (
    id TEXT PRIMARY KEY,
    note_id TEXT NOT NULL REFERENCES note (id),
    session_id TEXT NOT NULL REFERENCES session (id),
    body TEXT NOT NULL,
    created_at TEXT NOT NULL
);

CREATE INDEX note_revision_note_idx ON note_revision (note_id, created_at);

CREATE TABLE event_log (
    seq INTEGER PRIMARY KEY AUTOINCREMENT,
    at TEXT NOT NULL,
    kind TEXT NOT NULL,
    archive_id TEXT,
    session_id TEXT,
    ref_id TEXT,
    payload TEXT NOT NULL,
    prev_hash TEXT NOT NULL,
    hash TEXT NOT NULL
);

CREATE INDEX event_log_archive_idx ON event_log (archive_id, seq);

CREATE TRIGGER event_log_no_update BEFORE UPDATE ON event_log FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'event_log is append-only');
END;

CREATE TRIGGER event_log_no_delete BEFORE DELETE ON event_log FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'event_log is append-only');
END;

CREATE TRIGGER note_revision_no_update BEFORE UPDATE ON note_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'note_revision is append-only');
END;

CREATE TRIGGER note_revision_no_delete BEFORE DELETE ON note_revision FOR EACH ROW
BEGIN
    SELECT RAISE(ABORT, 'note_revision is append-only');
END;
