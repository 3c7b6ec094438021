#!/usr/bin/env python3
"""Builds samples/sample.xps from the sources in samples/src.

The package has one document of three pages, a plain TrueType font and an
obfuscated one (the serif face, stored under a GUID part name as XPS
producers do), core properties, and the relationships that tie them together.
Only the standard library is used, and the output is byte for byte the same on
every run (fixed timestamps, fixed order).
"""
import sys
import uuid
import zipfile
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "samples" / "src"
OUT = ROOT / "samples" / "sample.xps"

XPS_NS = "http://schemas.microsoft.com/xps/2005/06"
RELS_NS = "http://schemas.openxmlformats.org/package/2006/relationships"
FIXEDREP = XPS_NS + "/fixedrepresentation"
REQUIRED_RESOURCE = XPS_NS + "/required-resource"
CORE_PROPS = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
OBFUSCATED_GUID = "7A1C9E24-5B3D-4F60-8E12-A9C3D4B5E6F7"
PAGES = ["page1.fpage", "page2.fpage", "page3.fpage"]


CONTENT_TYPES = (
    '<?xml version="1.0" encoding="UTF-8"?>'
    '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
    '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
    '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
    '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
    '<Default Extension="odttf" ContentType="application/vnd.ms-package.obfuscated-opentype"/>'
    '<Override PartName="/docProps/core.xml" '
    'ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
    "</Types>"
)


def obfuscate(font: bytes, guid: str) -> bytes:
    """XORs the first 32 bytes with the GUID's bytes, last byte of the text first."""
    key = bytes.fromhex(guid.replace("-", ""))[::-1]
    head = bytes(b ^ key[i % 16] for i, b in enumerate(font[:32]))
    return head + font[32:]


def relationships(*rels) -> str:
    items = "".join(f'<Relationship Id="R{i}" Type="{t}" Target="{target}"/>' for i, (t, target) in enumerate(rels))
    return f'<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="{RELS_NS}">{items}</Relationships>'


def write_package(path: Path, parts) -> None:
    """A ZIP of the (name, text or bytes) parts in order, deflated, with fixed timestamps."""
    path.parent.mkdir(parents=True, exist_ok=True)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as package:
        for name, data in parts:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            package.writestr(info, data.encode("utf-8") if isinstance(data, str) else data)


def main() -> int:
    uuid.UUID(OBFUSCATED_GUID)  # the part name must hold a real GUID
    sans = (SRC / "fonts" / "DejaVuSans-subset.ttf").read_bytes()
    serif = (SRC / "fonts" / "DejaVuSerif-subset.ttf").read_bytes()
    fonts = {
        "Resources/Fonts/DejaVuSans.ttf": sans,
        f"Resources/Fonts/{OBFUSCATED_GUID}.odttf": obfuscate(serif, OBFUSCATED_GUID),
    }
    sequence = (
        f'<FixedDocumentSequence xmlns="{XPS_NS}">'
        '<DocumentReference Source="/Documents/1/FixedDocument.fdoc"/></FixedDocumentSequence>'
    )
    document = f'<FixedDocument xmlns="{XPS_NS}">' + "".join(
        f'<PageContent Source="Pages/{n}.fpage" Width="816" Height="1056"/>' for n in range(1, len(PAGES) + 1)
    ) + "</FixedDocument>"

    parts = [
        ("[Content_Types].xml", CONTENT_TYPES),
        ("_rels/.rels", relationships((FIXEDREP, "/FixedDocumentSequence.fdseq"), (CORE_PROPS, "/docProps/core.xml"))),
        ("FixedDocumentSequence.fdseq", sequence),
        ("docProps/core.xml", (SRC / "core.xml").read_text(encoding="utf-8")),
        ("Documents/1/FixedDocument.fdoc", document),
    ]
    for n, name in enumerate(PAGES, start=1):
        parts.append((f"Documents/1/Pages/{n}.fpage", (SRC / name).read_text(encoding="utf-8")))
        parts.append((f"Documents/1/Pages/_rels/{n}.fpage.rels",
                      relationships(*[(REQUIRED_RESOURCE, "/" + f) for f in fonts])))
    parts.extend(fonts.items())

    write_package(OUT, parts)
    print(f"wrote {OUT.relative_to(ROOT)} ({OUT.stat().st_size} bytes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
