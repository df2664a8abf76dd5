#!/usr/bin/env python3
"""Reads a research page with an independent HTML5 parser (html5lib) and prints every script
element, event-handler attribute and javascript: address it finds, one a line; nothing when the
page is clean."""
import sys

import html5lib


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        tree = html5lib.parse(f.read(), treebuilder="etree", namespaceHTMLElements=False)
    for element in tree.iter():
        if not isinstance(element.tag, str):
            continue
        tag = element.tag.rsplit("}", 1)[-1].lower()
        if tag == "script":
            print("script element")
        for name, value in element.attrib.items():
            local = name.rsplit("}", 1)[-1].lower() if isinstance(name, str) else str(name)
            if local.startswith("on"):
                print(f"{tag} {local}")
            if "javascript:" in "".join(value.split()).lower():
                print(f"{tag} {local}={value}")


main()
