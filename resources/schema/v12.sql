-- Version 12: field-by-field synchronisation.

CREATE TABLE sync_base (
    tbl TEXT NOT NULL,
    pk TEXT NOT NULL,
    base TEXT,
    sent TEXT,
    PRIMARY KEY (tbl, pk)
);

CREATE TABLE sync_blob_wanted (
    blob TEXT PRIMARY KEY
);

-- The details of a client now go up on their own: queue them beside every queued archive.
INSERT INTO sync_dirty (tbl, pk)
SELECT t.tbl, d.pk
FROM (SELECT 1 AS ord, 'person_details' AS tbl UNION ALL SELECT 2, 'entity_details') AS t
JOIN sync_dirty AS d ON d.tbl = 'archive'
WHERE NOT EXISTS (SELECT 1 FROM sync_dirty AS e WHERE e.tbl = t.tbl AND e.pk = d.pk)
ORDER BY t.ord, d.id;
