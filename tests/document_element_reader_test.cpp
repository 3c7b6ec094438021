// The element stack, skipping, tag maps, attribute copies and numbers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "document/element_reader.h"
#include "host/heap.h"
#include "filter_test_host.h"

namespace {

UTXMLTAG Tag(uint32_t match, uint32_t tagId) { return UTXMLTAG{match, tagId, 0, UTXML_NS_XPS}; }

struct Stack {
    ElementStack stack = {-1, 0, nullptr};
    ~Stack() { Release(); }
    void Release() {
        HeapFree(GetProcessHeap(), 0, stack.entries);
        stack = {-1, 0, nullptr};
    }
};

TEST(TagMaps, NamesSortedAndIdsFromOne) {
    struct Map {
        const UTXMLTAGMAP* entries;
        size_t count;
    };
    for (Map map : {Map{DocumentSequenceTagMap, 2}, Map{DocumentTagMap, 3}, Map{PageTagMap, 26}}) {
        for (size_t i = 0; i < map.count; i++) {
            EXPECT_EQ(map.entries[i].id, i + 1);
            if (i > 0) {
                EXPECT_LT(strcmp(map.entries[i - 1].name, map.entries[i].name), 0) << map.entries[i].name;
            }
        }
    }
    EXPECT_STREQ(PageTagMap[TAG_PATHFIGURE - 1].name, "PathFigure");
    EXPECT_STREQ(PageTagMap[TAG_VISUALBRUSH - 1].name, "VisualBrush");
    EXPECT_STREQ(DocumentTagMap[TAG_PAGECONTENT - 1].name, "PageContent");
}

TEST(ElementStack, GrowsByTenAndIsReused) {
    Stack s;
    for (uint32_t i = 0; i < 10; i++) {
        UTXMLTAG tag = Tag(i, 1);
        ASSERT_EQ(PushElement(&s.stack, &tag), 0);
        EXPECT_EQ(s.stack.capacity, 10);
    }
    UTXMLTAG eleventh = Tag(10, 1);
    ASSERT_EQ(PushElement(&s.stack, &eleventh), 0);
    EXPECT_EQ(s.stack.capacity, 20);
    EXPECT_EQ(s.stack.depth, 10);
    for (uint32_t i = 0; i <= 10; i++) EXPECT_EQ(s.stack.entries[i].match, i);
    UTXMLTAG twelfth = Tag(11, 1);
    ASSERT_EQ(PushElement(&s.stack, &twelfth), 0);

    // The next walk starts over and needs no allocation for 20 open elements.
    s.stack.depth = -1;
    XpsHeapResetCounts();
    for (uint32_t i = 0; i < 20; i++) {
        UTXMLTAG tag = Tag(i, 2);
        ASSERT_EQ(PushElement(&s.stack, &tag), 0);
    }
    EXPECT_EQ(XpsHeapAllocationCount(), 0);
    EXPECT_EQ(s.stack.capacity, 20);
}

TEST(ElementStack, FailedGrowthLeavesTheStackAsItWas) {
    Stack s;
    UTXMLTAG tag = Tag(1, 1);
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(PushElement(&s.stack, &tag), XPS_NOMEMORY);
    XpsHeapFailAt(0, 0);
    EXPECT_EQ(s.stack.depth, -1);
    EXPECT_EQ(s.stack.capacity, 0);
    EXPECT_EQ(s.stack.entries, nullptr);

    for (uint32_t i = 0; i < 10; i++) ASSERT_EQ(PushElement(&s.stack, &tag), 0);
    UTXMLTAG* entries = s.stack.entries;
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(PushElement(&s.stack, &tag), XPS_NOMEMORY);
    XpsHeapFailAt(0, 0);
    EXPECT_EQ(s.stack.depth, 9);
    EXPECT_EQ(s.stack.capacity, 10);
    EXPECT_EQ(s.stack.entries, entries);
}

TEST(ElementStack, PopTestsTheTopEntry) {
    Stack s;
    UTXMLTAG end = Tag(5, 3);
    EXPECT_EQ(PopElement(&s.stack, &end), XPS_UNDERFLOW);
    UTXMLTAG start = Tag(5, 3);
    ASSERT_EQ(PushElement(&s.stack, &start), 0);
    const UTXMLTAG mismatches[] = {Tag(6, 3), Tag(5, 4), Tag(0, 0)};
    for (const UTXMLTAG& other : mismatches) {
        EXPECT_EQ(PopElement(&s.stack, &other), XPS_MISMATCH);
        EXPECT_EQ(s.stack.depth, 0);
    }
    end.flags = UTXML_ENDTAG;
    end.namespaceId = 0;  // only the match value and the tag id are compared
    EXPECT_EQ(PopElement(&s.stack, &end), 0);
    EXPECT_EQ(s.stack.depth, -1);
}

// A reader over markup held in memory.
class Reader {
public:
    explicit Reader(const std::string& markup) : markup_(markup) {
        io_ = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(markup_.data()), markup_.size());
        memset(state_, 0, sizeof state_);
        ok_ = io_ != nullptr && UTXMLInit(state_, io_) == 0 &&
              UTXMLAddTagMap(state_, UTXML_NS_XPS_URI, UTXML_NS_XPS, UTXML_NS_XPS, PageTagMap, 26) == 0;
    }
    ~Reader() {
        UTXMLDeInit(state_);
        if (io_) io_->Close(io_);
    }
    bool ok() const { return ok_; }
    void* state() { return state_; }
    // Reads the next tag and pushes or pops it.
    UTXMLTAG Next(ElementStack* stack) {
        UTXMLTAG tag = {};
        int16_t result;
        do result = UTXMLReadNextTag(state_, &tag, 0);
        while (result == UTXML_AGAIN);
        EXPECT_EQ(result, 0);
        if (IsEndTag(&tag)) {
            EXPECT_EQ(PopElement(stack, &tag), 0);
        } else {
            EXPECT_EQ(PushElement(stack, &tag), 0);
        }
        return tag;
    }

private:
    std::string markup_;
    HIOFILE io_ = nullptr;
    alignas(8) uint8_t state_[UTXML_STATE_SIZE];
    bool ok_ = false;
};

const std::string kRoot = std::string("<FixedPage xmlns=\"") + spine::kXpsNs + "\" xmlns:x=\"urn:other\">";

TEST(SkipElement, PassesOverTheWholeSubtree) {
    Reader reader(kRoot +
                  "<Canvas><x:a><Path/><x:b><Glyphs/></x:b></x:a><Path.Data/></Canvas>"
                  "<Glyphs/></FixedPage>");
    ASSERT_TRUE(reader.ok());
    Stack s;
    reader.Next(&s.stack);                        // FixedPage
    UTXMLTAG canvas = reader.Next(&s.stack);
    ASSERT_TRUE(IsXpsTag(&canvas, TAG_CANVAS));
    EXPECT_EQ(SkipElement(reader.state(), &s.stack), 0);
    EXPECT_EQ(s.stack.depth, 0);
    UTXMLTAG next = reader.Next(&s.stack);
    EXPECT_TRUE(IsXpsTag(&next, TAG_GLYPHS));
    EXPECT_FALSE(IsEndTag(&next));
}

TEST(SkipElement, EmptyElementReadsOnlyItsEndTag) {
    Reader reader(kRoot + "<x:empty/><Path/></FixedPage>");
    ASSERT_TRUE(reader.ok());
    Stack s;
    reader.Next(&s.stack);
    UTXMLTAG empty = reader.Next(&s.stack);
    EXPECT_EQ(empty.namespaceId, 0u);
    EXPECT_EQ(SkipElement(reader.state(), &s.stack), 0);
    EXPECT_EQ(s.stack.depth, 0);
    UTXMLTAG path = reader.Next(&s.stack);
    EXPECT_TRUE(IsXpsTag(&path, TAG_PATH));
    EXPECT_FALSE(IsEndTag(&path));
}

TEST(SkipElement, ReaderFailuresPassThrough) {
    Reader reader(kRoot + "<Canvas><Path>");
    ASSERT_TRUE(reader.ok());
    Stack s;
    reader.Next(&s.stack);
    reader.Next(&s.stack);
    int16_t result = SkipElement(reader.state(), &s.stack);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, UTXML_AGAIN);
}

TEST(CopyAttributeString, CopiesWithItsTerminator) {
    AttributeString s = {};
    const char16_t value[] = u"abc";
    EXPECT_EQ(CopyAttributeString(nullptr, value, 4, nullptr), XPS_NOTEXT);
    EXPECT_EQ(CopyAttributeString(&s, nullptr, 4, nullptr), XPS_NOTEXT);
    EXPECT_EQ(s.text, nullptr);

    long live = XpsHeapLiveBlocks();
    ASSERT_EQ(CopyAttributeString(&s, value, 4, nullptr), 0);
    EXPECT_EQ(s.length, 4u);
    EXPECT_EQ(std::u16string(s.text), u"abc");
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 1);

    // A second copy frees the first.
    const char16_t longer[] = u"longer";
    ASSERT_EQ(CopyAttributeString(&s, longer, 7, nullptr), 0);
    EXPECT_EQ(std::u16string(s.text), u"longer");
    EXPECT_EQ(XpsHeapLiveBlocks(), live + 1);

    // Without memory the string is left empty.
    XpsHeapFailAt(1, 0);
    EXPECT_EQ(CopyAttributeString(&s, value, 4, nullptr), XPS_NOMEMORY);
    XpsHeapFailAt(0, 0);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);

    ASSERT_EQ(CopyAttributeString(&s, value, 4, nullptr), 0);
    ReleaseAttributeString(&s);
    EXPECT_EQ(s.text, nullptr);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
}

// The copy takes the units before the first zero, several at a time for long
// values (windows of eight up to 32 units, up to 64 a step with AVX2, so the
// lengths run to 100); the rest of the buffer stays zero, also where the
// value goes on.
TEST(CopyAttributeString, StopsAtTheFirstZeroWhereverItIs) {
    for (uint32_t length = 1; length <= 100; length++) {
        for (uint32_t zero = 0; zero <= length; zero++) {  // zero == length: none within the length
            std::u16string value;
            for (uint32_t i = 0; i < length + 8; i++) value += static_cast<char16_t>(u'A' + i % 26);
            if (zero < length) value[zero] = 0;
            SCOPED_TRACE(testing::Message() << "length " << length << " zero at " << zero);
            AttributeString s = {};
            ASSERT_EQ(CopyAttributeString(&s, value.c_str(), length, nullptr), 0);
            std::u16string expected = value.substr(0, zero < length ? zero : length);
            expected.resize(length, 0);
            EXPECT_EQ(std::u16string(s.text, length), expected);
            ReleaseAttributeString(&s);
        }
    }
}

// The quick reading of a plain decimal gives what the number reader gives,
// bit for bit and with its result; around its limits (fifteen digits, a
// point without digits on one side, a sign, anything after the digits) the
// reader decides.
TEST(ReadAttributeNumber, AgreesWithTheNumberReader) {
    const char16_t* texts[] = {
        u"0", u"7", u"72.00", u"206.4", u"-12.5", u"+3", u"-0", u"-0.0", u"0.1", u"0.3", u".5", u"-.5", u"5.",
        u"123456789012345", u"1234567890123456", u"12345678.9012345", u"1234567890.123456", u"0.000000000000001",
        u"999999999999999", u"9007199254740993", u"95.74890682883607", u"1e3", u"2.5E-2", u"1.e2", u" 12", u"12 ", u"\t7", u"1,5",
        u".", u"-", u"+", u"", u"-.", u"x1", u"1x", u"--1", u"+-1", u"00000000000000000012.5",
        u"0.30000000000000004", u"1.7976931348623157e308", u"1e400", u"4.9e-324",
    };
    for (const char16_t* text : texts) {
        SCOPED_TRACE(testing::Message() << "text " << std::string(text, text + std::char_traits<char16_t>::length(text)));
        double quick = -1.25, reader = -1.25;
        int16_t quickResult = ReadAttributeNumber(text, &quick);
        EXPECT_EQ(quickResult, UTXMLGetDouble(text, &reader, nullptr));
        EXPECT_EQ(std::memcmp(&quick, &reader, sizeof quick), 0) << quick << " " << reader;
    }
    double value = 3.0;
    EXPECT_EQ(ReadAttributeNumber(nullptr, &value), UTXMLGetDouble(nullptr, &value, nullptr));
}

}  // namespace
