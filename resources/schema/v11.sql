-- Version 11: change tracking for synchronisation.

CREATE TABLE sync_meta (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    applying INTEGER NOT NULL DEFAULT 0,
    triggers TEXT
);

INSERT INTO sync_meta (id) VALUES (1);

CREATE TABLE sync_dirty (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    tbl TEXT NOT NULL,
    pk TEXT NOT NULL,
    UNIQUE (tbl, pk)
);

CREATE TABLE sync_tombstone (
    tbl TEXT NOT NULL,
    pk TEXT NOT NULL,
    deleted_at TEXT NOT NULL,
    PRIMARY KEY (tbl, pk)
);

CREATE TABLE sync_event_origin (
    origin TEXT PRIMARY KEY,
    seq INTEGER NOT NULL
);

CREATE INDEX event_log_hash_idx ON event_log (hash);
