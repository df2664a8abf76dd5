-- Version 4: remembered field values and field defaults.

CREATE TABLE archive_field_value (
    archive_id TEXT NOT NULL REFERENCES archive (id),
    key TEXT NOT NULL,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    PRIMARY KEY (archive_id, key)
);

CREATE TABLE field_default (
    key TEXT PRIMARY KEY,
    label TEXT NOT NULL,
    value TEXT NOT NULL,
    updated_at TEXT NOT NULL
);
