#!/usr/bin/env python3
"""Writes raw seed inputs for every fuzz target into OUT/<target>/.

Sources: samples/sample.xps, the XPS corpus (../shared/corpus, or
$XPS_CORPUS_DIR) when it is there, and small packages made here like the
tests' fixtures (paths, glyphs, fonts, properties, OpenXPS). fuzz/run.sh
merges them into fuzz/corpus/<target>/ with the fuzzers' -merge=1, which
keeps only the inputs that add coverage.

    fuzz/make_seeds.py OUT
"""
import hashlib
import io
import os
import re
import sys
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.environ.get("XPS_CORPUS_DIR", os.path.join(ROOT, "..", "shared", "corpus"))

XPS_NS = "http://schemas.microsoft.com/xps/2005/06"
OXPS_NS = "http://schemas.openxps.org/oxps/v1.0"
REL_FIXED = "http://schemas.microsoft.com/xps/2005/06/fixedrepresentation"
REL_OXPS_FIXED = "http://schemas.openxps.org/oxps/v1.0/fixedrepresentation"
REL_CORE = "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties"
IMAGE_EXT = (".jpg", ".jpeg", ".png", ".tif", ".tiff", ".wdp", ".bmp", ".gif", ".jxr")
XML_EXT = (".fpage", ".fdoc", ".fdseq", ".rels", ".xml", ".dict")
FONT_EXT = (".odttf", ".ttf", ".otf")
GUID = "0123ABCD-4567-89EF-0123-456789ABCDEF"

MAX_PACKAGE = 48 * 1024
MAX_XML = 24 * 1024
MAX_FONT = 64 * 1024
MAX_TEXT = 4096
TEXTS_PER_PAGE = 3


class Seeds:
    def __init__(self, out):
        self.out = out
        self.seen = set()

    def add(self, target, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        digest = hashlib.sha1(data).hexdigest()
        if (target, digest) in self.seen:
            return
        self.seen.add((target, digest))
        folder = os.path.join(self.out, target)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, digest), "wb") as f:
            f.write(data)


def control(pause=0, replays=0, mid=False, stop=0, twice=False, small_buffer=False, seed=0, fidelity=0):
    b4 = (replays & 7) | (8 if mid else 0) | ((stop & 15) << 4)
    b6 = (fidelity & 7) << 2
    b7 = (1 if twice else 0) | (2 if small_buffer else 0) | ((seed & 63) << 2)
    return pause.to_bytes(4, "little") + bytes([b4, 0, b6, b7])


def zip_bytes(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        for name, data, deflate in entries:
            z.writestr(zipfile.ZipInfo(name, (2020, 1, 1, 0, 0, 0)), data,
                       zipfile.ZIP_DEFLATED if deflate else zipfile.ZIP_STORED)
    return buffer.getvalue()


def decode_xml(data):
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        return data.decode("utf-16", "replace")
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    return data.decode("utf-8", "replace")


def deobfuscate(name, data):
    guid = re.sub("[^0-9A-Fa-f]", "", os.path.splitext(os.path.basename(name))[0])
    if len(guid) != 32:
        return data
    key = bytes.fromhex(guid)
    head = bytes(data[i] ^ key[15 - i % 16] for i in range(min(32, len(data))))
    return head + data[32:]


def true_type(family, tables=8):
    """A small TrueType file: directory, stand-in tables and a naming table."""
    def u16(v):
        return v.to_bytes(2, "big")

    def u32(v):
        return v.to_bytes(4, "big")
    name_utf16 = family.encode("utf-16-be")
    records = [(3, 1, 0x409, 1, name_utf16), (1, 0, 0, 1, family.encode("latin-1"))]
    storage = b""
    record_bytes = b""
    for platform, encoding, language, name_id, text in records:
        record_bytes += u16(platform) + u16(encoding) + u16(language) + u16(name_id) + u16(len(text)) + u16(len(storage))
        storage += text
    naming = u16(0) + u16(len(records)) + u16(6 + 12 * len(records)) + record_bytes + storage
    fillers = ["OS/2", "cmap", "glyf", "head", "hhea", "hmtx", "loca", "maxp", "post", "prep"]
    directory_end = 12 + 16 * tables
    font = u32(0x00010000) + u16(tables) + u16(0) + u16(0) + u16(0)
    for t in range(tables):
        if t == tables - 1:
            font += b"name" + u32(0) + u32(directory_end + 4 * tables) + u32(len(naming))
        else:
            font += fillers[t % len(fillers)].encode() + u32(0) + u32(directory_end + 4 * t) + u32(4)
    return font + b"\0" * (4 * tables) + naming


def obfuscate(data, guid=GUID):
    key = bytes.fromhex(guid.replace("-", ""))
    return bytes(data[i] ^ key[15 - i % 16] for i in range(min(32, len(data)))) + data[32:]


def fixed_page(content, ns=XPS_NS, width=816, height=1056):
    return '<FixedPage xmlns="%s" Width="%s" Height="%s" xml:lang="en-US">%s</FixedPage>' % (ns, width, height, content)


def package(documents, extra=(), ns=XPS_NS, rel=REL_FIXED, core=None):
    types = ('<?xml version="1.0" encoding="utf-8"?>'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
             '<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>'
             '<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>'
             '<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>'
             '<Default Extension="ttf" ContentType="application/vnd.ms-opentype"/>'
             '<Default Extension="odttf" ContentType="application/vnd.ms-package.obfuscated-opentype"/>'
             '<Default Extension="xml" ContentType="application/vnd.openxmlformats-package.core-properties+xml"/>'
             '</Types>')
    rels = ('<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
            '<Relationship Id="R1" Type="%s" Target="/FixedDocumentSequence.fdseq"/>' % rel)
    if core is not None:
        rels += '<Relationship Id="R2" Type="%s" Target="/docProps/core.xml"/>' % REL_CORE
    rels += "</Relationships>"
    entries = [("[Content_Types].xml", types, True), ("_rels/.rels", rels, True)]
    sequence = '<FixedDocumentSequence xmlns="%s">' % ns
    for d, pages in enumerate(documents, 1):
        sequence += '<DocumentReference Source="/Documents/%d/FixedDocument.fdoc"/>' % d
        doc = '<FixedDocument xmlns="%s">' % ns
        for p, page in enumerate(pages, 1):
            doc += '<PageContent Source="Pages/%d.fpage" Width="816" Height="1056"/>' % p
            entries.append(("Documents/%d/Pages/%d.fpage" % (d, p), page, True))
        doc += "</FixedDocument>"
        entries.append(("Documents/%d/FixedDocument.fdoc" % d, doc, True))
    sequence += "</FixedDocumentSequence>"
    entries.append(("FixedDocumentSequence.fdseq", sequence, True))
    if core is not None:
        entries.append(("docProps/core.xml", core, True))
    entries.extend(extra)
    return zip_bytes(entries)


CORE = ('<cp:coreProperties xmlns:cp="http://schemas.openxmlformats.org/package/2006/metadata/core-properties" '
        'xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:dcterms="http://purl.org/dc/terms/">'
        '<dc:title>Title &amp; more</dc:title><dc:creator>Someone</dc:creator><cp:keywords>a b</cp:keywords>'
        '<cp:revision>3</cp:revision></cp:coreProperties>')

PATH_TEXTS = [
    "M 0,0 L 100,0 L 100,100 Z", "M 10,10 L 20,20 30,10", "M 10,10 l 5,5 5,-5", "M 10,10 C 20,0 30,0 40,10",
    "M 0,0 C 0,10 10,10 10,0 S 20,-10 20,0", "M 0,0 Q 10,10 20,0", "S 10,10 20,0", "M 5,5 H 50 V 60 h -10 Z",
    "M 10,10 L 20,20 -5,5", "M 0,0 C 1,1 -2,2 3,3 L 9,9", "M10,10L20,20", "M 1.9,-1.9 m 0.5,0.5",
    "M 0,0 A 10,10 0 0 1 20,20 L 30,30", "M 0,0 L 10,0 Z M 5,5 L 6,6", "M 0,0 L 10,0 M 5,5 L 6,6",
    "F1 M 10,10 L 20,20 Z", "   ", "M 1e3,2E-2 l .5,-.5 a 5 5 30 1 0 10 10 z", "M 0 0 q 1 2 3 4 t 5 6",
    "F0 M 3.5,4.25 V 9 v -2 H 1 h 2 c 1 2 3 4 5 6 s 1 2 3 4 A 1 2 3 1 1 5 5 Z z",
]

GLYPH_TEXTS = ["Hello, world", "{}{literal}", "a&amp;b&lt;&gt;&quot;&apos;", "&#65;&#x42;&#x1F600;x", "&#;&#x;&",
               "caf\u00e9 \u4e2d\u6587", "1;2;3", "(1:2)3,4.5,6;;7,,;(2)8", "65,120;66;67,,1,2", ",;;,"]


def fixture_packages():
    sans = true_type("Fixture Sans")
    serif = true_type("Fixture Serif", tables=12)
    fonts = [("Resources/sans.ttf", sans, False), ("Resources/%s.odttf" % GUID, obfuscate(serif), False)]
    paths = "".join('<Path Data="%s" Fill="#FF0000" Stroke="sc#1,0.5,0.25,0"/>' % t for t in PATH_TEXTS[:8])
    geometry = ('<Path Fill="#80102030"><Path.Data><PathGeometry FillRule="NonZero">'
                '<PathFigure StartPoint="0,0"><PolyLineSegment Points="1,1 2,2"/></PathFigure>'
                '</PathGeometry></Path.Data><Path.Stroke><SolidColorBrush Color="#123456"/></Path.Stroke></Path>'
                '<Path Data="M 1,1 L 2,2"><Path.Fill><SolidColorBrush Color="sc#0.5,0.5,0.5"/></Path.Fill></Path>')
    glyphs = ('<Glyphs FontUri="/Resources/sans.ttf" FontRenderingEmSize="12.5" OriginX="10" OriginY="20" '
              'UnicodeString="Hello &amp; bye" Fill="#FF00FF00" StyleSimulations="BoldItalicSimulation"/>'
              '<Glyphs FontUri="../../../Resources/%s.odttf" FontRenderingEmSize="9" OriginX="1" OriginY="2" '
              'Indices="43;72;79,50;79;82" StyleSimulations="ItalicSimulation">'
              '<Glyphs.Fill><SolidColorBrush Color="#0000FF"/></Glyphs.Fill></Glyphs>' % GUID)
    canvas = '<Canvas Name="c1"><Canvas RenderTransform="1,0,0,1,5,5">%s</Canvas></Canvas>' % paths
    compat = ('<mc:AlternateContent xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006">'
              '<mc:Choice Requires="x"><Path Data="M 0,0 L 1,1"/></mc:Choice>'
              '<mc:Fallback><Path Data="M 2,2 L 3,3"/></mc:Fallback></mc:AlternateContent>')
    yield package([[fixed_page(paths), fixed_page(glyphs)]], fonts, core=CORE)
    yield package([[fixed_page(canvas + geometry)], [fixed_page(glyphs + compat)]], fonts)
    yield package([[fixed_page(paths, ns=OXPS_NS)]], ns=OXPS_NS, rel=REL_OXPS_FIXED)
    yield package([[fixed_page("")], [fixed_page("<Glyphs UnicodeString=\"x\"/>")]])


def read_package(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
        z = zipfile.ZipFile(io.BytesIO(data))
        return data, [(i.filename, z.read(i)) for i in z.infolist() if not i.is_dir()]
    except Exception:
        return None, []


def small_package(parts):
    """The package without its images and thumbnails, or None when still too large."""
    kept = [(n, d, True) for n, d in parts if not n.lower().endswith(IMAGE_EXT)]
    data = zip_bytes(kept)
    return data if len(data) <= MAX_PACKAGE else None


def add_parts(seeds, parts):
    for name, data in parts:
        lower = name.lower()
        if lower.endswith(XML_EXT) or lower.endswith("[content_types].xml"):
            if len(data) <= MAX_XML:
                seeds.add("xml", data)
                if lower.endswith(".fpage"):
                    seeds.add("page", data)
            if lower.endswith(".fpage"):
                text = decode_xml(data)
                # A few texts of each page: most pages repeat one producer's forms.
                for target, pattern in (("path_data", r'\b(?:Data|Figures)="([^"]*)"'),
                                        ("glyph_text", r'\b(?:UnicodeString|Indices)="([^"]*)"')):
                    values = [v for v in re.findall(pattern, text) if len(v) <= MAX_TEXT]
                    for value in values[:TEXTS_PER_PAGE] + values[TEXTS_PER_PAGE:][::max(1, len(values) // 4)]:
                        seeds.add(target, value)
        elif lower.endswith(FONT_EXT) and len(data) <= MAX_FONT:
            seeds.add("font", deobfuscate(name, data) if lower.endswith(".odttf") else data)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    seeds = Seeds(sys.argv[1])

    sources = [os.path.join(ROOT, "samples", "sample.xps")]
    if os.path.isdir(CORPUS):
        for folder in ("", "conformance", "notxps"):
            directory = os.path.join(CORPUS, folder)
            if os.path.isdir(directory):
                sources += sorted(os.path.join(directory, f) for f in os.listdir(directory)
                                  if f.endswith((".xps", ".oxps")))
    for path in sources:
        data, parts = read_package(path)
        if data is None:
            with open(path, "rb") as f:
                head = f.read(MAX_PACKAGE)
            seeds.add("package", control() + head)
            continue
        whole = data if len(data) <= MAX_PACKAGE else small_package(parts)
        if whole is not None:
            seeds.add("package", control() + whole)
            seeds.add("package", control(fidelity=7) + whole)
        add_parts(seeds, parts)

    for number, fixture in enumerate(fixture_packages()):
        seeds.add("package", control() + fixture)
        seeds.add("package", control(pause=0xFFFFFFFF, replays=3, mid=True, seed=number) + fixture)
        seeds.add("package", control(pause=0x55555555, stop=1, twice=True, small_buffer=True) + fixture)
        with zipfile.ZipFile(io.BytesIO(fixture)) as z:
            add_parts(seeds, [(i.filename, z.read(i)) for i in z.infolist()])

    for directory in (os.path.join(ROOT, "samples", "src"),):
        for f in sorted(os.listdir(directory)):
            if f.endswith(".fpage"):
                with open(os.path.join(directory, f), "rb") as handle:
                    seeds.add("page", handle.read())
    for text in PATH_TEXTS:
        seeds.add("path_data", text)
    for text in GLYPH_TEXTS:
        seeds.add("glyph_text", text)
    seeds.add("font", true_type("Seed Sans"))
    seeds.add("font", true_type("Seed Serif", tables=20))
    for target in sorted({t for t, _ in seeds.seen}):
        print(target, len([1 for t, _ in seeds.seen if t == target]))


if __name__ == "__main__":
    main()
