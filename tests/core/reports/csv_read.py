"""Reads a report CSV as a spreadsheet would, with Python's csv module.

usage: csv_read.py FILE TZ [UTC_TIME ...]
Prints one JSON object: the records ("rows"), whether the file starts with the UTF-8
byte-order mark ("bom"), the number of line feeds not preceded by a carriage return
("bare_lf"), and each UTC_TIME in the time zone TZ as "%Y-%m-%d %H:%M" ("local").
"""
import csv
import json
import sys
from datetime import datetime
from zoneinfo import ZoneInfo

path, tz = sys.argv[1], sys.argv[2]
raw = open(path, "rb").read()
with open(path, encoding="utf-8-sig", newline="") as f:
    rows = list(csv.reader(f))
zone = ZoneInfo(tz)
local = [
    datetime.fromisoformat(t.replace("Z", "+00:00")).astimezone(zone).strftime("%Y-%m-%d %H:%M")
    for t in sys.argv[3:]
]
bare_lf = sum(1 for i, b in enumerate(raw) if b == 0x0A and (i == 0 or raw[i - 1] != 0x0D))
print(json.dumps({"rows": rows, "bom": raw.startswith(b"\xef\xbb\xbf"), "bare_lf": bare_lf, "local": local}))
