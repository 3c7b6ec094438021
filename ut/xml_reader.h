// The XML reader's own records, shared by its source files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "host/ut.h"
#include "xml_input.h"

namespace ut {

constexpr uint64_t kStateMagic = 0x5554584D4C524452ull;  // "UTXMLRDR"
constexpr size_t kMaxMaps = 16;
constexpr size_t kUriArena = 4096;
constexpr uint32_t kMaxDepth = 100000;
constexpr uint32_t kMaxAttributes = 256;
constexpr uint32_t kMaxNameLength = 1024;
constexpr uint32_t kMaxBindings = 256;  // namespace declarations in scope at once
constexpr size_t kMaxDirectives = 256;   // ProcessContent names in scope at once

constexpr const char kXmlUri[] = "http://www.w3.org/XML/1998/namespace";
constexpr const char kXmlnsUri[] = "http://www.w3.org/2000/xmlns/";
constexpr const char kMcUri[] = "http://schemas.openxmlformats.org/markup-compatibility/2006";

struct Span {
    const char* p = nullptr;
    uint32_t n = 0;
    bool Is(const char* text, size_t len) const { return n == len && (len == 0 || std::memcmp(p, text, len) == 0); }
    template <size_t N>
    bool Is(const char (&text)[N]) const { return Is(text, N - 1); }
    bool operator==(const Span& o) const { return n == o.n && (n == 0 || std::memcmp(p, o.p, n) == 0); }
};

enum NsKind : uint8_t { kNsOther, kNsMc, kNsXml };

struct Binding {
    Span prefix;   // empty for the default namespace
    Span uri;      // empty: no namespace (xmlns="")
    int32_t map;   // registered tag map, or -1
    NsKind kind;
};

constexpr size_t kLookupNameMax = 31;

struct TagMapSlot {
    const char* uri;
    uint32_t uriLength;
    uint32_t elementNamespaceId;
    uint32_t attributeNamespaceId;
    const UTXMLTAGMAP* map;
    uint16_t count;
    // The last two names looked up and their ids, the latest first: runs of
    // one element, or of two in turn (a Canvas round each Glyphs), are common.
    struct Recent {
        uint8_t length;  // 0: none
        char name[kLookupNameMax];
        uint32_t id;
    } recent[2];
};

enum AttrKind : uint8_t { kAttrPlain, kAttrDeclaration, kAttrMc, kAttrIgnored };

struct Attribute {
    Span prefix;
    Span local;
    Span value;          // raw, between the quotes
    uint32_t namespaceId = 0;
    int32_t binding = -1;  // the prefix's binding, -1 for none
    AttrKind kind = kAttrPlain;
    uint8_t convert;     // kConvertName, kConvertValue: not ASCII as it stands in the tag; kConverted once done
    uint32_t nameAt;     // once converted: offset of the name in the text area
    uint32_t valueAt;
    uint32_t valueUnits; // units of the value in UTF-16, the zero included
};
enum : uint8_t { kConvertName = 1, kConvertValue = 2, kConverted = 4 };

// How an open element takes part in what the caller sees.
enum Role : uint8_t {
    kDelivered,    // its start tag was handed out; its end tag will be
    kTransparent,  // not handed out, its children are (mc elements, processed content)
    kSkipped,      // neither it nor anything inside it is handed out
};

struct OpenElement {
    Span qname;
    uint32_t match;
    uint32_t tagId;
    uint32_t namespaceId;
    uint32_t bindingBase;   // the scoped lists' sizes before it, when scoped
    uint32_t ignorableBase;
    uint32_t processBase;
    int32_t defaultBinding;
    Role role;
    bool alternateContent;  // an mc:AlternateContent
    bool branchTaken;       // AlternateContent: a Choice or the Fallback has been chosen
    bool fallbackSeen;
    bool choiceSeen;
    bool scoped;            // it may add bindings or compatibility directives
};

struct ProcessContent {
    Span uri;
    Span local;  // "*" for every element of the namespace
};

enum Phase : uint8_t { kProlog, kContent, kEpilog, kFinished };

// A start tag remembered as the shape of those after it: one that the
// general path read and handed out with nothing unusual about it (an
// unprefixed element of a mapped namespace, unprefixed or xml: attributes
// with ASCII names, no declarations, handed out by the plain rule), and
// what that path worked out from it. A later tag of the same element name
// and attribute names in the same order, each written the same from the
// name through its opening quote, with plain values, is the same tag with
// other values (and other white space) where the default namespace in
// scope is the same one and nothing hides it or chooses its role
// otherwise. The pieces point into the input, which stays in memory.
constexpr uint32_t kShapeAttributes = 16;

struct Shape {
    const char* tag = nullptr;  // the remembered tag's '<'; null: none
    Span uri;                   // the default namespace it was read in
    uint32_t count = 0;         // attributes
    uint32_t nameLength = 0;    // the element's
    uint16_t headKeep = 0;      // KeepMask of the '<', the name and the byte after it
    uint32_t tagId = 0;
    uint32_t namespaceId = 0;
    uint32_t parentMatch = 0;   // the open element it was last found good under, 0: none
    struct Piece {
        const char* p;      // from the closing quote before (or the '<') through the value's opening quote
        uint32_t n;
        uint32_t nameAt;    // the attribute's name within the piece
        uint16_t nameLength;    // the local name's
        uint16_t prefixLength;  // 0, or 3 for xml:
        uint16_t localAt;       // the local name within the name: 0, or after the prefix's ':'
        uint16_t keep;      // a bit for each of the piece's first sixteen bytes
    } pieces[kShapeAttributes];
    Span tail;              // from the last closing quote through '>'
    uint16_t tailKeep;
};

struct Reader {
    XmlInput input;
    const char* cursor = nullptr;
    Phase phase = kProlog;
    int16_t sticky = 0;        // an error once met is given again
    bool pendingEnd = false;   // the top element was empty: its end comes next
    uint32_t serial = 0;
    uint32_t skipDepth = 0;    // elements open at or above this depth (1-based) are hidden; 0: none

    TagMapSlot maps[kMaxMaps];
    size_t mapCount = 0;
    char uriArena[kUriArena];
    size_t uriUsed = 0;

    std::vector<OpenElement> stack;
    std::vector<Binding> bindings;
    std::vector<Span> ignorable;  // namespace URIs declared ignorable, in scope
    std::vector<Span> ownIgnorable;  // those the element being read declares itself
    std::vector<ProcessContent> processContent;
    std::deque<std::string> decodedUris;  // namespace names written with references

    // Attributes of the tag being parsed by the general path, and of the
    // last start tag it handed out.
    std::vector<Attribute> scratch;
    std::vector<Attribute> current;
    // Those of tags read as a shape, in turn: the one not handed out last
    // is written, so that the attributes handed out stay as they are until
    // a tag is handed out again. Their namespaceId, binding and kind keep
    // the values they are made with (a shape's attributes are plain, and
    // unprefixed or xml:), which the shape's reading then need not write.
    Attribute shaped[2][kShapeAttributes];
    uint32_t shapedNext = 0;  // the one to write next
    // The attributes of the last start tag handed out (in current or
    // shaped), the next to hand out, and their end.
    Attribute* currentBegin = nullptr;
    Attribute* nextAttribute = nullptr;
    Attribute* currentEnd = nullptr;
    // Whether an attribute of the tag being parsed declares a namespace, and
    // whether one has a prefix to bind (one other than xml and xmlns).
    bool scratchDeclares = false;
    bool scratchPrefixed = false;
    // Text area units the tag's names and values may need.
    size_t scratchText = 0;

    // Two shapes: runs of one element or of two in turn (a Canvas round
    // each Glyphs). shapeSlot: the one the next tag is to be remembered in.
    Shape shapes[2];
    uint32_t shapeSlot = 0;

    std::unique_ptr<char16_t[]> text;  // converted names and values of the current tag
    size_t textCapacity = 0;
    size_t textUsed = 0;
    // The widened stretch of the current tag: the input at widenedFrom is
    // the text area's first unit. The tag's unprefixed attributes take
    // their element's namespace id, unprefixedNamespace.
    const char* widenedFrom = nullptr;
    uint32_t unprefixedNamespace = 0;
};

// ---- characters ----

enum : uint8_t { kNameStart = 1, kNameChar = 2, kSpace = 4, kColon = 8, kWide = 16 };

struct CharTable {
    uint8_t c[256];
    constexpr CharTable() : c() {
        for (int i = 0; i < 256; ++i) {
            uint8_t v = 0;
            bool start = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i == '_' || i == ':' || i >= 0x80;
            if (start) v |= kNameStart | kNameChar;
            if ((i >= '0' && i <= '9') || i == '-' || i == '.') v |= kNameChar;
            if (i == ' ' || i == '\t' || i == '\r' || i == '\n') v |= kSpace;
            if (i == ':') v |= kColon;
            if (i >= 0x80) v |= kWide;
            c[i] = v;
        }
    }
};
constexpr CharTable kChars;

inline uint8_t Class(char c) { return kChars.c[static_cast<uint8_t>(c)]; }
inline bool IsSpace(char c) { return Class(c) & kSpace; }

// ---- shared operations ----

// The registered map serving a namespace, or -1.
int32_t FindMap(const Reader& r, Span uri);
// The binding of a prefix among the first from bindings, or -1.
int32_t FindBinding(const Reader& r, Span prefix, uint32_t from);
// A namespace with a tag map, or the compatibility namespace itself.
inline bool Understood(const Binding& b) { return b.kind == kNsMc || b.map >= 0; }
// Splits a qualified name; false when it is not namespace-well-formed.
bool SplitName(Span qname, Span* prefix, Span* local);
const char* SkipSpace(const char* p, const char* end);

// Text (xml_text.cpp).
const char* CheckReference(const char* p, const char* end);
bool ReferencesValid(const char* p, const char* end);
std::string DecodeValue(Span v);
size_t ToUtf16(Span s, const char* readable, char16_t* out, bool normalise);

// Markup compatibility (xml_compat.cpp).
bool IsIgnorable(const Reader& r, Span uri);
int16_t ApplyMcAttributes(Reader& r, const std::vector<Attribute>& attrs);
int16_t ChooseRole(Reader& r, OpenElement& e, OpenElement* parent, const Binding* ns, int32_t map, Span local);

}  // namespace ut
