#!/usr/bin/env python3
"""Builds an XPS package of one page holding many small paths.

The page is a grid of N filled squares, each a Path element of its own, so
the page's object list grows by N appends. Timing a stream over pages of
20,000 and of 200,000 objects shows whether that growth is linear. Only the
standard library is used; the same arguments give the same bytes.

    make_many_objects.py [--objects N] OUT
"""
import argparse
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tools"))
from make_sample import FIXEDREP, RELS_NS, XPS_NS, write_package  # noqa: E402

COLUMNS = 400


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--objects", type=int, default=200000)
    parser.add_argument("out", type=Path)
    args = parser.parse_args()

    rows = (args.objects + COLUMNS - 1) // COLUMNS
    width, height = COLUMNS * 2 + 16, rows * 2 + 16
    paths = []
    for i in range(args.objects):
        x, y = 8 + (i % COLUMNS) * 2, 8 + (i // COLUMNS) * 2
        fill = "#FF000000" if (i // COLUMNS + i) % 2 else "#FF3060A0"
        paths.append(f'<Path Fill="{fill}" Data="M {x},{y} L {x + 1.5},{y} L {x + 1.5},{y + 1.5} L {x},{y + 1.5} Z"/>')
    fixed_page = f'<FixedPage xmlns="{XPS_NS}" Width="{width}" Height="{height}">\n' + "\n".join(paths) + "\n</FixedPage>"

    parts = [
        ("[Content_Types].xml",
         '<?xml version="1.0" encoding="UTF-8"?>'
         '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
         '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
         '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
         '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
         '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
         "</Types>"),
        ("_rels/.rels",
         f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">'
         f'<Relationship Id="R0" Type="{FIXEDREP}" Target="/FixedDocumentSequence.fdseq"/></Relationships>'),
        ("FixedDocumentSequence.fdseq",
         f'<FixedDocumentSequence xmlns="{XPS_NS}">'
         '<DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'),
        ("Documents/1/FixedDocument.fdoc",
         f'<FixedDocument xmlns="{XPS_NS}"><PageContent Source="Pages/1.fpage"/></FixedDocument>'),
        ("Documents/1/Pages/1.fpage", fixed_page),
    ]
    write_package(args.out, parts)
    print(f"wrote {args.out} ({args.out.stat().st_size} bytes, {args.objects} objects)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
