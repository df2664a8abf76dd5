"""Makes DOCX fixtures for the preview tests.

pack OUT [--bzip2 NAME]... NAME=FILE...   a hand-made package of the given parts (Deflate unless named)
bomb OUT SHAPE                            a small file whose XML expands to hundreds of MiB
python-docx OUT                           a real document written by python-docx
python-docx-style-lists OUT               python-docx list items numbered by their style alone
"""
import struct
import sys
import zipfile

W = "http://schemas.openxmlformats.org/wordprocessingml/2006/main"
HEAD = f'<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n<w:document xmlns:w="{W}"><w:body>'
TAIL = "</w:body></w:document>"
MIB = 1024 * 1024


def pack(out, args):
    bzip2 = set()
    parts = []
    i = 0
    while i < len(args):
        if args[i] == "--bzip2":
            bzip2.add(args[i + 1])
            i += 2
            continue
        name, path = args[i].split("=", 1)
        parts.append((name, path))
        i += 1
    with zipfile.ZipFile(out, "w") as z:
        for name, path in parts:
            method = zipfile.ZIP_BZIP2 if name in bzip2 else zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                z.writestr(zipfile.ZipInfo(name), f.read(), compress_type=method)


def stream_part(z, name, head, unit, total, tail, zip64=True):
    info = zipfile.ZipInfo(name)
    info.compress_type = zipfile.ZIP_DEFLATED
    with z.open(info, "w", force_zip64=zip64) as f:
        f.write(head.encode())
        block = unit.encode() * max(1, MIB // len(unit))
        written = 0
        while written < total:
            f.write(block)
            written += len(block)
        f.write(tail.encode())


def bomb(out, shape):
    with zipfile.ZipFile(out, "w") as z:
        if shape == "paragraphs":
            # About 60 MiB of short paragraphs in the main part, under the part cap.
            stream_part(z, "word/document.xml", HEAD, "<w:p><w:r><w:t>xy</w:t></w:r></w:p>", 60 * MIB, TAIL)
        elif shape == "one-cell":
            # One table cell holding about 60 MiB of paragraphs.
            stream_part(z, "word/document.xml", HEAD + "<w:tbl><w:tr><w:tc>",
                        "<w:p><w:r><w:t>xy</w:t></w:r></w:p>", 60 * MIB, "</w:tc></w:tr></w:tbl>" + TAIL)
        elif shape == "runs":
            # One paragraph of one-character runs whose flags alternate, so that none merge: close
            # to 2,000,000 runs, about as many as the node cap lets through.
            stream_part(z, "word/document.xml", HEAD + "<w:p>",
                        "<w:r><w:rPr><w:b/></w:rPr><w:t>x</w:t></w:r><w:r><w:t>y</w:t></w:r>", 60 * MIB,
                        "</w:p>" + TAIL)
        elif shape == "tables":
            # Styles and numbering at the cap's edge with many distinct entries, then a short body.
            stream_part(z, "word/styles.xml", f'<w:styles xmlns:w="{W}">',
                        '<w:style w:styleId="s"><w:name w:val="heading 1"/></w:style>', 60 * MIB, "</w:styles>")
            stream_part(z, "word/numbering.xml", f'<w:numbering xmlns:w="{W}">',
                        '<w:num w:numId="n"><w:abstractNumId w:val="1"/></w:num>', 60 * MIB, "</w:numbering>")
            z.writestr("word/document.xml", HEAD + "<w:p><w:r><w:t>x</w:t></w:r></w:p>" + TAIL)
        elif shape == "cells":
            # One row of about 7,800,000 empty table cells, under the node cap.
            stream_part(z, "word/document.xml", HEAD + "<w:tbl><w:tr>", "<w:tc/>", 7_650_000 * 7,
                        "</w:tr></w:tbl>" + TAIL)
        elif shape == "attributes":
            # One element with 200,000 attributes.
            info = zipfile.ZipInfo("word/document.xml")
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w") as f:
                f.write((HEAD + "<w:p").encode())
                f.write("".join(f' a{k}="v"' for k in range(200000)).encode())
                f.write(("/>" + TAIL).encode())
        elif shape == "wide-elements":
            # Elements with 256 attributes each (the most an element may have), about 60 MiB of them.
            wide = "<w:p" + "".join(f' a{k}="v"' for k in range(256)) + "/>"
            stream_part(z, "word/document.xml", HEAD, wide, 60 * MIB, TAIL)
        elif shape == "over-cap":
            # Expands to 300 MiB while its headers declare 1,000 bytes.
            stream_part(z, "word/document.xml", HEAD, "<w:p><w:r><w:t>xy</w:t></w:r></w:p>", 300 * MIB, TAIL,
                        zip64=False)
        else:
            raise SystemExit(f"unknown shape {shape}")
    if shape == "tables":
        distinct_ids(out)
    if shape == "over-cap":
        declare_size(out, 1000)


def declare_size(path, size):
    # Rewrites the uncompressed size of the only entry in its local and central headers.
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        assert data[:4] == b"PK\x03\x04"
        struct.pack_into("<I", data, 22, size)
        central = data.rindex(b"PK\x01\x02")
        struct.pack_into("<I", data, central + 24, size)
        f.seek(0)
        f.write(data)


def distinct_ids(path):
    # Gives every repeated style and number its own id ("s" and "n" become base-36 counters of one
    # character's room are not enough, so the parts are rewritten with counters instead).
    with zipfile.ZipFile(path) as z:
        doc = z.read("word/document.xml")
    with zipfile.ZipFile(path, "w") as z:
        for name, head, fmt, tail in [
            ("word/styles.xml", f'<w:styles xmlns:w="{W}">',
             '<w:style w:styleId="{}"><w:name w:val="heading 1"/></w:style>', "</w:styles>"),
            ("word/numbering.xml", f'<w:numbering xmlns:w="{W}">',
             '<w:num w:numId="{}"><w:abstractNumId w:val="1"/></w:num>', "</w:numbering>"),
        ]:
            info = zipfile.ZipInfo(name)
            info.compress_type = zipfile.ZIP_DEFLATED
            with z.open(info, "w", force_zip64=True) as f:
                f.write(head.encode())
                written, n = 0, 0
                while written < 60 * MIB:
                    chunk = "".join(fmt.format(k) for k in range(n, n + 10000)).encode()
                    n += 10000
                    f.write(chunk)
                    written += len(chunk)
                f.write(tail.encode())
        z.writestr("word/document.xml", doc)


def python_docx(out):
    import docx
    from docx.enum.text import WD_ALIGN_PARAGRAPH

    d = docx.Document()
    d.add_heading("Informe pericial", level=0)
    d.add_heading("Antecedentes", level=1)
    p = d.add_paragraph("Texto ")
    p.add_run("en negrita").bold = True
    p.add_run(" y ")
    p.add_run("cursiva").italic = True
    d.add_heading("Detalle", level=2)
    # The list styles number through their style; the paragraphs carry the numbering themselves,
    # as Word writes them.
    for text, style, level in [("primero", "List Number", 0), ("segundo", "List Number", 0),
                               ("viñeta", "List Bullet", 0)]:
        item = d.add_paragraph(text, style=style)
        num_pr = d.styles[style].element.pPr.numPr
        own = item._p.get_or_add_pPr().get_or_add_numPr()
        own.get_or_add_ilvl().val = level
        own.get_or_add_numId().val = num_pr.numId.val
    c = d.add_paragraph("centrado")
    c.alignment = WD_ALIGN_PARAGRAPH.CENTER
    t = d.add_table(rows=2, cols=2)
    for r in range(2):
        for k in range(2):
            t.cell(r, k).text = f"c{r}{k}"
    d.save(out)


def python_docx_style_lists(out):
    import docx

    d = docx.Document()
    for text, style in [("primero", "List Number"), ("segundo", "List Number"), ("viñeta", "List Bullet")]:
        d.add_paragraph(text, style=style)
    d.save(out)


def main():
    cmd, out, rest = sys.argv[1], sys.argv[2], sys.argv[3:]
    if cmd == "pack":
        pack(out, rest)
    elif cmd == "bomb":
        bomb(out, rest[0])
    elif cmd == "python-docx":
        python_docx(out)
    elif cmd == "python-docx-style-lists":
        python_docx_style_lists(out)
    else:
        raise SystemExit(f"unknown command {cmd}")


if __name__ == "__main__":
    main()
