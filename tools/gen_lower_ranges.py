#!/usr/bin/env python3
"""Prints the simple lower-case mapping of Unicode as C++ range rows {first, last, stride, delta}:
every code point first, first + stride, ... last maps to itself plus delta. U+0130, the one
character whose full mapping has two characters, is left to the caller."""
import sys
import unicodedata

pairs = []
for c in range(0x110000):
    if 0xD800 <= c <= 0xDFFF or c == 0x130:
        continue
    low = chr(c).lower()
    if low != chr(c):
        assert len(low) == 1, hex(c)
        pairs.append((c, ord(low) - c))

rows = []
for c, d in pairs:
    if rows:
        first, last, stride, delta = rows[-1]
        if delta == d and (stride == 0 and c - last in (1, 2) or stride and c - last == stride):
            rows[-1] = (first, c, c - last, delta)
            continue
    rows.append((c, c, 0, d))

sys.stdout.write(f"// Unicode {unicodedata.unidata_version}: {len(pairs)} characters in {len(rows)} rows.\n")
for first, last, stride, delta in rows:
    sys.stdout.write(f"{{0x{first:04X}, 0x{last:04X}, {max(stride, 1)}, {delta}}},\n")
