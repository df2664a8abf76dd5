#!/usr/bin/env python3
"""Runs a hostile corpus through the sanitiser's configurations and reads every output with an
independent HTML5 parser (html5lib), as the page would insert it into an element: no script
element, no event-handler attribute, no javascript:, vbscript: or data: address may appear, and
each configuration keeps only its own elements."""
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
WRAPPERS = ["{}", "<p>{}</p>", "<table><tr><td>{}</td></tr></table>", "<svg>{}</svg>", "<math>{}</math>",
            "<noscript>{}</noscript>", "<a href=\"/opinion/5/\">{}</a>", "<pre>\n{}</pre>", "<b><i>{}</b></i>",
            "<select>{}</select>", "<template>{}</template>", "<textarea>{}</textarea>", "<title>{}</title>"]

OPINION = {"p", "br", "div", "span", "blockquote", "pre", "h1", "h2", "h3", "h4", "h5", "h6", "em", "i", "strong",
           "b", "u", "sup", "sub", "small", "ol", "ul", "li", "table", "thead", "tbody", "tr", "td", "th", "a",
           "center", "hr", "mark"}
BAD_SCHEME = re.compile(r"^(javascript|vbscript|data):")


def corpus():
    texts = list(PAYLOADS)
    for wrapper, payload in itertools.product(WRAPPERS, PAYLOADS):
        texts.append(wrapper.replace("{}", payload))
    for a, b in itertools.product(PAYLOADS[:20], PAYLOADS[20:40]):
        texts.append(a + b)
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


def main():
    tool = sys.argv[1]
    texts = corpus()
    run = subprocess.run([tool], input=json.dumps(texts).encode(), capture_output=True, check=True)
    outputs = json.loads(run.stdout)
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
    print(f"{len(texts)} texts, 4 configurations, {failures} problems")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
