#!/usr/bin/env python3
"""Independent check of an SQLCipher 4 file (default settings, raw key).

Usage: sqlcipher_check.py FILE HEXKEY [SQL ...]
Authenticates and decrypts every page with python3-cryptography, rebuilds the plaintext SQLite
file in memory, opens it with Python's sqlite3 and prints one JSON object:
{"pages": N, "reserve": 80, "quick_check": "ok", "user_version": V, "results": [...]},
one result (first column of the first row) per SQL given. Exit 1 with a message on failure.
"""
import hashlib
import hmac
import json
import sqlite3
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

PAGE, RESERVE, SALT, IV, MAC = 4096, 80, 16, 16, 64


def fail(msg):
    print(msg, file=sys.stderr)
    sys.exit(1)


def main():
    if len(sys.argv) < 3:
        fail("usage: sqlcipher_check.py FILE HEXKEY [SQL ...]")
    data = open(sys.argv[1], "rb").read()
    key = bytes.fromhex(sys.argv[2])
    if len(key) != 32:
        fail("key must be 32 bytes")
    if len(data) == 0 or len(data) % PAGE:
        fail(f"file size {len(data)} is not a positive multiple of {PAGE}")
    salt = data[:SALT]
    mac_key = hashlib.pbkdf2_hmac("sha512", key, bytes(b ^ 0x3A for b in salt), 2, 32)
    plain = bytearray()
    for i in range(len(data) // PAGE):
        pgno = i + 1
        page = data[i * PAGE:(i + 1) * PAGE]
        start = SALT if pgno == 1 else 0
        body = page[start:PAGE - RESERVE]
        iv = page[PAGE - RESERVE:PAGE - RESERVE + IV]
        tag = page[PAGE - MAC:]
        expect = hmac.new(mac_key, body + iv + pgno.to_bytes(4, "little"), hashlib.sha512).digest()
        if not hmac.compare_digest(expect, tag):
            fail(f"page {pgno} does not authenticate")
        dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
        out = dec.update(body) + dec.finalize()
        if pgno == 1:
            out = b"SQLite format 3\x00" + out
        plain += out + page[PAGE - RESERVE:]
    if plain[20] != RESERVE:
        fail(f"reserved bytes {plain[20]}, expected {RESERVE}")
    db = sqlite3.connect(":memory:")
    db.deserialize(bytes(plain))
    report = {
        "pages": len(data) // PAGE,
        "reserve": plain[20],
        "quick_check": db.execute("PRAGMA quick_check").fetchone()[0],
        "user_version": db.execute("PRAGMA user_version").fetchone()[0],
        "results": [],
    }
    for sql in sys.argv[3:]:
        row = db.execute(sql).fetchone()
        report["results"].append(row[0] if row else None)
    print(json.dumps(report))


if __name__ == "__main__":
    main()
