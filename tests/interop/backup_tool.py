#!/usr/bin/env python3
"""Independent checker and maker of .quorvel backup archives (zipfile + b3sum).

  backup_tool.py check ARCHIVE            -> "ok N" (N entries) or a reason, exit 1
  backup_tool.py damage ARCHIVE OUT KIND  -> writes a copy of ARCHIVE with one damage
  backup_tool.py make OUT DIR             -> an archive of DIR's store made from scratch

check: every entry stored, dated 1980-01-01 00:00:00, mode 0o100644, CRC-32 correct
(testzip), order quorvel.db, keys.json, [config.json], vault/..., manifest.json last, no folder
entries, and every manifest file's size and b3sum hash equal to the entry's bytes.
"""
import io
import json
import os
import re
import subprocess
import sys
import zipfile

VAULT_RE = re.compile(r"^vault/([0-9A-Fa-f]{2})/([0-9A-Fa-f]{32})$")


def b3(data):
    out = subprocess.run(["b3sum", "--no-names"], input=data, capture_output=True, check=True)
    return out.stdout.decode().strip()


def fail(msg):
    print(msg)
    sys.exit(1)


def check(path):
    with zipfile.ZipFile(path) as z:
        infos = z.infolist()
        names = [i.filename for i in infos]
        if not names or names[-1] != "manifest.json":
            fail("manifest.json is not last: %r" % names)
        for i in infos:
            if i.compress_type != zipfile.ZIP_STORED:
                fail("not stored: " + i.filename)
            if i.date_time != (1980, 1, 1, 0, 0, 0):
                fail("date %r of %s" % (i.date_time, i.filename))
            if (i.external_attr >> 16) != 0o100644:
                fail("mode %o of %s" % (i.external_attr >> 16, i.filename))
            if i.is_dir() or i.filename.startswith("/"):
                fail("bad entry " + i.filename)
        bad = z.testzip()
        if bad is not None:
            fail("crc " + bad)
        body = names[:-1]
        expect_head = ["quorvel.db", "keys.json"]
        if body[:2] != expect_head:
            fail("head order %r" % body[:3])
        rest = body[2:]
        if rest and rest[0] == "config.json":
            rest = rest[1:]
        for n in rest:
            m = VAULT_RE.match(n)
            if not m or m.group(2)[:2] != m.group(1):
                fail("unexpected entry " + n)
        manifest = json.loads(z.read("manifest.json"))
        paths = [f["path"] for f in manifest["files"]]
        if paths != body:
            fail("manifest order %r != %r" % (paths, body))
        for f in manifest["files"]:
            data = z.read(f["path"])
            if len(data) != f["size"]:
                fail("size of " + f["path"])
            if b3(data) != f["blake3"]:
                fail("hash of " + f["path"])
        print("ok %d" % len(names))


def read_all(path):
    with zipfile.ZipFile(path) as z:
        entries = [(i.filename, z.read(i.filename)) for i in z.infolist()]
    manifest = json.loads(dict(entries)["manifest.json"])
    body = [(n, d) for n, d in entries if n != "manifest.json"]
    return body, manifest


def write(out, body, manifest, manifest_bytes=None):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
        for n, d in body:
            zi = zipfile.ZipInfo(n, (1980, 1, 1, 0, 0, 0))
            zi.external_attr = 0o100644 << 16
            z.writestr(zi, d)
        if manifest_bytes is None:
            manifest_bytes = json.dumps(manifest, indent=2).encode()
        zi = zipfile.ZipInfo("manifest.json", (1980, 1, 1, 0, 0, 0))
        zi.external_attr = 0o100644 << 16
        z.writestr(zi, manifest_bytes)


def entry_of(name, data):
    return {"path": name, "size": len(data), "blake3": b3(data)}


def damage(src, out, kind):
    body, m = read_all(src)
    vault = [i for i, (n, _) in enumerate(body) if n.startswith("vault/")]
    if kind == "same":
        write(out, body, m)
    elif kind == "extra":
        body.append(("extra.txt", b"x"))
        write(out, body, m)
    elif kind == "missing-vault":
        del body[vault[0]]
        write(out, body, m)
    elif kind == "changed-content":
        n, d = body[vault[0]]
        body[vault[0]] = (n, bytes(b ^ 0x55 for b in d))
        write(out, body, m)
    elif kind == "crc":
        write(out, body, m)
        with zipfile.ZipFile(out) as z:
            info = z.getinfo("keys.json")
        with open(out, "r+b") as f:
            f.seek(info.header_offset)
            head = f.read(30)
            name_len = int.from_bytes(head[26:28], "little")
            extra_len = int.from_bytes(head[28:30], "little")
            at = info.header_offset + 30 + name_len + extra_len + 5
            f.seek(at)
            b = f.read(1)
            f.seek(at)
            f.write(bytes([b[0] ^ 0x01]))
    elif kind == "dotdot":
        data = b"evil"
        body.append(("vault/../keys.json", data))
        m["files"].append(entry_of("vault/../keys.json", data))
        write(out, body, m)
    elif kind == "folder-mismatch":
        data = b"evil"
        name = "vault/ab/cd" + "0" * 30
        body.append((name, data))
        m["files"].append(entry_of(name, data))
        write(out, body, m)
    elif kind == "duplicate":
        # keys.json named twice in the manifest; an unlisted entry keeps the count right.
        keys = [f for f in m["files"] if f["path"] == "keys.json"][0]
        m["files"].append(dict(keys))
        body.append(("config.json", b"{}"))
        write(out, body, m)
    elif kind == "case-variant":
        data = b"case"
        lower, upper = "vault/ab/ab" + "c" * 30, "vault/AB/AB" + "C" * 30
        for n in (lower, upper):
            body.append((n, data))
            m["files"].append(entry_of(n, data))
        write(out, body, m)
    elif kind == "good-vault":
        data = b"sealed bytes"
        name = "vault/ab/ab" + "0" * 30
        body.append((name, data))
        m["files"].append(entry_of(name, data))
        write(out, body, m)
    elif kind == "schema13":
        m["schema_version"] = 13
        write(out, body, m)
    elif kind == "format":
        m["format"] = "quorvel-changes"
        write(out, body, m)
    elif kind == "version2":
        m["version"] = 2
        write(out, body, m)
    elif kind == "no-cursor":
        m.pop("sync_cursor", None)
        write(out, body, m)
    elif kind == "null-cursor":
        m["sync_cursor"] = None
        write(out, body, m)
    elif kind == "cursor-7":
        m["sync_cursor"] = 7
        write(out, body, m)
    elif kind == "size-fraction":
        m["files"][0]["size"] = float(m["files"][0]["size"]) + 0.5
        write(out, body, m)
    elif kind == "repeated-member":
        text = json.dumps(m, indent=2)
        text = text[:-1] + ',\n  "version": 1\n}'
        write(out, body, m, text.encode())
    elif kind == "no-keys":
        body = [(n, d) for n, d in body if n != "keys.json"]
        m["files"] = [f for f in m["files"] if f["path"] != "keys.json"]
        write(out, body, m)
    elif kind == "no-manifest":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_STORED) as z:
            for n, d in body:
                z.writestr(n, d)
    elif kind == "text-file":
        with open(out, "w") as f:
            f.write("hello, this is not a zip\n")
    elif kind == "empty-file":
        open(out, "wb").close()
    elif kind == "deflated":
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            for n, d in body:
                z.writestr(n, d)
            z.writestr("manifest.json", json.dumps(m, indent=2))
    elif kind == "kdf-too-costly":
        i = [k for k, (n, _) in enumerate(body) if n == "keys.json"][0]
        keys = json.loads(body[i][1])
        keys["kdf"]["m_cost_kib"] = 4194305
        data = json.dumps(keys, indent=2).encode()
        body[i] = ("keys.json", data)
        m["files"] = [entry_of("keys.json", data) if f["path"] == "keys.json" else f for f in m["files"]]
        write(out, body, m)
    else:
        fail("unknown damage " + kind)


def make(out, d):
    body = []
    for n in ("quorvel.db", "keys.json", "config.json"):
        p = os.path.join(d, n)
        if os.path.exists(p):
            body.append((n, open(p, "rb").read()))
    vault = os.path.join(d, "vault")
    if os.path.isdir(vault):
        for folder in sorted(os.listdir(vault)):
            for f in sorted(os.listdir(os.path.join(vault, folder))):
                name = "vault/%s/%s" % (folder, f)
                if VAULT_RE.match(name):
                    body.append((name, open(os.path.join(vault, folder, f), "rb").read()))
    m = {"format": "quorvel-backup", "version": 1, "app_version": "1.1.2", "schema_version": 12,
         "created_at": "2026-01-02T03:04:05Z", "firm_name": "Python", "attachments": 0,
         "files": [entry_of(n, data) for n, data in body]}
    write(out, body, m)


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "check":
        check(sys.argv[2])
    elif cmd == "damage":
        damage(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "make":
        make(sys.argv[2], sys.argv[3])
    else:
        fail("usage")
