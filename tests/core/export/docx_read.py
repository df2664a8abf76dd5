"""Reads a DOCX file with python-docx and prints what the tests compare, as JSON: the section's
page size and margins, the header and footer texts, and every body paragraph with its
justification, indents, spacing and runs with their properties."""
import json
import sys

import docx
from docx.enum.text import WD_ALIGN_PARAGRAPH


def twips(length):
    return None if length is None else int(round(length.twips))


def run_info(run):
    font = run.font
    return {
        "text": run.text,
        "bold": bool(run.bold),
        "italic": bool(run.italic),
        "underline": bool(run.underline),
        "strike": bool(font.strike),
        "size": None if font.size is None else int(round(font.size.pt * 2)),
        "highlight": None if font.highlight_color is None else str(font.highlight_color).split(" ")[0],
        "colour": None if font.color is None or font.color.rgb is None else str(font.color.rgb),
    }


def para_info(p):
    fmt = p.paragraph_format
    jc = {WD_ALIGN_PARAGRAPH.JUSTIFY: "both", WD_ALIGN_PARAGRAPH.LEFT: "left", WD_ALIGN_PARAGRAPH.CENTER: "center",
          WD_ALIGN_PARAGRAPH.RIGHT: "right", None: None}.get(p.alignment, str(p.alignment))
    first = fmt.first_line_indent
    return {
        "jc": jc,
        "left": twips(fmt.left_indent),
        "hanging": None if first is None else -twips(first),
        "before": twips(fmt.space_before),
        "after": twips(fmt.space_after),
        "keep_next": bool(fmt.keep_with_next),
        "runs": [run_info(r) for r in p.runs],
    }


document = docx.Document(sys.argv[1])
section = document.sections[0]
styles = document.styles.element
defaults = styles.find(".//{http://schemas.openxmlformats.org/wordprocessingml/2006/main}rFonts")
out = {
    "page": [twips(section.page_width), twips(section.page_height)],
    "margins": [twips(section.top_margin), twips(section.right_margin), twips(section.bottom_margin),
                twips(section.left_margin), twips(section.header_distance), twips(section.footer_distance),
                twips(section.gutter)],
    "default_font": None if defaults is None else dict((k.split("}")[1], v) for k, v in defaults.attrib.items()),
    "header": [para_info(p) for p in section.header.paragraphs],
    "footer": [para_info(p) for p in section.footer.paragraphs],
    "body": [para_info(p) for p in document.paragraphs],
}
print(json.dumps(out, ensure_ascii=False, sort_keys=True))
