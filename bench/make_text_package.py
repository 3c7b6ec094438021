#!/usr/bin/env python3
"""Builds a text-heavy XPS package for the benchmark.

Hundreds of pages of glyph runs set in three embedded fonts: DejaVu Sans as a
plain TrueType part, and DejaVu Serif and a second copy of DejaVu Sans stored
obfuscated under GUID part names, as XPS producers store fonts. Each page has
a heading, some sixty lines of body text split into runs of different fonts,
sizes, colours and style simulations (some with advance widths in Indices),
and a few rule lines. Only the standard library is used; the same arguments
give the same bytes.

    make_text_package.py [--pages N] [--fonts N] [--seed S] OUT

With --fonts beyond three, the runs after the first of each line take their
font from that many parts: further obfuscated copies of the two subsets
under GUID names of their own, so that each is a font of its own to the
reader.
"""
import argparse
import random
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
FONTS = ROOT / "samples" / "src" / "fonts"

sys.path.insert(0, str(ROOT / "tools"))
from make_sample import (CONTENT_TYPES, CORE_PROPS, FIXEDREP, REQUIRED_RESOURCE, XPS_NS,  # noqa: E402
                         obfuscate, relationships, write_package)

WORDS = (
    "the of and to in is that for it as was with be by on not he this are or his from at which but have an they "
    "you were her she there been one all we their has would when if so no will can more about time page document "
    "filter stream section glyph font path canvas brush colour package part reader table record output routine "
    "host module drawing header break object index value width height origin size style bold italic text line "
    "figure curve point move close begin end measure floor peer ratio memory heap list append growth quadratic"
).split()
COLOURS = ["#FF000000", "#FF1F3A5F", "#FF7F0000", "#FF2E6B2E", "#FF444444"]
SIMULATIONS = [None, None, None, None, "BoldSimulation", "ItalicSimulation", "BoldItalicSimulation"]
# Rough advance of the subset fonts' glyphs, in ems, for Indices advances and line fitting.
ADVANCE_EM = 0.56


def escape(text: str) -> str:
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")


def sentence(rng: random.Random, chars: int) -> str:
    words = []
    length = 0
    while length < chars:
        word = rng.choice(WORDS)
        if rng.random() < 0.08:
            word = word.capitalize()
        if rng.random() < 0.06:
            word += rng.choice(",.;:")
        words.append(word)
        length += len(word) + 1
    return " ".join(words)


def glyphs(rng: random.Random, font: str, size: float, x: float, y: float, text: str, with_advances: bool) -> str:
    attrs = [
        f'Fill="{rng.choice(COLOURS)}"',
        f'FontUri="{font}"',
        f'FontRenderingEmSize="{size:g}"',
        f'OriginX="{x:.2f}"',
        f'OriginY="{y:.2f}"',
    ]
    simulation = rng.choice(SIMULATIONS)
    if simulation:
        attrs.append(f'StyleSimulations="{simulation}"')
    if with_advances:
        advance = ADVANCE_EM * 100
        attrs.append('Indices="' + ";".join(f",{advance + rng.uniform(-8, 8):.2f}" for _ in text) + '"')
    attrs.append(f'UnicodeString="{escape(text)}"')
    return "<Glyphs " + " ".join(attrs) + "/>"


def page(rng: random.Random, number: int, fonts: list) -> str:
    out = [f'<FixedPage xmlns="{XPS_NS}" Width="816" Height="1056" xml:lang="en-US">']
    out.append('<Path Stroke="#FF808080" StrokeThickness="0.75" Data="M 72,84 L 744,84"/>')
    out.append(glyphs(rng, fonts[1], 20, 72, 72, f"Chapter {number}: " + sentence(rng, 30).capitalize(), False))
    out.append('<Canvas RenderTransform="1,0,0,1,0,0">')
    y = 112.0
    while y < 1000:
        size = rng.choice([11, 12, 12, 12, 13])
        x = 72.0
        # A line of body text in two or three runs of different fonts.
        for part in range(rng.choice([2, 2, 3])):
            text = sentence(rng, rng.randint(20, 34))
            font = fonts[rng.randrange(len(fonts))] if part else fonts[0]
            out.append(glyphs(rng, font, size, x, y, text, rng.random() < 0.3))
            x += (len(text) + 1) * size * ADVANCE_EM
            if x > 700:
                break
        y += size * 1.35
    out.append("</Canvas>")
    out.append('<Path Fill="#FFEEEEEE" Stroke="#FF000000" StrokeThickness="0.5" '
               'Data="M 72,1010 L 744,1010 L 744,1030 L 72,1030 Z"/>')
    out.append(glyphs(rng, fonts[0], 10, 396, 1024, str(number), False))
    out.append("</FixedPage>")
    return "\n".join(out)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pages", type=int, default=400)
    parser.add_argument("--fonts", type=int, default=3, help="embedded font parts, three at least")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("out", type=Path)
    args = parser.parse_args()

    sans = (FONTS / "DejaVuSans-subset.ttf").read_bytes()
    serif = (FONTS / "DejaVuSerif-subset.ttf").read_bytes()
    serif_guid = "3F2504E0-4F89-11D3-9A0C-0305E82C3301"
    sans_guid = "B1E2C3D4-A5B6-4C7D-8E9F-0A1B2C3D4E5F"
    font_parts = {
        "Resources/Fonts/DejaVuSans.ttf": sans,
        f"Resources/Fonts/{serif_guid}.odttf": obfuscate(serif, serif_guid),
        f"Resources/Fonts/{sans_guid}.odttf": obfuscate(sans, sans_guid),
    }
    for n in range(3, max(args.fonts, 3)):
        guid = f"{0xA0000000 + n:08X}-0000-4000-8000-{n:012X}"
        font_parts[f"Resources/Fonts/{guid}.odttf"] = obfuscate(serif if n % 2 else sans, guid)
    font_uris = ["/" + name for name in font_parts]

    core = (
        '<?xml version="1.0" encoding="UTF-8"?>'
        '<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/">'
        f"<dc:title>Synthetic text benchmark, {args.pages} pages</dc:title><dc:creator>xpsfilter bench</dc:creator>"
        "</cp:coreProperties>"
    )
    sequence = (
        f'<FixedDocumentSequence xmlns="{XPS_NS}">'
        '<DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'
    )
    document = f'<FixedDocument xmlns="{XPS_NS}">' + "".join(
        f'<PageContent Source="Pages/{n}.fpage" Width="816" Height="1056"/>' for n in range(1, args.pages + 1)
    ) + "</FixedDocument>"

    parts = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", relationships((FIXEDREP, "/FixedDocumentSequence.fdseq"), (CORE_PROPS, "/docProps/core.xml"))),
        ("FixedDocumentSequence.fdseq", sequence),
        ("docProps/core.xml", core),
        ("Documents/1/FixedDocument.fdoc", document),
    ]
    page_rels = relationships(*[(REQUIRED_RESOURCE, uri) for uri in font_uris])
    rng = random.Random(args.seed)
    for n in range(1, args.pages + 1):
        parts.append((f"Documents/1/Pages/{n}.fpage", page(rng, n, font_uris)))
        parts.append((f"Documents/1/Pages/_rels/{n}.fpage.rels", page_rels))
    parts.extend(font_parts.items())

    write_package(args.out, parts)
    print(f"wrote {args.out} ({args.out.stat().st_size} bytes, {args.pages} pages, {len(font_parts)} fonts)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
