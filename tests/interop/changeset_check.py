#!/usr/bin/env python3
"""Independent reader of change-set files, written from the byte layout.

  changeset_check.py read FILE DATA_KEY_HEX [raw]  -> JSON: header text and members, chunk sizes, record
                                                     lines (raw: the body is not inflated)

"QRS1", the header length (u32 big-endian), the compact JSON header, then a body sealed like an
attachment-store file (40-byte header, 64 KiB XChaCha20-Poly1305 chunks) under the file key that
the header's `key` wraps with the data key; the body's plaintext is raw DEFLATE of JSON lines.
BLAKE3 comes from b3sum; the AEAD from keys_check.py (python3-cryptography).
"""
import base64
import json
import os
import struct
import subprocess
import sys
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from keys_check import CHUNK, FILE_KEY_LABEL, MAGIC, TAG, VERSION, xchacha_open  # noqa: E402

HEADER_MEMBERS = ["format", "version", "schema_version", "app_version", "device", "created_at", "full",
                  "records", "base_seq", "key", "blake3"]


def b3(data):
    out = subprocess.run(["b3sum", "--no-names", "-"], input=data, capture_output=True, check=True)
    return out.stdout.decode().strip()


def read(path, data_key, raw_body=False):
    data = open(path, "rb").read()
    assert data[:4] == b"QRS1", "magic"
    (hlen,) = struct.unpack(">I", data[4:8])
    assert hlen <= 1048576, "header length"
    raw = data[8:8 + hlen]
    assert len(raw) == hlen, "short header"
    pairs = json.loads(raw.decode("utf-8"), object_pairs_hook=lambda p: p)
    header = dict(pairs)
    assert [k for k, _ in pairs] == HEADER_MEMBERS, "header members"
    assert raw == json.dumps(header, separators=(",", ":"), ensure_ascii=False).encode("utf-8"), "compact header"

    wrapped = base64.b64decode(header["key"], validate=True)
    assert len(header["key"]) == 96 and len(wrapped) == 72, "wrapped key length"
    file_key = xchacha_open(data_key, wrapped[:24], FILE_KEY_LABEL, wrapped[24:])
    assert len(file_key) == 32, "file key length"

    body = data[8 + hlen:]
    bh = body[:40]
    assert bh[:4] == MAGIC and bh[4:8] == VERSION and bh[32:40] == b"\x00" * 8, "body header"
    prefix, (length,) = bh[8:24], struct.unpack(">Q", bh[24:32])
    n = max(1, -(-length // CHUNK))
    assert len(body) == 40 + length + TAG * n, "body length"
    plain, pos, sizes = bytearray(), 40, []
    for i in range(n):
        last = i == n - 1
        size = (length - i * CHUNK if last else CHUNK) + TAG
        plain += xchacha_open(file_key, prefix + struct.pack(">Q", i), bh + bytes([last]), body[pos:pos + size])
        sizes.append(size - TAG)
        pos += size
    assert b3(bytes(plain)) == header["blake3"], "body hash"
    result = {"header_text": raw.decode("utf-8"), "header": header, "chunks": sizes, "plain_length": length}
    if raw_body:
        return result

    stream = zlib.decompressobj(-15)
    text = stream.decompress(bytes(plain)) + stream.flush()
    assert stream.eof, "deflate stream not ended"
    assert text.endswith(b"\n") or not text, "last line feed"
    lines = text.decode("utf-8").split("\n")[:-1] if text else []
    assert len(lines) == header["records"], "record count"
    for line in lines:
        rec = json.loads(line, object_pairs_hook=lambda p: p)
        names = [k for k, _ in rec]
        order = ["t", "row", "from", "v", "children", "origin", "gone", "at"]
        assert names == [k for k in order if k in names], "record member order"
        assert all(v is not None for _, v in rec), "null member"
    result["records"] = lines
    return result


def main(argv):
    if argv[1] == "read":
        print(json.dumps(read(argv[2], bytes.fromhex(argv[3]), argv[4:] == ["raw"]), ensure_ascii=False))
    else:
        raise SystemExit("unknown command " + argv[1])


if __name__ == "__main__":
    main(sys.argv)
