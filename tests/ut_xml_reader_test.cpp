// The XML reader: tags, namespaces, attributes, encodings and malformed input.
#include <gtest/gtest.h>

#include <zip.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/ut.h"
#include "support/files.h"

namespace {

using xpstest::CorpusDir;

// An I/O object over a string; with memory set it answers IOQUERY_MEMORY,
// otherwise its bytes come through Read in small pieces.
struct StringIo {
    // Has to stay the first member: Self turns the address of this field back into the whole
    // StringIo.
    IOFILE io;
    std::string data;
    // Next byte for IoRead, moved by IoSeek and reported by IoTell. It may equal data.size() but
    // not pass it, which keeps the pointer sum in IoRead within the string. MakeIo does not reset
    // it.
    size_t position = 0;
    // False makes IoQuery answer IOERR_UNKNOWN, which leaves the reader only Read to get at the
    // bytes.
    bool memory = true;
    // Counts calls of IoRead, also the one that reports the end.
    // ReadsThroughReadWhenTheBytesAreNotInMemory uses it to prove that Read was taken.
    int reads = 0;
};

// Works only for handles that are the address of a StringIo's io field, as in the &io.io given to
// UTXMLInit.
StringIo* Self(HIOFILE io) { return reinterpret_cast<StringIo*>(io); }

// Nothing to release, as the test owns the StringIo. That lets StateHandling initialise a second
// time over the same object.
IOERR IoClose(HIOFILE) { return IOERR_OK; }
// Gives at most 7 bytes a call, so tags, names and multi-byte characters get split between calls.
// A short count is not the end: 10 bytes come as 7, then 3, and the third call gives 0 with
// IOERR_EOF.
IOERR IoRead(HIOFILE io, uint8_t* out, uint32_t count, uint32_t* got) {
    StringIo* s = Self(io);
    ++s->reads;
    size_t left = s->data.size() - s->position;
    // The smallest of what is left, what the caller has room for and 7. At the end of the data
    // this is 0, and the copy below then moves nothing.
    size_t n = std::min<size_t>({left, count, 7});
    std::memcpy(out, s->data.data() + s->position, n);
    s->position += n;
    *got = static_cast<uint32_t>(n);
    return n ? IOERR_OK : IOERR_EOF;
}
IOERR IoWrite(HIOFILE, const uint8_t*, uint32_t, uint32_t*) { return IOERR_BADPARAM; }
// Only absolute positions are accepted. A position equal to the size is valid and makes the next
// IoRead report the end; on a refusal the old position stays.
IOERR IoSeek(HIOFILE io, uint16_t origin, uint32_t position) {
    if (origin != IOSEEK_SET || position > Self(io)->data.size()) return IOERR_BADPARAM;
    Self(io)->position = position;
    return IOERR_OK;
}
IOERR IoTell(HIOFILE io, uint32_t* position) {
    *position = static_cast<uint32_t>(Self(io)->position);
    return IOERR_OK;
}
// Answers the memory query with a pointer into data itself, not a copy. The string must therefore
// stay unchanged and in place while a reader uses it. The answer covers the data from its first
// byte, whatever position says.
IOERR IoQuery(HIOFILE io, uint32_t selector, void* value) {
    StringIo* s = Self(io);
    if (selector == IOQUERY_MEMORY && s->memory) {
        auto* m = static_cast<IOMEMORY*>(value);
        m->data = reinterpret_cast<const uint8_t*>(s->data.data());
        // A byte count, so inputs with embedded zero bytes, such as UTF-16, are passed on whole.
        m->size = s->data.size();
        return IOERR_OK;
    }
    return IOERR_UNKNOWN;
}
IOERR IoDuplicate(HIOFILE, HIOFILE*) { return IOERR_BADPARAM; }
// Shares the checks of IoSeek, so here too only IOSEEK_SET is accepted.
IOERR IoSeek64(HIOFILE io, uint16_t origin, int64_t position) {
    return IoSeek(io, origin, static_cast<uint32_t>(position));
}
IOERR IoTell64(HIOFILE io, int64_t* position) {
    *position = static_cast<int64_t>(Self(io)->position);
    return IOERR_OK;
}

// The functions fill IOFILE by position, so their order has to follow the declaration of that
// struct. Call this before UTXMLInit: the reader gets at the bytes through these functions, and
// data must already hold the document.
void MakeIo(StringIo& s, std::string data, bool memory = true) {
    s.io = IOFILE{IoClose, IoRead, IoWrite, IoSeek, IoTell, IoQuery, IoDuplicate, IoSeek64, IoTell64};
    s.data = std::move(data);
    s.memory = memory;
}

const char* const kXps = UTXML_NS_XPS_URI;

// Has to be sorted by name, since UTXMLAddTagMap refuses a map out of order (see
// RegistrationRules). "Path" comes before "Path.Data" because a shorter name sorts before its own
// extensions. The ids are the numbers before the colon in the expected walks: Canvas is 1,
// FixedPage 2, Glyphs 3, Path 4.
const UTXMLTAGMAP kPageMap[] = {
    {1, "Canvas"}, {2, "FixedPage"}, {3, "Glyphs"}, {4, "Path"}, {5, "Path.Data"},
};

// A reader over a string with the page map registered for the XPS namespace.
struct Reader {
    // Starts zeroed because the destructor hands it to UTXMLDeInit even after a failed UTXMLInit,
    // and a zeroed state is one that DeInit accepts.
    alignas(8) unsigned char state[UTXML_STATE_SIZE] = {};
    // Belongs to the Reader so that it lives as long as the state that refers to it. The
    // destructor body runs before members are destroyed, so DeInit still finds it intact.
    StringIo io;
    // Kept rather than asserted, because some tests expect UTXMLInit to fail. Walk then reports it
    // with the word INIT.
    int16_t initResult = 0;

    // With map false no namespace is registered, so elements come out as 0:0 unless the test adds
    // a map of its own.
    explicit Reader(const std::string& xml, bool memory = true, bool map = true) {
        MakeIo(io, xml, memory);
        initResult = UTXMLInit(state, &io.io);
        if (initResult == 0 && map) {
            // The first id is the one elements get, the second the one prefixed attributes get.
            // Here they are the same; AttributesCarryNamespaceIds uses 77 and 78 to tell them
            // apart.
            EXPECT_EQ(0, UTXMLAddTagMap(state, kXps, UTXML_NS_XPS, UTXML_NS_XPS, kPageMap, 5));
        }
    }
    ~Reader() { UTXMLDeInit(state); }

    int16_t Next(UTXMLTAG& tag) { return UTXMLReadNextTag(state, &tag, 0); }

    // Every tag as "<id:ns" or ">id:ns", then the final code: "END" or the number.
    std::string Walk() {
        // The prefix separates a failure of UTXMLInit from one met while reading tags: "INIT 202"
        // against plain "202".
        if (initResult) return "INIT " + std::to_string(initResult);
        std::string out;
        // The match values of the elements still open, innermost last.
        std::vector<uint32_t> open;
        // The bound turns a reader that makes no progress into "NO END" instead of a hanging test.
        // Rounds answered with UTXML_AGAIN count as well.
        for (int guard = 0; guard < 100000; ++guard) {
            UTXMLTAG tag{};
            int16_t rc = Next(tag);
            if (rc == UTXML_AGAIN) continue;
            if (rc == UTXML_END) return out + "END";
            // The tags delivered before the failure stay in front of the code, so a test can also
            // check how far the reader came.
            if (rc) return out + std::to_string(rc);
            if (tag.flags & UTXML_ENDTAG) {
                // An end tag must carry the match of the innermost open start tag. This catches
                // wrong pairing even where the ids look right, as between two elements that both
                // have id 0.
                if (open.empty() || open.back() != tag.match) return out + "MISMATCH";
                open.pop_back();
                out += ">";
            } else {
                open.push_back(tag.match);
                out += "<";
            }
            // The space after each tag lets callers take the final code as whatever follows the
            // last space.
            out += std::to_string(tag.tagId) + ":" + std::to_string(tag.namespaceId) + " ";
        }
        return out + "NO END";
    }

    std::u16string Attr(uint32_t ns, const char* name) {
        const char16_t* value = nullptr;
        uint32_t length = 0;
        int16_t rc = UTXMLGetAttribute(state, ns, name, &value, &length);
        if (rc) return u"<none>";
        EXPECT_EQ(value[length - 1], 0);
        // Built from the length and not up to the first zero, so a zero inside the value would
        // show up in the comparison.
        return std::u16string(value, length - 1);
    }

    // The start tag's attributes as "ns:name=value;".
    std::u16string Attributes() {
        std::u16string out;
        uint32_t ns = 0, length = 0;
        const char16_t *name = nullptr, *value = nullptr;
        // Starts at 1 here and at 0 in HandedOutTextsStayWholeUntilTheNextTag; the walk over the
        // attributes has to work from either.
        uint64_t spare = 1;
        // The state remembers which attribute comes next. The loop stops at the first result other
        // than 0, whatever its code.
        while (UTXMLGetNextAttribute(state, &ns, &name, &value, &spare, &length) == 0) {
            EXPECT_EQ(value[length - 1], 0);
            // Only decimal digits, so widening it character by character below gives the right
            // UTF-16 text. The name is appended without its prefix: only the id tells o:Fill from
            // Fill.
            std::string n = std::to_string(ns);
            out += std::u16string(n.begin(), n.end()) + u":" + name + u"=" + value + u";";
        }
        return out;
    }
};

// The temporary Reader lives until the end of the full expression, so its state and data last
// through the walk. The page map is registered.
std::string Walk(const std::string& xml) { return Reader(xml).Walk(); }

// Makes XPS the default namespace, so unprefixed names in the body are looked up in the page map,
// and walks of whole pages begin with "<2:1024". The extra text goes straight behind a quote and
// has to begin with a space.
std::string Page(const std::string& body, const std::string& extra = "") {
    return "<FixedPage xmlns=\"" + std::string(kXps) + "\"" + extra + ">" + body + "</FixedPage>";
}

TEST(XmlReader, TagsWithIdsNamespaceAndEmptyElementEnds) {
    // The empty Path yields a start and an end tag just as the written-out Glyphs does, so a
    // caller needs no special case for "/>".
    EXPECT_EQ("<2:1024 <1:1024 <4:1024 >4:1024 >1:1024 <3:1024 >3:1024 >2:1024 END",
              Walk(Page("<Canvas><Path Data='M 0,0'/></Canvas><Glyphs></Glyphs>")));
}

TEST(XmlReader, StartAndEndShareMatchAndSiblingsDiffer) {
    Reader r(Page("<Path/><Path/>"));
    // In order: FixedPage start, first Path start and end, second Path start and end, FixedPage
    // end. So 1 and 2 pair up, 3 and 4 do, and 0 goes with 5.
    UTXMLTAG t[6];
    for (auto& tag : t) ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(t[1].match, t[2].match);
    EXPECT_EQ(t[3].match, t[4].match);
    // The match tells elements apart, not names: two Path siblings have the same id but must not
    // share it.
    EXPECT_NE(t[1].match, t[3].match);
    EXPECT_EQ(t[0].match, t[5].match);
    EXPECT_EQ(UTXML_ENDTAG, t[2].flags);
    EXPECT_EQ(0u, t[1].flags);
    UTXMLTAG end;
    EXPECT_EQ(UTXML_END, r.Next(end));
    // Asking again after the end gives the end again, so a caller may call once too often.
    EXPECT_EQ(UTXML_END, r.Next(end));
}

TEST(XmlReader, EndTags) {
    // Written plainly after a line break or text, with white space before
    // '>', misspelt, cut short, or closing an element that declared a
    // prefix, which is unbound after it.
    struct Case {
        // Placed inside the FixedPage of Page, so the walks start with tag 2 and, when the input
        // is right, end with it.
        const char* body;
        const char* walk;
    } cases[] = {
        {"<Canvas>\n</Canvas><Glyphs>text</Glyphs>", "<2:1024 <1:1024 >1:1024 <3:1024 >3:1024 >2:1024 END"},
        {"<Canvas></Canvas \n>", "<2:1024 <1:1024 >1:1024 >2:1024 END"},
        {"<Canvas></Canva>", "<2:1024 <1:1024 201"},
        {"<Canvas></Canvass>", "<2:1024 <1:1024 201"},
        {"<Canvas></Path>", "<2:1024 <1:1024 201"},
        {"<Canvas xmlns:p='urn:p'></Canvas><p:Path/>", "<2:1024 <1:1024 >1:1024 201"},
        {"<Canvas xmlns='urn:a'><Path></Path></Canvas><Path/>",
         "<2:1024 <0:0 <0:0 >0:0 >0:0 <4:1024 >4:1024 >2:1024 END"},
        {"<Unknown></Unknown>", "<2:1024 <0:1024 >0:1024 >2:1024 END"},
    };
    // "</Canva>" and "</Canvass>" are there because a comparison over only the shorter of the two
    // lengths would accept one of them.
    for (const Case& c : cases) EXPECT_EQ(c.walk, Walk(Page(c.body))) << c.body;
    std::string cut = Page("<Canvas></Canvas>");
    // "</Canvas" is 8 characters, so the cut falls just before its '>'. The start of Canvas is
    // delivered, but the unfinished end tag gives 201 instead of an end.
    EXPECT_EQ("<2:1024 <1:1024 201", Walk(cut.substr(0, cut.find("</Canvas>") + 8)));
}

TEST(XmlReader, UnmappedNamesAndNamespaces) {
    // A name missing from the map keeps the namespace; another namespace has id 0.
    EXPECT_EQ("<2:1024 <0:1024 >0:1024 <0:0 <4:1024 >4:1024 >0:0 <0:0 >0:0 >2:1024 END",
              Walk(Page("<Unknown/><o:Path xmlns:o='urn:other'><Path/></o:Path><Canvas xmlns=''/>")));
}

TEST(XmlReader, OpenXpsNamespaceMatchesTheXpsMap) {
    // Reader registers only the kXps URI, yet this document, which names the other one, gets the
    // same tag ids and namespace id 1024.
    EXPECT_EQ("<2:1024 <4:1024 >4:1024 >2:1024 END",
              Walk("<FixedPage xmlns='" UTXML_NS_OXPS_URI "'><Path/></FixedPage>"));
}

TEST(XmlReader, PrefixesAreScoped) {
    // p is the XPS namespace only inside the first Canvas; the default
    // namespace is redeclared and restored.
    std::string xml = "<x:FixedPage xmlns:x='" + std::string(kXps) +
                      "'>"
                      "<x:Canvas xmlns:p='" + kXps + "' xmlns='urn:a'><p:Path/><Path/></x:Canvas>"
                      "<x:Canvas xmlns:p='urn:b'><p:Path/></x:Canvas>"
                      "<Path xmlns='" + kXps + "'/>"
                      "</x:FixedPage>";
    // Names with x: are found throughout, as a changed default namespace does not touch prefixed
    // names. In the first Canvas p:Path is 4:1024 and the plain Path falls under urn:a, giving
    // 0:0. In the second p means urn:b, so p:Path is 0:0. The last Path sets the default to XPS
    // and is 4:1024 again.
    EXPECT_EQ("<2:1024 <1:1024 <4:1024 >4:1024 <0:0 >0:0 >1:1024 <1:1024 <0:0 >0:0 >1:1024 <4:1024 >4:1024 >2:1024 END",
              Walk(xml));
    // Out of its element's scope a prefix is unbound.
    EXPECT_EQ("<2:1024 <1:1024 >1:1024 201",
              Walk(Page("<Canvas xmlns:p='urn:p'/><p:Path/>")));
}

TEST(XmlReader, AttributesCarryNamespaceIds) {
    const UTXMLTAGMAP keyMap[] = {{1, "Key"}};
    Reader r(Page("<Path xmlns:x='urn:key' xmlns:o='urn:other' Data='M 1' x:Key='k' o:Fill='red' xml:lang='en' "
                  "Stroke=\"#FF000000\"/>"));
    // Different ids for elements and attributes, so the expected text shows which of the two an
    // attribute gets.
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, "urn:key", 77, 78, keyMap, 1));
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    ASSERT_EQ(0, r.Next(tag));
    // Unprefixed attributes take the id of their element, 1024. x:Key has the attribute id 78 of
    // its own namespace, while o: without a map and xml: give 0. The xmlns declarations are not
    // listed.
    EXPECT_EQ(u"1024:Data=M 1;78:Key=k;0:Fill=red;0:lang=en;1024:Stroke=#FF000000;", r.Attributes());
    EXPECT_EQ(u"M 1", r.Attr(UTXML_NS_XPS, "Data"));
    EXPECT_EQ(u"k", r.Attr(78, "Key"));
    // The lookup needs both the id and the name to fit: Key exists, but only under 78.
    EXPECT_EQ(u"<none>", r.Attr(UTXML_NS_XPS, "Key"));
    EXPECT_EQ(u"<none>", r.Attr(0, "Data"));
    // A namespace declaration cannot be fetched as an attribute either.
    EXPECT_EQ(u"<none>", r.Attr(UTXML_NS_XPS, "xmlns"));
    // Values stay valid until the next tag: ask for them again in any order.
    const char16_t *a = nullptr, *b = nullptr;
    uint32_t la = 0, lb = 0;
    ASSERT_EQ(0, UTXMLGetAttribute(r.state, UTXML_NS_XPS, "Stroke", &a, &la));
    ASSERT_EQ(0, UTXMLGetAttribute(r.state, UTXML_NS_XPS, "Data", &b, &lb));
    // Read only after Data was fetched as well: the second lookup must not overwrite the text
    // handed out by the first.
    EXPECT_EQ(u"#FF000000", std::u16string(a));
    // Nine characters and the closing zero.
    EXPECT_EQ(10u, la);
    EXPECT_EQ(4u, lb);
    // The end of the empty element still has the start tag's attributes.
    ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(u"M 1", r.Attr(UTXML_NS_XPS, "Data"));
}

TEST(XmlReader, HandedOutTextsStayWholeUntilTheNextTag) {
    // Plain and converted values side by side, in a tag of its own and in
    // tags of the same shape as the one before: every name and value kept
    // from the handout reads the same after the tag's last attribute.
    Reader r(Page("<Path Data='M 1' Fill='#F' Name='a'/>"
                  "<Path Data='M 22' Fill='x&amp;y' Name='\xC3\xA9'/>"
                  "<Path Data='M\t3' Fill='#FF' Name='bc'/>"));
    // What each Path should give: the reference stays as written, the two UTF-8 bytes become one
    // unit, and the tab becomes a space.
    const char16_t* expected[3][3] = {{u"M 1", u"#F", u"a"}, {u"M 22", u"x&amp;y", u"\u00E9"}, {u"M 3", u"#FF", u"bc"}};
    const char16_t* names[3] = {u"Data", u"Fill", u"Name"};
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    for (const auto& path : expected) {
        ASSERT_EQ(0, r.Next(tag));
        // Only the pointers are kept, without copying the text, and they are compared after the
        // last attribute. A reader that reused its buffer for the next value would fail here.
        const char16_t *name[3], *value[3];
        uint32_t ns = 0, length[3];
        uint64_t spare = 0;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(0, UTXMLGetNextAttribute(r.state, &ns, &name[i], &value[i], &spare, &length[i]));
        const char16_t* again = nullptr;
        uint32_t againLength = 0;
        ASSERT_EQ(0, UTXMLGetAttribute(r.state, UTXML_NS_XPS, "Fill", &again, &againLength));
        // Compares addresses, not text: a lookup by name has to return the very string handed out
        // before and not convert it anew.
        EXPECT_EQ(value[1], again);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(std::u16string(names[i]), name[i]);
            EXPECT_EQ(std::u16string(path[i]), value[i]);
            // Again one more than the character count, for the closing zero.
            EXPECT_EQ(std::char_traits<char16_t>::length(path[i]) + 1, length[i]);
        }
        ASSERT_EQ(0, r.Next(tag));  // the end of the empty element
    }
}

TEST(XmlReader, AttributeOfAnUnmappedElementHasNamespaceZero) {
    Reader r("<a Name='v'/>", true, false);
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    // Without a map the element has namespace id 0, and its unprefixed attribute takes that over.
    EXPECT_EQ(u"0:Name=v;", r.Attributes());
}

TEST(XmlReader, AttributeSpellings) {
    // White space around '=', and one local name with and without a prefix.
    Reader r("<a b = '1' c\t=\n\"2\" xmlns:p='u' p:b='3' d='4'/>", true, false);
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    // Both b and p:b print as "0:b", since neither namespace has a map. They are still different
    // attributes, because p is bound to 'u', so this is no duplicate. Two prefixes bound to the
    // same URI would make it one, as MalformedInput checks.
    EXPECT_EQ(u"0:b=1;0:c=2;0:b=3;0:d=4;", r.Attributes());
}

TEST(XmlReader, ValuesNormaliseWhiteSpaceAndKeepReferences) {
    // Mixes all forms of white space: in Indices the tab, the CR LF pair, the lone LF and the lone
    // CR each become one space, so "3\r\n4\n5\rx" reads "3 4 5 x". Name holds characters of two,
    // three and four UTF-8 bytes.
    Reader r(Page("<Glyphs UnicodeString='a&amp;b&#x41;&lt;&quot;' Indices=\"1,2;\t3\r\n4\n5\rx\" Name='\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'/>"));
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    ASSERT_EQ(0, r.Next(tag));
    // References are handed out as written, not resolved; the caller still has to decode them.
    EXPECT_EQ(u"a&amp;b&#x41;&lt;&quot;", r.Attr(UTXML_NS_XPS, "UnicodeString"));
    EXPECT_EQ(u"1,2; 3 4 5 x", r.Attr(UTXML_NS_XPS, "Indices"));
    EXPECT_EQ(u"\u00E9\u20AC\U0001F600", r.Attr(UTXML_NS_XPS, "Name"));
    const char16_t* v;
    uint32_t length;
    ASSERT_EQ(0, UTXMLGetAttribute(r.state, UTXML_NS_XPS, "Name", &v, &length));
    EXPECT_EQ(5u, length);  // two BMP characters, a surrogate pair, the zero
    // Handed out in turn afterwards, each as it was converted above.
    std::string ns = std::to_string(UTXML_NS_XPS);
    std::u16string n(ns.begin(), ns.end());
    // Fetching values by name first must not disturb the walk: it starts at the first attribute
    // and gives the converted texts unchanged.
    EXPECT_EQ(n + u":UnicodeString=a&amp;b&#x41;&lt;&quot;;" + n + u":Indices=1,2; 3 4 5 x;" + n +
                  u":Name=\u00E9\u20AC\U0001F600;",
              r.Attributes());

    // The other way round, and a name that is not ASCII.
    Reader other("<a \xC3\xA9='x\ty' b='\xC3\xA9' c='z'/>", true, false);
    // Here a converted name comes first and plain values stand next to converted ones, so the two
    // kinds must not get mixed up.
    ASSERT_EQ(0, other.Next(tag));
    EXPECT_EQ(u"0:\u00E9=x y;0:b=\u00E9;0:c=z;", other.Attributes());
    EXPECT_EQ(u"\u00E9", other.Attr(0, "b"));
    EXPECT_EQ(u"z", other.Attr(0, "c"));
}

TEST(XmlReader, ReadsThroughReadWhenTheBytesAreNotInMemory) {
    // With at most 7 bytes a call, the 3000 spaces alone take more than 400 calls of IoRead, and
    // the second tag lies far behind the first.
    std::string xml = "<?xml version='1.0' encoding='utf-8'?>\n" + Page("<Canvas/>" + std::string(3000, ' ') + "<Path/>");
    Reader r(xml, false);
    EXPECT_EQ("<2:1024 <1:1024 >1:1024 <4:1024 >4:1024 >2:1024 END", r.Walk());
    // Shows that the bytes really came through Read; the walk alone would look the same from
    // memory.
    EXPECT_GT(r.io.reads, 1);
}

// For ASCII only: each character is widened by one zero byte, before it for big endian and after
// it for little endian. Other characters have to be spliced in as raw bytes by the caller.
std::string Utf16(const std::string& ascii, bool bigEndian, bool bom) {
    std::string out;
    if (bom) out += bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        // Pushed as a single character, because appending the literal "\0" would add nothing: it
        // ends at its first zero.
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

TEST(XmlReader, Utf16Input) {
    std::string page = Page("<Path Data='M 1,2'/>");
    for (bool big : {false, true}) {
        for (bool bom : {true, false}) {
            // Without a byte order mark the reader has to find the byte order from the input
            // itself, where '<' is 00 3C in big endian and 3C 00 in little endian. The declaration
            // then has to agree with it.
            std::string decl = bom ? "" : "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
            Reader r(Utf16(decl + page, big, bom));
            UTXMLTAG tag;
            ASSERT_EQ(0, r.initResult) << big << bom;
            ASSERT_EQ(0, r.Next(tag));
            ASSERT_EQ(0, r.Next(tag));
            EXPECT_EQ(4u, tag.tagId);
            EXPECT_EQ(u"M 1,2", r.Attr(UTXML_NS_XPS, "Data"));
        }
    }
    // A surrogate pair survives; a lone surrogate is an encoding error.
    std::string pair = Utf16("<a b='", false, true) + std::string("\x3D\xD8\x00\xDE", 4) + Utf16("'/>", false, false);
    Reader ok(pair, true, false);
    UTXMLTAG tag;
    ASSERT_EQ(0, ok.Next(tag));
    EXPECT_EQ(u"\U0001F600", ok.Attr(0, "b"));
    std::string lone = Utf16("<a b='", false, true) + std::string("\x3D\xD8", 2) + Utf16("'/>", false, false);
    // D83D is followed by the quote 0027 and not by a low surrogate. The code has no INIT before
    // it: the fault is found while reading the tag, not by UTXMLInit.
    EXPECT_EQ("202", Reader(lone, true, false).Walk());
}

// UTF-16 documents read in turn, longer and shorter ones, and two at once:
// each reads as itself, whatever the one before was converted into.
TEST(XmlReader, Utf16DocumentsInTurn) {
    // The mark goes into each Data value, so text left over from another document would show up as
    // the wrong letter. With 2 paths and 'a' the values are a0 and a1.
    auto document = [](size_t paths, char mark) {
        std::string body;
        for (size_t i = 0; i < paths; ++i) body += std::string("<Path Data='") + mark + std::to_string(i) + "'/>";
        return Utf16(Page(body), false, true);
    };
    auto lastData = [](Reader& r) {
        std::u16string last;
        UTXMLTAG tag;
        // Stops at the end and at a failure alike. A failure midway still shows, because the value
        // returned is then not that of the last Path.
        while (r.Next(tag) == 0)
            if (!(tag.flags & UTXML_ENDTAG) && tag.tagId == 4) last = r.Attr(UTXML_NS_XPS, "Data");
        return last;
    };
    // The sizes go up and down on purpose: a short document after a long one would reveal text
    // left in a reused buffer, a longer one a buffer that did not grow.
    const struct {
        size_t paths;
        char mark;
    } documents[] = {{2, 'a'}, {9000, 'b'}, {30000, 'c'}, {100, 'd'}, {40000, 'e'}, {1, 'f'}};
    for (const auto& d : documents) {
        Reader r(document(d.paths, d.mark));
        // A character plus a string joins them: for 'b' and 9000 paths this is "b8999", as
        // counting starts at 0.
        std::string expected = d.mark + std::to_string(d.paths - 1);
        EXPECT_EQ(std::u16string(expected.begin(), expected.end()), lastData(r)) << d.mark;
    }
    Reader first(document(20000, 'g'));
    Reader second(document(20000, 'h'));
    // The second reader is run to its end before the first has read a tag, although the first was
    // initialised earlier. Sharing converted text between them would give h values in the first.
    EXPECT_EQ(u"h19999", lastData(second));
    EXPECT_EQ(u"g19999", lastData(first));
}

TEST(XmlReader, EncodingDeclarations) {
    struct Case {
        // A std::string, because the UTF-16 and UTF-32 inputs contain zero bytes that would cut a
        // C string short.
        std::string xml;
        std::string expected;
    } cases[] = {
        {"\xEF\xBB\xBF<a/>", "<0:0 >0:0 END"},
        {"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", "<0:0 >0:0 END"},
        {"<?xml version='1.0' encoding='ISO-8859-1'?><a/>", "INIT 202"},
        {"<?xml version='1.0' encoding='UTF-16'?><a/>", "INIT 202"},  // UTF-8 bytes
        {Utf16("<?xml version='1.0' encoding='UTF-8'?><a/>", false, true), "INIT 202"},
        {std::string("\xFF\xFE\0\0<\0\0\0", 8), "INIT 202"},  // UTF-32
        {" <?xml version='1.0'?><a/>", "201"},   // a declaration out of place
    };
    // A wrong or unsupported encoding is reported by UTXMLInit, hence "INIT 202". The misplaced
    // declaration is only met when reading tags and gives a plain "201".
    for (const Case& c : cases) EXPECT_EQ(c.expected, Reader(c.xml, true, false).Walk()) << c.xml;
}

TEST(XmlReader, MalformedInput) {
    struct Case {
        const char* name;
        std::string xml;
        int code;
    } cases[] = {
        {"mismatched end", "<a><b></a></b>", UTXML_MALFORMED},
        {"unclosed", "<a><b/>", UTXML_MALFORMED},
        {"end without start", "</a>", UTXML_MALFORMED},
        {"empty input", "", UTXML_MALFORMED},
        {"only a declaration", "<?xml version='1.0'?>", UTXML_MALFORMED},
        {"text after the root", "<a/>x", UTXML_MALFORMED},
        {"second root", "<a/><b/>", UTXML_MALFORMED},
        {"text before the root", "x<a/>", UTXML_MALFORMED},
        {"doctype", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", UTXML_FORBIDDEN},
        {"doctype with external entity", "<!DOCTYPE a SYSTEM 'file:///etc/passwd'><a/>", UTXML_FORBIDDEN},
        {"entity declaration", "<a><!ENTITY e 'x'></a>", UTXML_FORBIDDEN},
        {"undefined entity in a value", "<a b='&e;'/>", UTXML_MALFORMED},
        {"bare ampersand", "<a b='x & y'/>", UTXML_MALFORMED},
        {"less-than in a value", "<a b='<'/>", UTXML_MALFORMED},
        {"bad character reference", "<a b='&#0;'/>", UTXML_MALFORMED},
        {"unquoted value", "<a b=c/>", UTXML_MALFORMED},
        {"attribute twice", "<a b='1' b='2'/>", UTXML_MALFORMED},
        {"prefixed attribute twice", "<a xmlns:p='u' p:b='1' p:b='2'/>", UTXML_MALFORMED},
        {"no '=' after a name", "<a b '1'/>", UTXML_MALFORMED},
        {"truncated after an attribute name", "<a b", UTXML_MALFORMED},
        {"truncated after '='", "<a b =", UTXML_MALFORMED},
        {"same expanded name twice", "<a xmlns:p='u' xmlns:q='u' p:b='1' q:b='2'/>", UTXML_MALFORMED},
        {"no space between attributes", "<a b='1'c='2'/>", UTXML_MALFORMED},
        {"unbound element prefix", "<p:a/>", UTXML_MALFORMED},
        {"unbound attribute prefix", "<a p:b='1'/>", UTXML_MALFORMED},
        {"undeclared prefix", "<a xmlns:p=''/>", UTXML_MALFORMED},
        {"two colons", "<a:b:c xmlns:a='u'/>", UTXML_MALFORMED},
        {"bad UTF-8", "<a b='\xC3\x28'/>", UTXML_ENCODING},
        {"overlong UTF-8", "<a b='\xC0\xAF'/>", UTXML_ENCODING},
        {"UTF-8 surrogate", "<a b='\xED\xA0\x80'/>", UTXML_ENCODING},
        {"truncated UTF-8 at the end", "<a/>\xE2\x82", UTXML_ENCODING},
        {"control character", std::string("<a b='\x01'/>"), UTXML_MALFORMED},
        {"NUL", std::string("<a>\0</a>", 8), UTXML_MALFORMED},
        {"truncated in a tag", "<a><b c='1", UTXML_MALFORMED},
        {"truncated in a comment", "<a><!-- x", UTXML_MALFORMED},
        {"double dash in a comment", "<a><!-- x -- y --></a>", UTXML_MALFORMED},
        {"CDATA outside the root", "<![CDATA[x]]><a/>", UTXML_MALFORMED},
        {"garbage", "\x7F\x45LF\x02\x01", UTXML_MALFORMED},
        {"lone less-than", "<a>< b/></a>", UTXML_MALFORMED},
        {"bad reference in text", "<a>&nbsp;</a>", UTXML_MALFORMED},
    };
    for (const Case& c : cases) {
        std::string walk = Reader(c.xml, true, false).Walk();
        // Compares only what follows the last space, since how many tags come before the fault
        // differs from case to case. With no space, rfind gives npos, adding 1 wraps to 0 and the
        // whole text is taken. A failure in UTXMLInit counts too: "INIT 201" ends in the same
        // number.
        EXPECT_EQ(std::to_string(c.code), walk.substr(walk.rfind(' ') + 1)) << c.name << ": " << walk;
    }
}

// The bytes are checked alike wherever a character falls, in and across the
// 64-byte steps of a long input as in the rest after them: characters of
// two to four bytes pass, a bad one fails the input where it stands.
TEST(XmlReader, CharactersCheckedWhereverTheyFall) {
    const struct {
        std::string bytes;
        // 0 means the character is legal and the element reads normally.
        int16_t code;
    } characters[] = {
        {"\xC3\xA9", 0},
        {"\xE2\x82\xAC", 0},
        {"\xF0\x9F\x98\x80", 0},
        {"\xC3\x28", UTXML_ENCODING},
        {"\xC0\xAF", UTXML_ENCODING},
        {"\xED\xA0\x80", UTXML_ENCODING},
        {"\xF0\x9F\x98", UTXML_ENCODING},
        {"\xEF\xBF\xBE", UTXML_MALFORMED},
        {"\x01", UTXML_MALFORMED},
    };
    for (const auto& c : characters) {
        // The character starts at byte 6 + pad, so it moves from 6 to 145 and crosses the
        // boundaries at 64 and 128 at each possible split.
        for (size_t pad = 0; pad < 140; ++pad) {
            // The valid character right behind the tested one begins with a lead byte, so a
            // sequence that is cut short cannot be completed by what follows. The 70 spaces after
            // the tag keep more than 64 bytes behind it.
            std::string xml = "<a b='" + std::string(pad, 'x') + c.bytes + "\xC3\xA9'/>" + std::string(70, ' ');
            std::string walk = Reader(xml, true, false).Walk();
            // The fault lies in the first tag, so no tag may come before the code and the whole
            // walk is compared.
            EXPECT_EQ(c.code ? std::to_string(c.code) : "<0:0 >0:0 END", walk) << c.bytes.size() << " bytes after " << pad;
        }
    }
    for (size_t pad = 0; pad < 140; ++pad) {
        // E2 82 opens a three-byte character whose last byte is missing. The padding moves the end
        // of the input over the 64-byte steps, and the complete element before it must still be
        // delivered.
        std::string walk = Reader("<a/>" + std::string(pad, ' ') + "\xE2\x82", true, false).Walk();
        EXPECT_EQ("<0:0 >0:0 202", walk) << "cut after " << pad;
    }
}

TEST(XmlReader, TagsBeforeAFaultAreDelivered) {
    // The bad byte after b does not spoil what came before: a and both tags of b are delivered,
    // and only the next call reports the encoding error.
    EXPECT_EQ("<0:0 <0:0 >0:0 202", Reader("<a><b/>\xFF</a>", true, false).Walk());
    EXPECT_EQ("<0:0 201", Reader("<a></b>", true, false).Walk());
}

TEST(XmlReader, ErrorsStay) {
    Reader r("<a></b><c/>", true, false);
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(UTXML_MALFORMED, r.Next(tag));
    // The well-formed <c/> after the fault is not delivered: the reader repeats the error rather
    // than picking up again behind it.
    EXPECT_EQ(UTXML_MALFORMED, r.Next(tag));
}

TEST(XmlReader, PassesOverCommentsInstructionsAndText) {
    // The <b> inside the CDATA section is text and gives no tag, while the real <b/> after it
    // does. Comments and instructions are passed over before, inside and after the root.
    EXPECT_EQ("<0:0 <0:0 >0:0 >0:0 END",
              Reader("<?xml version='1.0'?>\r\n<!-- c --><?pi x?>\n<a>text &amp; more<![CDATA[<b>]]><!----><b/><?p?></a>\n<!-- end -->\n",
                     true, false)
                  .Walk());
}

TEST(XmlReader, DeepNestingEndsWithALimit) {
    // Far beyond what the reader allows, so the nesting limit has to stop it and not a crash or a
    // full read.
    const int levels = 1000000;
    std::string xml;
    // Each level takes 3 bytes for "<a>" and 4 for "</a>".
    xml.reserve(levels * 7);
    for (int i = 0; i < levels; ++i) xml += "<a>";
    for (int i = 0; i < levels; ++i) xml += "</a>";
    Reader r(xml, true, false);
    UTXMLTAG tag;
    int16_t rc;
    int delivered = 0;
    while ((rc = r.Next(tag)) == 0) ++delivered;
    // All start tags come before the first end tag, so the count is the depth reached. The test
    // fixes only a range for it, more than 1000 and fewer than the million levels, so the limit
    // itself can be changed within that.
    EXPECT_EQ(UTXML_LIMIT, rc);
    EXPECT_GT(delivered, 1000);
    EXPECT_LT(delivered, levels);
}

TEST(XmlReader, Bounds) {
    std::string many = "<a";
    // The names a0 to a299 all differ, so the tag fails for the number of its attributes and not
    // as a duplicate.
    for (int i = 0; i < 300; ++i) many += " a" + std::to_string(i) + "='1'";
    many += "/>";
    EXPECT_EQ("204", Reader(many, true, false).Walk());
    // One name of 5000 characters. As above, the code stands alone, so the oversized tag is not
    // delivered in part.
    EXPECT_EQ("204", Reader("<" + std::string(5000, 'n') + "/>", true, false).Walk());
}

TEST(XmlReader, StateHandling) {
    unsigned char state[UTXML_STATE_SIZE] = {};
    UTXMLTAG tag;
    // A state that was only zeroed is refused for reading, though UTXMLDeInit accepts it below.
    EXPECT_EQ(UTXML_BADSTATE, UTXMLReadNextTag(state, &tag, 0));
    EXPECT_EQ(UTXML_BADSTATE, UTXMLReadNextTag(nullptr, &tag, 0));
    // A failed UTXMLInit must leave the state fit for the UTXMLDeInit that follows.
    EXPECT_EQ(UTXML_BADSTATE, UTXMLInit(state, nullptr));
    EXPECT_EQ(UTXML_OK, UTXMLDeInit(state));  // a zeroed state
    StringIo io;
    MakeIo(io, "<a/>");
    ASSERT_EQ(0, UTXMLInit(state, &io.io));
    EXPECT_EQ(0, UTXMLReadNextTag(state, &tag, 0));
    EXPECT_EQ(UTXML_OK, UTXMLDeInit(state));
    EXPECT_EQ(UTXML_OK, UTXMLDeInit(state));  // twice
    // After UTXMLDeInit the state counts as not initialised, the same as a zeroed one.
    EXPECT_EQ(UTXML_BADSTATE, UTXMLReadNextTag(state, &tag, 0));
    // Reused after DeInit.
    ASSERT_EQ(0, UTXMLInit(state, &io.io));
    // The same I/O object serves again and gives the first tag once more: the memory query hands
    // out the data from its start.
    EXPECT_EQ(0, UTXMLReadNextTag(state, &tag, 0));
    // A name that is not there is reported as such even with null for both outputs.
    EXPECT_EQ(UTXML_NOATTRIBUTE, UTXMLGetAttribute(state, 0, "x", nullptr, nullptr));
    UTXMLDeInit(state);
}

TEST(TagMaps, BinarySearchOverTheWholeMap) {
    // The page map of the filter module: every name is found, neighbours are not confused.
    static const UTXMLTAGMAP pageMap[] = {
        {1, "ArcSegment"}, {2, "Canvas"}, {3, "Canvas.Clip"}, {4, "Canvas.RenderTransform"}, {5, "FixedPage"},
        {6, "Glyphs"}, {7, "Glyphs.Clip"}, {8, "Glyphs.Fill"}, {9, "Glyphs.RenderTransform"}, {10, "ImageBrush"},
        {11, "LinearGradientBrush"}, {12, "Path"}, {13, "Path.Clip"}, {14, "Path.Data"}, {15, "Path.Fill"},
        {16, "Path.RenderTransform"}, {17, "Path.Stroke"}, {18, "PathFigure"}, {19, "PathGeometry"},
        {20, "PathGeometry.Transform"}, {21, "PolyBezierSegment"}, {22, "PolyLineSegment"},
        {23, "PolyQuadraticBezierSegment"}, {24, "RadialGradientBrush"}, {25, "SolidColorBrush"}, {26, "VisualBrush"},
    };
    std::string body;
    // One empty element for each entry, in map order, so the ids in the expected text simply count
    // up from 1 to 26.
    for (const auto& e : pageMap) body += "<" + std::string(e.name) + "/>";
    // Near misses: a prefix of Path, Path with a letter more, names before the first and after the
    // last entry, and one that differs only in case. Each keeps namespace 1024 but gets id 0.
    body += "<Pat/><Paths/><A/><Z/><path/>";
    // Built without the usual page map, since this map gives other ids to the same names:
    // FixedPage is 5 here, not 2.
    Reader r(Page(body), true, false);
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, kXps, UTXML_NS_XPS, UTXML_NS_XPS, pageMap, 26));
    std::string expected = "<5:1024 ";
    for (int id = 1; id <= 26; ++id) expected += "<" + std::to_string(id) + ":1024 >" + std::to_string(id) + ":1024 ";
    for (int i = 0; i < 5; ++i) expected += "<0:1024 >0:1024 ";
    EXPECT_EQ(expected + ">5:1024 END", r.Walk());
}

TEST(TagMaps, RegistrationRules) {
    static const UTXMLTAGMAP one[] = {{7, "Relationship"}, {8, "Relationships"}};
    static const UTXMLTAGMAP other[] = {{1, "Relationships"}};
    const char* rels = "http://schemas.openxmlformats.org/package/2006/relationships";
    Reader r(std::string("<Relationships xmlns='") + rels + "'><Relationship Id='r1'/></Relationships>", true, false);
    EXPECT_EQ(UTXML_BADSTATE, UTXMLAddTagMap(r.state, nullptr, 1, 1, one, 2));
    // A null map is refused when it claims entries. With a count of 0 it is accepted, which the
    // filler loop below relies on.
    EXPECT_EQ(UTXML_BADSTATE, UTXMLAddTagMap(r.state, rels, 1, 1, nullptr, 2));
    // The longer name stands before its own prefix, which is the wrong way round for the search.
    static const UTXMLTAGMAP unsorted[] = {{1, "Relationships"}, {2, "Relationship"}};
    EXPECT_EQ(UTXML_BADSTATE, UTXMLAddTagMap(r.state, rels, 1, 1, unsorted, 2));
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, rels, 5, 6, other, 1));
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, rels, 3, 4, one, 2));  // the same namespace again replaces its map
    // The map table is fixed: registering fills it and then says so.
    int16_t rc = 0;
    int added = 0;
    std::vector<std::string> uris;
    // Filled completely before any pointer is taken, so no growth of the vector moves the strings,
    // and they live past the walk.
    for (int i = 0; i < 64; ++i) uris.push_back("urn:filler:" + std::to_string(i));
    for (const std::string& u : uris) {
        // Registers a namespace without tag names, which still takes up a place in the table.
        rc = UTXMLAddTagMap(r.state, u.c_str(), 9, 9, nullptr, 0);
        if (rc) break;
        ++added;
    }
    EXPECT_EQ(UTXML_FULL, rc);
    EXPECT_GE(added, 8);
    // The map registered last for the namespace counts: Relationships is 8:3 from it, not 1:5 from
    // the one it replaced. The refused registrations in between have not harmed it.
    EXPECT_EQ("<8:3 <7:3 >7:3 >8:3 END", r.Walk());
}

TEST(TagMaps, MapAddedAfterTheDeclarationWasRead) {
    Reader r(Page("<Path/>"), true, false);
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(0u, tag.namespaceId);
    // The namespace was declared on the root, which has already been read without a map. The next
    // tag must still get the new ids, so a declaration may not be tied for good to the maps known
    // when it was read.
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, kXps, UTXML_NS_XPS, UTXML_NS_XPS, kPageMap, 5));
    ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(4u, tag.tagId);
    EXPECT_EQ(UTXML_NS_XPS, tag.namespaceId);
}

// ---- markup compatibility ----

const std::string kMc = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// x is bound to the same URI as the default namespace and so counts as understood; v2 and v3 have
// no map and do not. The root attributes are appended as they stand and need a leading space.
std::string McPage(const std::string& body, const std::string& rootAttributes = "") {
    return Page(body, " xmlns:mc='" + kMc + "' xmlns:v2='urn:v2' xmlns:v3='urn:v3' xmlns:x='" + std::string(kXps) +
                          "'" + rootAttributes);
}

TEST(MarkupCompatibility, ChoiceAndFallback) {
    struct Case {
        const char* name;
        // Goes into the root that McPage builds, so mc, v2, v3 and x are bound in it.
        std::string body;
        std::string expected;
    } cases[] = {
        {"fallback when the choice is not understood",
         "<mc:AlternateContent><mc:Choice Requires='v2'><v2:Circle/><Glyphs/></mc:Choice>"
         "<mc:Fallback><Path/></mc:Fallback></mc:AlternateContent>",
         "<2:1024 <4:1024 >4:1024 >2:1024 END"},
        {"the first understood choice",
         "<mc:AlternateContent><mc:Choice Requires='v2'><Glyphs/></mc:Choice><mc:Choice Requires='x'><Canvas/></mc:Choice>"
         "<mc:Choice Requires='x'><Glyphs/></mc:Choice><mc:Fallback><Path/></mc:Fallback></mc:AlternateContent>",
         "<2:1024 <1:1024 >1:1024 >2:1024 END"},
        {"every prefix of Requires must be understood",
         "<mc:AlternateContent><mc:Choice Requires='x v2'><Glyphs/></mc:Choice><mc:Choice Requires=' x  mc '><Canvas/>"
         "</mc:Choice></mc:AlternateContent>",
         "<2:1024 <1:1024 >1:1024 >2:1024 END"},
        {"no branch taken", "<mc:AlternateContent><mc:Choice Requires='v2'><Glyphs/></mc:Choice></mc:AlternateContent><Path/>",
         "<2:1024 <4:1024 >4:1024 >2:1024 END"},
        {"nested inside a chosen branch",
         "<Canvas><mc:AlternateContent><mc:Choice Requires='x'><mc:AlternateContent><mc:Choice Requires='v3'><Glyphs/>"
         "</mc:Choice><mc:Fallback><Path/></mc:Fallback></mc:AlternateContent></mc:Choice></mc:AlternateContent></Canvas>",
         "<2:1024 <1:1024 <4:1024 >4:1024 >1:1024 >2:1024 END"},
        {"declarations on the Choice scope its content",
         "<mc:AlternateContent><mc:Choice xmlns:y='" + std::string(kXps) + "' Requires='y'><y:Path/></mc:Choice>"
         "</mc:AlternateContent>",
         "<2:1024 <4:1024 >4:1024 >2:1024 END"},
        {"empty branches", "<mc:AlternateContent><mc:Choice Requires='x'/><mc:Fallback/></mc:AlternateContent>",
         "<2:1024 >2:1024 END"},
    };
    // AlternateContent, Choice and Fallback do not appear in the walks; the content of the branch
    // taken stands directly in the parent. With Requires='x v2' the unknown v2 rules the first
    // Choice out, and ' x  mc ' passes despite its extra spaces, as mc counts as understood too.
    for (const Case& c : cases) EXPECT_EQ(c.expected, Walk(McPage(c.body))) << c.name;
}

TEST(MarkupCompatibility, IgnorableNamespaces) {
    Reader r(McPage("<v2:Circle><Path/></v2:Circle><Path v2:Glow='1' Data='M 0,0' x:Key='k'/><v3:Square/>"
                    "<Canvas mc:Ignorable='v3'><v3:Square/></Canvas>",
                    " mc:Ignorable='v2 x'"));
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));  // FixedPage
    ASSERT_EQ(0, r.Next(tag));  // the Path after the ignored Circle and its content
    // The ignored Circle is dropped together with the Path inside it, so this is the second Path
    // of the text. Its v2:Glow is missing from the attributes for the same reason.
    EXPECT_EQ(4u, tag.tagId);
    // An ignorable namespace that is understood is not ignored.
    EXPECT_EQ(u"1024:Data=M 0,0;1024:Key=k;", r.Attributes());
    // v3 is ignorable only inside the Canvas that says so: the Square before it is delivered as
    // 0:0, the one within is dropped.
    EXPECT_EQ("<2:1024 <4:1024 >4:1024 <0:0 >0:0 <1:1024 >1:1024 >2:1024 END",
              Reader(McPage("<v2:Circle><Path/></v2:Circle><Path v2:Glow='1'/><v3:Square/>"
                            "<Canvas mc:Ignorable='v3'><v3:Square/></Canvas>",
                            " mc:Ignorable='v2 x'"))
                  .Walk());
}

TEST(MarkupCompatibility, ProcessContent) {
    // ProcessContent drops only the Blink tags and keeps their content, so Path and Glyphs come
    // through. Circle is not named and goes with its Canvas.
    EXPECT_EQ("<2:1024 <4:1024 >4:1024 <3:1024 >3:1024 >2:1024 END",
              Walk(McPage("<v2:Blink><Path/></v2:Blink><v2:Circle><Canvas/></v2:Circle><v2:Blink><Glyphs/></v2:Blink>",
                          " mc:Ignorable='v2' mc:ProcessContent='v2:Blink'")));
    // The star stands for each name in the namespace, so the Canvas inside Circle now comes
    // through as well.
    EXPECT_EQ("<2:1024 <4:1024 >4:1024 <1:1024 >1:1024 >2:1024 END",
              Walk(McPage("<v2:Blink><Path/></v2:Blink><v2:Circle><Canvas/></v2:Circle>",
                          " mc:Ignorable='v2' mc:ProcessContent='v2:*'")));
}

TEST(MarkupCompatibility, Violations) {
    struct Case {
        const char* name;
        std::string body;
        // Appended to the attributes of the root, for the cases where the violation is on the root
        // or depends on what it declares ignorable.
        std::string rootAttributes;
    } cases[] = {
        {"AlternateContent inside AlternateContent",
         "<mc:AlternateContent><mc:AlternateContent><mc:Choice Requires='x'/></mc:AlternateContent>"
         "<mc:Choice Requires='x'/></mc:AlternateContent>", ""},
        {"Fallback before Choice",
         "<mc:AlternateContent><mc:Fallback/><mc:Choice Requires='x'/></mc:AlternateContent>", ""},
        {"two Fallbacks",
         "<mc:AlternateContent><mc:Choice Requires='x'/><mc:Fallback/><mc:Fallback/></mc:AlternateContent>", ""},
        {"no Choice", "<mc:AlternateContent><mc:Fallback><Path/></mc:Fallback></mc:AlternateContent>", ""},
        {"empty AlternateContent", "<mc:AlternateContent/>", ""},
        {"Choice without Requires", "<mc:AlternateContent><mc:Choice/></mc:AlternateContent>", ""},
        {"prefixed Requires", "<mc:AlternateContent><mc:Choice mc:Requires='x'/></mc:AlternateContent>", ""},
        {"Requires naming an unbound prefix", "<mc:AlternateContent><mc:Choice Requires='v9'/></mc:AlternateContent>", ""},
        {"Choice outside AlternateContent", "<mc:Choice Requires='x'/>", ""},
        {"other element in AlternateContent",
         "<mc:AlternateContent><v2:Circle/><mc:Choice Requires='x'/></mc:AlternateContent>", ""},
        {"unknown compatibility element", "<mc:Alternate/>", ""},
        {"unknown compatibility attribute", "", " mc:BadMustUnderstand='v2'"},
        {"MustUnderstand of a namespace not understood", "", " mc:MustUnderstand='v2'"},
        {"Ignorable naming an unbound prefix", "", " mc:Ignorable='v9'"},
        {"ProcessContent of a namespace not ignorable here", "<Canvas mc:ProcessContent='v2:Blink'/>",
         " mc:Ignorable='v2'"},
        {"PreserveElements of a namespace not ignorable", "", " mc:PreserveElements='v2:Circle'"},
        {"xml:lang on AlternateContent",
         "<mc:AlternateContent xml:lang='en'><mc:Choice Requires='x'/></mc:AlternateContent>", ""},
        {"xml:space on Choice",
         "<mc:AlternateContent><mc:Choice xml:space='default' Requires='x'/></mc:AlternateContent>", ""},
        {"plain attribute on Fallback",
         "<mc:AlternateContent><mc:Choice Requires='x'/><mc:Fallback Ignorable='v2'/></mc:AlternateContent>", ""},
        {"foreign attribute on Choice",
         "<mc:AlternateContent><mc:Choice Requires='x' v2:bad='1'/></mc:AlternateContent>", ""},
        {"MustUnderstand on Fallback",
         "<mc:AlternateContent><mc:Choice Requires='x'/><mc:Fallback mc:MustUnderstand='v2'/></mc:AlternateContent>", ""},
        {"xml:lang on processed content", "<v2:Blink xml:lang='en'/>", " mc:Ignorable='v2' mc:ProcessContent='v2:Blink'"},
    };
    for (const Case& c : cases) {
        std::string walk = Walk(McPage(c.body, c.rootAttributes));
        // Only the final code is compared, because tags in front of the violation may already have
        // been delivered.
        EXPECT_EQ("201", walk.substr(walk.rfind(' ') + 1)) << c.name << ": " << walk;
    }
    // Compatibility directives that are right pass, also when an ancestor made the namespace ignorable already.
    EXPECT_EQ("<2:1024 <1:1024 >1:1024 >2:1024 END",
              Walk(McPage("<Canvas mc:Ignorable='v2' mc:ProcessContent='v2:Blink'/>", " mc:Ignorable='v2'")));
    // The directives on one tag work together: v2 becomes ignorable by the same tag that preserves
    // its elements, and MustUnderstand passes because x is registered.
    EXPECT_EQ("<2:1024 <1:1024 >1:1024 >2:1024 END",
              Walk(McPage("<Canvas mc:Ignorable='v2' mc:PreserveElements='v2:*' mc:MustUnderstand='x'/>")));
}

// ---- siblings of one shape ----

// Every tag as Walk gives it, each start tag's attributes after it in braces
// (non-ASCII units as \u escapes).
std::string WalkWithAttributes(Reader& r) {
    std::string out;
    // Enough for the small documents used here. Unlike the member Walk, this does not compare
    // match values, and any code other than 0 and UTXML_END is printed as a failure.
    for (int guard = 0; guard < 1000; ++guard) {
        UTXMLTAG tag{};
        int16_t rc = r.Next(tag);
        if (rc == UTXML_END) return out + "END";
        if (rc) return out + std::to_string(rc);
        out += (tag.flags & UTXML_ENDTAG ? ">" : "<") + std::to_string(tag.tagId) + ":" + std::to_string(tag.namespaceId);
        // End tags are printed without braces, so "{}" means a start tag that has no attributes.
        if (!(tag.flags & UTXML_ENDTAG)) {
            out += "{";
            for (char16_t c : r.Attributes()) {
                // Room for the longest case: a UTF-16 unit prints as backslash, u and four digits,
                // six characters plus the zero.
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
                out += c < 0x80 ? std::string(1, static_cast<char>(c)) : std::string(hex);
            }
            out += "}";
        }
        out += " ";
    }
    return out + "NO END";
}

// A start tag with the names of one before, written the same around its
// values, is read from what was worked out for that one; each case here is
// a tag that looks like its sibling but must be read as itself.
TEST(XmlReader, TagsShapedLikeTheirSiblings) {
    const std::string x = std::string(kXps);
    struct Case {
        const char* name;
        // In most cases the first Path sets the shape and a later one departs from it in one
        // detail: namespace, spacing, order, or attributes added, missing or repeated.
        std::string xml;
        std::string expected;
    } cases[] = {
        {"the same tag under another default namespace",
         Page("<Path Fill='a' Data='b'/><Canvas xmlns='urn:a'><Path Fill='a' Data='b'/></Canvas><Path Fill='c' Data='d'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <0:0{} <0:0{0:Fill=a;0:Data=b;} >0:0 >0:0 "
         "<4:1024{1024:Fill=c;1024:Data=d;} >4:1024 >2:1024 END"},
        {"the same default namespace declared again",
         Page("<Canvas><Path Fill='a'/></Canvas><Canvas xmlns='" + x + "'><Path Fill='b'/></Canvas>"
              "<Canvas xmlns=''><Path Fill='c'/></Canvas>"),
         "<2:1024{} <1:1024{} <4:1024{1024:Fill=a;} >4:1024 >1:1024 <1:1024{} <4:1024{1024:Fill=b;} >4:1024 >1:1024 "
         "<0:0{} <0:0{0:Fill=c;} >0:0 >0:0 >2:1024 END"},
        // A CR LF is one line feed.
        {"values with references, white space and other characters",
         Page("<Path Fill='a' Data='b'/><Path Fill='a&amp;b' Data='\t\r\n'/><Path Fill='\xC3\xA9' Data='b'/>"
              "<Path Fill='a' Data='b'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <4:1024{1024:Fill=a&amp;b;1024:Data=  ;} >4:1024 "
         "<4:1024{1024:Fill=\\u00E9;1024:Data=b;} >4:1024 <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 >2:1024 END"},
        {"a value holding '<'", Page("<Path Fill='a' Data='b'/><Path Fill='a' Data='<'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 201"},
        {"cut inside the tag", "<FixedPage xmlns='" + x + "'><Path Fill='a' Data='b'/><Path Fill='a' Data='b'",
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 201"},
        {"cut inside a value", "<FixedPage xmlns='" + x + "'><Path Fill='a' Data='b'/><Path Fill='a' Data='b",
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 201"},
        {"another tail", Page("<Path Fill='a'/><Path Fill='b'><Path Fill='c' /></Path><Path Fill='d'/ >"),
         "<2:1024{} <4:1024{1024:Fill=a;} >4:1024 <4:1024{1024:Fill=b;} <4:1024{1024:Fill=c;} >4:1024 >4:1024 201"},
        {"more attributes after the same ones",
         Page("<Path Fill='a' Data='b'/><Path Fill='a' Data='b' Stroke='c'/><Path Fill='a' Data='b' Fill='c'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <4:1024{1024:Fill=a;1024:Data=b;1024:Stroke=c;} >4:1024 "
         "201"},
        {"other white space between the same attributes",
         Page("<Path Fill='a' Data='b'/><Path Fill='c'\n\tData='d'\n/><Path\tFill='e' Data='f' /><Path Fill='g'Data='h'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <4:1024{1024:Fill=c;1024:Data=d;} >4:1024 "
         "<4:1024{1024:Fill=e;1024:Data=f;} >4:1024 201"},
        {"another first attribute, and the same name once more",
         Page("<Path Fill='a' Data='b'/><Path Data='b' Fill='a'/><Path Fill='a' Fill='b'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <4:1024{1024:Data=b;1024:Fill=a;} >4:1024 201"},
        // Its end comes before the next sibling is read as the shape.
        {"an empty tag of the same name that declares a prefix",
         Page("<Path Fill='a'/><Path xmlns:q='urn:q' q:Fill='b' Fill='c'/><Path Fill='d'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;} >4:1024 <4:1024{0:Fill=b;1024:Fill=c;} >4:1024 <4:1024{1024:Fill=d;} >4:1024 "
         ">2:1024 END"},
        {"values ending on and around sixteen-byte steps, a line feed before each tag",
         Page("\n<Path Fill='0123456789abcd'/>\n<Path Fill='0123456789abcde'/>\n<Path Fill='0123456789abcdef'/>"
              "\n<Path Fill='0123456789abcdef0'/>"),
         "<2:1024{} <4:1024{1024:Fill=0123456789abcd;} >4:1024 <4:1024{1024:Fill=0123456789abcde;} >4:1024 "
         "<4:1024{1024:Fill=0123456789abcdef;} >4:1024 <4:1024{1024:Fill=0123456789abcdef0;} >4:1024 >2:1024 END"},
        {"some of the same attributes left out, then one of them twice or out of order",
         Page("<Path Fill='a' Stroke='b' Data='c'/><Path Fill='d' Data='e'/><Path Stroke='f'/><Path Data='g' />"
              "<Path Fill='h'\nData='i'/><Path Fill='j' Data='k' Stroke='l'/><Path Data='m' Data='n'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Stroke=b;1024:Data=c;} >4:1024 <4:1024{1024:Fill=d;1024:Data=e;} >4:1024 "
         "<4:1024{1024:Stroke=f;} >4:1024 <4:1024{1024:Data=g;} >4:1024 <4:1024{1024:Fill=h;1024:Data=i;} >4:1024 "
         "<4:1024{1024:Fill=j;1024:Data=k;1024:Stroke=l;} >4:1024 201"},
        {"all of them left out, or another one in their place",
         Page("<Path Fill='a' Data='b'/><Path/><Path Fill='a' Data='b'/><Path Stroke='c'/><Path Fill='d' Clip='e'/>"),
         "<2:1024{} <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 <4:1024{} >4:1024 <4:1024{1024:Fill=a;1024:Data=b;} >4:1024 "
         "<4:1024{1024:Stroke=c;} >4:1024 <4:1024{1024:Fill=d;1024:Clip=e;} >4:1024 >2:1024 END"},
        {"xml: attributes keep namespace 0",
         Page("<Glyphs xml:lang='en' Fill='a'/><Glyphs xml:lang='de' Fill='b'/>"),
         "<2:1024{} <3:1024{0:lang=en;1024:Fill=a;} >3:1024 <3:1024{0:lang=de;1024:Fill=b;} >3:1024 >2:1024 END"},
    };
    for (const Case& c : cases) {
        Reader r(c.xml);
        // A new Reader for each case, so no shape is carried over from the case before. The
        // attributes are compared too, since a value taken from the wrong sibling would not show
        // in the tags alone.
        EXPECT_EQ(c.expected, WalkWithAttributes(r)) << c.name;
    }

    // Hidden, inside an AlternateContent, under processed content.
    struct McCase {
        const char* name;
        std::string body;
        std::string rootAttributes;
        // In the last case p is bound to the namespace of Path itself, so the second Path falls
        // under ProcessContent, where xml:lang is not allowed. It must fail although its sibling
        // with the same text was fine.
        std::string expected;
    } mcCases[] = {
        {"inside ignored content", "<Path Fill='a'/><v2:Circle><Path Fill='b'/></v2:Circle><Path Fill='c'/>",
         " mc:Ignorable='v2'", "<2:1024{} <4:1024{1024:Fill=a;} >4:1024 <4:1024{1024:Fill=c;} >4:1024 >2:1024 END"},
        {"straight inside an AlternateContent", "<Path Fill='a'/><mc:AlternateContent><Path Fill='b'/></mc:AlternateContent>",
         "", "<2:1024{} <4:1024{1024:Fill=a;} >4:1024 201"},
        {"named for processed content, with xml:lang",
         "<Path xml:lang='en' Fill='a'/><Canvas xmlns:p='" + x + "' mc:Ignorable='p' mc:ProcessContent='p:Path'>"
         "<Path xml:lang='en' Fill='b'/></Canvas>",
         "", "<2:1024{} <4:1024{0:lang=en;1024:Fill=a;} >4:1024 <1:1024{} 201"},
    };
    for (const McCase& c : mcCases) {
        Reader r(McPage(c.body, c.rootAttributes));
        EXPECT_EQ(c.expected, WalkWithAttributes(r)) << c.name;
    }

    // A map registered again between siblings gives the next one its ids.
    const UTXMLTAGMAP otherMap[] = {{9, "Path"}};
    Reader r(Page("<Path Fill='a'/><Path Fill='b'/>"));
    UTXMLTAG tag;
    ASSERT_EQ(0, r.Next(tag));
    ASSERT_EQ(0, r.Next(tag));
    // The end of the first Path. The map is thus changed between two siblings that are written
    // alike.
    ASSERT_EQ(0, r.Next(tag));
    ASSERT_EQ(0, UTXMLAddTagMap(r.state, kXps, 50, 51, otherMap, 1));
    ASSERT_EQ(0, r.Next(tag));
    EXPECT_EQ(9u, tag.tagId);
    EXPECT_EQ(50u, tag.namespaceId);
    // Both id and namespace come from the new map. The attribute has the element id 50 and not 51,
    // because it has no prefix.
    EXPECT_EQ(u"50:Fill=b;", r.Attributes());
}

// Every byte in a value read by a sibling's shape, at every place in and
// after the 64-byte steps of the input: read the same wherever it falls.
TEST(XmlReader, EveryByteReadAlikeWhereverItFalls) {
    for (int byte = 0; byte < 256; ++byte) {
        std::string first;
        for (size_t pad = 0; pad < 64; ++pad) {
            // The padding moves the tested byte through 64 neighbouring places, so it meets each
            // offset within a 64-byte step once.
            std::string value = std::string(pad, 'x') + char(byte);
            // The first Path is there to give the shape that the second, with the tested byte, is
            // read by.
            Reader r(Page("<Path Fill='a'/><Path Fill='" + value + "'/>"));
            std::string walk = WalkWithAttributes(r);
            size_t at = walk.find("Fill=" + std::string(pad, 'x'));
            // Cuts the padding out after the 5 characters of "Fill=", so that walks of different
            // padding can be compared. If the byte made the tag fail, the padded value is not in
            // the walk and nothing is cut.
            if (at != std::string::npos) walk.erase(at + 5, pad);
            if (pad == 0)
                first = walk;
            else
                EXPECT_EQ(first, walk) << "byte " << byte << " after " << pad;
        }
    }
}

// A run of siblings read whole and cut at every byte: each cut gives the
// tags before it as the whole run does, then a failure. The values end on
// and around 64-byte steps of the input and some hold the other quote, a
// tab or a character from 0x80.
TEST(XmlReader, EveryCutOfARunOfSiblings) {
    std::string body;
    // Gives lengths 40, 49 and so on up to 148, 13 elements in all.
    for (int n = 40; n < 150; n += 9) {
        std::string value(static_cast<size_t>(n), 'a');
        if (n % 3 == 0) value[static_cast<size_t>(n / 2)] = '"';
        if (n % 4 == 0) value[static_cast<size_t>(n / 3)] = '\t';
        // Replaces two bytes by one two-byte character, so the value keeps its length of n bytes.
        // For n = 40 the character stands at byte 10 and the tab at byte 13.
        if (n % 5 == 0) value.replace(static_cast<size_t>(n / 4), 2, "\xC3\xA9");
        // Data is quoted the other way from Fill, and for odd n it holds a single quote: 49 gives
        // Data="M 49'", where that quote must not end the value.
        body += "<Path Fill='" + value + "' Data=\"M " + std::to_string(n) + (n % 2 ? "'\"" : "\"") + "/>\n";
    }
    std::string whole = Page(body);
    Reader full(whole);
    std::string expected = WalkWithAttributes(full);
    // The uncut run has to be good, or comparing the cuts with it would prove nothing.
    ASSERT_EQ("END", expected.substr(expected.size() - 3));
    // Stops one short of the full size, so even the longest cut lacks the final '>' and has to
    // fail.
    for (size_t n = 0; n < whole.size(); ++n) {
        Reader cut(whole.substr(0, n));
        std::string walk = WalkWithAttributes(cut);
        // Values hold spaces too, but the last space of the walk is still the one behind the last
        // complete tag, since the code after it has none.
        size_t last = walk.rfind(' ');
        std::string before = last == std::string::npos ? "" : walk.substr(0, last + 1);
        std::string code = walk.substr(before.size());
        // A cut may deliver fewer tags than the whole but no different ones, and none that is only
        // partly there.
        EXPECT_EQ(before, expected.substr(0, before.size())) << "cut at " << n;
        // A failure prints as a number, so a leading digit tells it from "END" and from the end of
        // "NO END".
        EXPECT_TRUE(code != "END" && !code.empty() && std::isdigit(static_cast<unsigned char>(code[0])))
            << "cut at " << n << ": " << walk;
    }
}

// ---- real files ----

// Every XML part of a package, read to its end: the first result other than 0.
struct PartResult {
    std::string name;
    int16_t result;
    // Start tags read before the result, used in the failure message to show how far the part was
    // read.
    int tags;
};

// Returns an empty list if the package does not open, and leaves out entries that cannot be read
// in full. With pagesOnly just the .fpage parts are read, otherwise the other listed XML parts as
// well.
std::vector<PartResult> ReadXmlParts(const std::string& path, bool pagesOnly) {
    std::vector<PartResult> results;
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!zip) return results;
    zip_int64_t entries = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        std::string name = zip_get_name(zip, i, 0);
        // Compares without regard to case by lowering only the name, so the suffixes passed in
        // have to be in lower case: "1.FPAGE" fits ".fpage".
        auto ends = [&](const char* suffix) {
            size_t n = std::strlen(suffix);
            // Must come first: for a name shorter than the suffix the unsigned subtraction below
            // would wrap round.
            if (name.size() < n) return false;
            for (size_t k = 0; k < n; ++k)
                if (std::tolower(static_cast<unsigned char>(name[name.size() - n + k])) != suffix[k]) return false;
            return true;
        };
        bool page = ends(".fpage");
        if (pagesOnly ? !page : !(page || ends(".fdoc") || ends(".fdseq") || ends(".rels") || ends(".dict")))
            continue;
        zip_stat_t st;
        if (zip_stat_index(zip, i, 0, &st) != 0) continue;
        // Sized from the uncompressed length in the entry, which is also what the read below is
        // checked against.
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(zip, i, 0);
        if (!f) continue;
        zip_int64_t got = zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        if (got != static_cast<zip_int64_t>(st.size)) continue;
        Reader r(data);
        // Starts with the result of UTXMLInit, so a part that fails there skips the loop and is
        // reported with 0 tags.
        int16_t rc = r.initResult;
        int tags = 0;
        UTXMLTAG tag;
        while (rc == 0) {
            rc = r.Next(tag);
            if (rc == 0 && !(tag.flags & UTXML_ENDTAG)) {
                ++tags;
                // The text is thrown away. The call makes the reader convert all values of real
                // pages and runs the check for the closing zero on each.
                r.Attributes();
            }
        }
        // Reached with a code other than 0: UTXML_END for a part read to its end, otherwise the
        // failure.
        results.push_back({name, rc, tags});
    }
    zip_close(zip);
    return results;
}

TEST(Corpus, EveryXmlPartReadsToItsEnd) {
    std::string dir = CorpusDir().string();
    // The corpus is optional, so a checkout without it skips the test instead of failing.
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext != ".xps" && ext != ".oxps") continue;
        ++files;
        for (const PartResult& p : ReadXmlParts(entry.path().string(), false))
            EXPECT_EQ(UTXML_END, p.result) << entry.path().filename().string() << " " << p.name << " after " << p.tags;
    }
    if (files == 0) GTEST_SKIP() << "no packages in " << dir;
}

TEST(Corpus, MarkupCompatibilityViolationsAreFound) {
    std::string dir = (CorpusDir() / "conformance").string();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no conformance files at " << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string file = entry.path().filename().string();
        // The file name tells which packages hold a markup compatibility violation; others in the
        // directory are passed over.
        if (file.find("__MC_") == std::string::npos) continue;
        // M1.1 is an element of a namespace without a map: delivered with id 0 for the caller to pass over.
        if (file.find("MC_M1.1") != std::string::npos) continue;
        ++files;
        // One page that does not read to its end is enough, since the other pages of such a
        // package may be in order.
        bool found = false;
        for (const PartResult& p : ReadXmlParts(entry.path().string(), true))
            if (p.result != UTXML_END) found = true;
        EXPECT_TRUE(found) << file;
    }
    // Reports a skip when no file was checked, so that an empty selection does not look like a
    // pass.
    if (files == 0) GTEST_SKIP() << "no markup compatibility files";
}

}  // namespace
