#!/usr/bin/env node
// The other side of the database compatibility tests: an independent SQLCipher 4 implementation
// (SQLite3 Multiple Ciphers, cipher "sqlcipher", legacy 4) through better-sqlite3-multiple-ciphers.
//
//   sqlcipher_peer.js create FILE HEXKEY ROWS VERSION   new database: table item with ROWS rows
//   sqlcipher_peer.js update FILE HEXKEY ROWS VERSION   adds ROWS rows, sets the user version
//   sqlcipher_peer.js export FILE HEXKEY COPY           a full copy into COPY (same key, same version)
//   sqlcipher_peer.js inspect FILE HEXKEY               prints {"quick_check","user_version","rows"}
'use strict';
const Database = require('better-sqlite3-multiple-ciphers');

function open(file, hexkey) {
  const db = new Database(file);
  db.pragma("cipher='sqlcipher'");
  db.pragma('legacy=4');
  db.pragma(`key="x'${hexkey}'"`);
  db.prepare('SELECT count(*) FROM sqlite_master').get();
  return db;
}

function addRows(db, from, n) {
  const insert = db.prepare('INSERT INTO item(label) VALUES (?)');
  db.transaction(() => {
    for (let i = 0; i < n; i++) insert.run(`row ${from + i}`);
  })();
}

const [cmd, file, hexkey, a, b] = process.argv.slice(2);
const db = open(file, hexkey);
switch (cmd) {
  case 'create':
    db.exec('CREATE TABLE item(id INTEGER PRIMARY KEY AUTOINCREMENT, label TEXT NOT NULL);' +
            'CREATE INDEX item_label ON item(label);');
    addRows(db, 0, Number(a));
    db.pragma(`user_version = ${Number(b)}`);
    break;
  case 'update': {
    const have = db.prepare('SELECT count(*) AS n FROM item').get().n;
    addRows(db, have, Number(a));
    db.pragma(`user_version = ${Number(b)}`);
    break;
  }
  case 'export': {
    // This engine has no sqlcipher_export: the copy is made the same way through its keyed ATTACH.
    const version = db.pragma('user_version', { simple: true });
    db.prepare(`ATTACH DATABASE ? AS copy KEY "x'${hexkey}'"`).run(a);
    const objects = db.prepare("SELECT type, name, sql FROM main.sqlite_schema WHERE sql IS NOT NULL " +
                               "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY rowid").all();
    const quote = (n) => '"' + n.replace(/"/g, '""') + '"';
    const qualified = (sql) => sql.replace(/^(CREATE (?:UNIQUE )?(?:TABLE|INDEX|VIEW|TRIGGER) )/i, '$1copy.');
    db.transaction(() => {
      for (const o of objects) if (o.type === 'table') db.exec(qualified(o.sql));
      for (const o of objects) {
        if (o.type === 'table') db.exec(`INSERT INTO copy.${quote(o.name)} SELECT * FROM main.${quote(o.name)}`);
      }
      db.exec('DELETE FROM copy.sqlite_sequence; INSERT INTO copy.sqlite_sequence SELECT * FROM main.sqlite_sequence');
      for (const o of objects) if (o.type !== 'table') db.exec(qualified(o.sql));
    })();
    db.pragma(`copy.user_version = ${version}`);
    db.exec('DETACH DATABASE copy');
    break;
  }
  case 'inspect':
    console.log(JSON.stringify({
      quick_check: db.pragma('quick_check', { simple: true }),
      user_version: db.pragma('user_version', { simple: true }),
      rows: db.prepare('SELECT count(*) AS n FROM item').get().n,
    }));
    break;
  default:
    console.error(`unknown command ${cmd}`);
    process.exit(2);
}
db.close();
