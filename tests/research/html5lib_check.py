#!/usr/bin/env python3
"""Runs a hostile corpus through the sanitiser's configurations and reads every output with an
independent HTML5 parser (html5lib), as the page would insert it into an element: no script
element, no event-handler attribute, no javascript:, vbscript: or data: address may appear, and
each configuration keeps only its own elements. The markup outputs must also be stable: html5lib
builds the very tree that was written (read back tag by tag), and cleaning an output again gives
the same bytes."""
import html.parser
import itertools
import json
import re
import subprocess
import sys

import html5lib

PAYLOADS = [
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "<svg onload=alert(1)>",
    "<svg><script>alert(1)</script></svg>",
    "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
    "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
    "<math><mi><mglyph><svg><mtext><textarea><a title=\"</textarea><img src=x onerror=alert(1)>\">",
    "<a href=\"javascript:alert(1)\">x</a>",
    "<a href=\"&#106;avascript:alert(1)\">x</a>",
    "<a href=\"&#x6A;&#x61;&#x76;&#x61;script:alert(1)\">x</a>",
    "<a href=\"java\tscript:alert(1)\">x</a>",
    "<a href=\"java&#x0D;script:alert(1)\">x</a>",
    "<a href=\" \x01javascript:alert(1)\">x</a>",
    "<a href=\"JaVaScRiPt:alert(1)\">x</a>",
    "<a href=\"vbscript:msgbox(1)\">x</a>",
    "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
    "<img src=\"data:image/svg+xml,<svg onload=alert(1)>\">",
    "<a href=\"\x00javascript:alert(1)\">x</a>",
    "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
    "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
    "<style><img src=x onerror=alert(1)></style>",
    "<textarea></textarea><img src=x onerror=alert(1)>",
    "<!--<img src=x onerror=alert(1)>-->",
    "<!--><img src=x onerror=alert(1)>-->",
    "<![CDATA[<script>alert(1)</script>]]>",
    "<xmp><script>alert(1)</script></xmp>",
    "<title><img src=x onerror=alert(1)></title>",
    "<object data=\"javascript:alert(1)\"></object>",
    "<form action=\"javascript:alert(1)\"><button formaction=\"javascript:alert(1)\">b</button></form>",
    "<div style=\"background:url(javascript:alert(1))\">d</div>",
    "<<script>alert(1)//<</script>",
    "<scr<script>ipt>alert(1)</script>",
    "<img \"\"\"><script>alert(1)</script>\">",
    "<math href=\"javascript:alert(1)\">x</math>",
    "<table><td><noscript><style></noscript><img src=x onerror=alert(1)>",
    "<select><template><style><img src=x onerror=alert(1)>",
    "<plaintext><script>alert(1)</script>",
    "<base href=\"javascript:alert(1)//\">",
    "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
    "<details open ontoggle=alert(1)>",
    "<a href=\"/opinion/1/x/\" onmouseover=\"alert(1)\">o</a>",
    "<p id=\"x\" onclick=\"alert(1)\">p</p>",
    "<blockquote cite=\"javascript:alert(1)\">q</blockquote>",
    "<q cite=\"data:text/html,x\">q</q>",
    "<img src=`javascript:alert(1)`>",
    "<a href='javascript&colon;alert(1)'>x</a>",
    "<a href=\"javascript&#58;alert(1)\">x</a>",
    "<isindex action=javascript:alert(1) type=submit>",
    "<embed src=\"javascript:alert(1)\">",
    "<video><source onerror=\"alert(1)\"></video>",
    "<body onload=alert(1)>",
    "<frameset onload=alert(1)>",
    "<marquee onstart=alert(1)>m</marquee>",
    "<a href=\"#x\" style=\"x:expression(alert(1))\">e</a>",
    "<td colspan=\"3 onmouseover=alert(1)\">c</td>",
    "\xa0&nbsp;&lt;script&gt;alert(1)&lt;/script&gt;",
]
# Trees that dropping an element can leave and a parser does not build from their text.
UNSTABLE = [
    "<p>a<button><div>b</div></button>c</p>",
    "<p>a<object><p>b</p></object>c</p>",
    "<p>a<table><tr><td>x</td></tr></table>b</p>",
    "<table><caption>Title</caption><tr><td>x</td></tr></table>",
    "<table><tfoot><tr><td>f</td></tr></tfoot><tbody><tr><td>b</td></tr></tbody></table>",
    "<table><colgroup><col></colgroup><thead><tr><th>h</th></tr></thead><tr><td>x</td></tr></table>",
    "<h1>a<section><h2>b</h2></section></h1>",
    "<li>a<object><li>b</li></object></li>",
    "<a href=\"#x\">a<object><a href=\"#y\">b</a></object></a>",
    "<dl><dt>a<object><dd>b</dd></object></dl>",
    "<table><tr><td>a</td><form><td>b</td></form></tr></table>",
    "<form><div></form><form>x</form></div>",
    "<b>a<table><tr><td>x<b>y</td></tr></table>z</b>",
    "<a href=\"#" + "f" * 80 + "\">n</a><p id=\"" + "f" * 80 + "\">t</p>",
    "<pre>\n\nx</pre><pre><object>\ny</object></pre>",
    "<ul><li>a<ul><li>b</ul></ul><p>c<ol><li>d</ol>",
]
WRAPPERS = ["{}", "<p>{}</p>", "<table><tr><td>{}</td></tr></table>", "<svg>{}</svg>", "<math>{}</math>",
            "<noscript>{}</noscript>", "<a href=\"/opinion/5/\">{}</a>", "<pre>\n{}</pre>", "<b><i>{}</b></i>",
            "<select>{}</select>", "<template>{}</template>", "<textarea>{}</textarea>", "<title>{}</title>"]

OPINION = {"p", "br", "div", "span", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6", "em", "i", "strong",
           "b", "u", "sup", "sub", "small", "ol", "ul", "li", "table", "thead", "tbody", "tr", "td", "th", "a",
           "center", "hr", "mark"}
BAD_SCHEME = re.compile(r"^(javascript|vbscript|data):")


def corpus():
    texts = list(PAYLOADS) + UNSTABLE
    for wrapper, payload in itertools.product(WRAPPERS, PAYLOADS):
        texts.append(wrapper.replace("{}", payload))
    for a, b in itertools.product(PAYLOADS[:20], PAYLOADS[20:40]):
        texts.append(a + b)
    # Past the nesting bound, the text is written again before it is parsed.
    for deep in ["<div>" * 300, "<b><i>" * 150, "<p><b id=1><p><b id=2>" * 80, "<table><td>" * 150]:
        texts.extend(deep + payload + "x" for payload in PAYLOADS)
    return texts


def scheme_text(value):
    value = value.strip("".join(chr(c) for c in range(0x21)))
    return re.sub(r"[\t\n\r]", "", value).lower()


def problems(html, allowed):
    found = []
    fragment = html5lib.parseFragment(html, container="div", treebuilder="etree", namespaceHTMLElements=True)
    for el in fragment.iter():
        if not isinstance(el.tag, str) or not el.tag.startswith("{"):
            continue  # the fragment itself, comments
        ns, _, name = el.tag.rpartition("}")
        ns = ns.lstrip("{")
        if name == "script":
            found.append("script element")
        if allowed is not None and (ns != "http://www.w3.org/1999/xhtml" or name not in allowed):
            found.append(f"element {el.tag}")
        for attr, value in el.attrib.items():
            local = attr.rpartition("}")[2].lower()
            if local.startswith("on"):
                found.append(f"event attribute {attr}")
            if BAD_SCHEME.match(scheme_text(value)):
                found.append(f"address {attr}={value!r}")
    return found


VOID = {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "source", "track", "wbr"}


class WrittenTree(html.parser.HTMLParser):
    """The tree as written: every start tag opens an element (but a void one), every end tag
    closes the innermost, with no HTML tree-building rule applied."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.root = ("#root", [], [])
        self.open = [self.root]

    def handle_starttag(self, tag, attrs):
        element = (tag, sorted((k, v or "") for k, v in attrs), [])
        self.open[-1][2].append(element)
        if tag not in VOID:
            self.open.append(element)

    def handle_startendtag(self, tag, attrs):
        self.open[-1][2].append((tag, sorted((k, v or "") for k, v in attrs), []))

    def handle_endtag(self, tag):
        if len(self.open) > 1 and self.open[-1][0] == tag:
            self.open.pop()
        else:
            self.open[-1][2].append(("#unmatched-end", [("tag", tag)], []))

    def handle_data(self, data):
        children = self.open[-1][2]
        if children and isinstance(children[-1], str):
            children[-1] += data
        else:
            children.append(data)


def written_tree(markup):
    parser = WrittenTree()
    parser.feed(markup)
    parser.close()
    if len(parser.open) > 1:
        return ("#unclosed", [], [parser.root])
    return parser.root


def parsed_tree(markup):
    """html5lib's tree, as the page builds it when the markup is put into an element."""
    fragment = html5lib.parseFragment(markup, container="div", treebuilder="etree", namespaceHTMLElements=False)

    def children(el):
        out = []
        if el.text:
            out.append(el.text)
        for child in el:
            if isinstance(child.tag, str):
                out.append((child.tag, sorted(child.attrib.items()), children(child)))
            if child.tail:
                if out and isinstance(out[-1], str):
                    out[-1] += child.tail
                else:
                    out.append(child.tail)
        return out

    return ("#root", [], children(fragment))


def pre_newline(tree):
    """The parser drops a line feed right after the start tag of pre; the writer doubles it."""
    tag, attrs, kids = tree
    kids = [k if isinstance(k, str) else pre_newline(k) for k in kids]
    if tag in ("pre", "textarea", "listing") and kids and isinstance(kids[0], str) and kids[0].startswith("\n"):
        kids[0] = kids[0][1:]
        if not kids[0]:
            kids = kids[1:]
    return (tag, attrs, kids)


def run_tool(tool, texts):
    run = subprocess.run([tool], input=json.dumps(texts).encode(), capture_output=True, check=True)
    return json.loads(run.stdout)


def main():
    sys.setrecursionlimit(20000)  # the trees are compared recursively, up to the nesting bound
    tool = sys.argv[1]
    texts = corpus()
    outputs = run_tool(tool, texts)
    allowed = {"general": None, "opinion": OPINION, "snippet": {"mark"}, "plain": set()}
    failures = 0
    for config, results in outputs.items():
        assert len(results) == len(texts), config
        for text, out in zip(texts, results):
            if config == "plain":
                # Plain text is shown as text; as markup it must still be harmless.
                out = out.replace("<", "&lt;")
            for p in problems(out, allowed[config]):
                failures += 1
                print(f"[{config}] {p}\n  in:  {text!r}\n  out: {out!r}")
    markup = ["general", "opinion", "snippet"]
    again = run_tool(tool, [out for config in markup for out in outputs[config]])
    for i, config in enumerate(markup):
        cleaned_again = again[config][i * len(texts):(i + 1) * len(texts)]
        for text, out, twice in zip(texts, outputs[config], cleaned_again):
            if twice != out:
                failures += 1
                print(f"[{config}] cleaning again changes the output\n  in:  {text!r}\n  out: {out!r}\n  2nd: {twice!r}")
            if pre_newline(written_tree(out)) != parsed_tree(out):
                failures += 1
                print(f"[{config}] the parser builds another tree than was written\n  in:  {text!r}\n  out: {out!r}")
    print(f"{len(texts)} texts, 4 configurations, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
