// The stream protocol as a host sees it: open, sections with their drawing
// headers, reads with their breaks and pauses, the stream position, close.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "document/document.h"
#include "filter_test_host.h"
#include "support/recording_host.h"
#include "page/page.h"

namespace {

using spine::Host;
using Lines = std::vector<std::string>;

const std::string kCharSet = "CharSet 0x14b00000";
const std::string kSectionKind = "SectionKind 6 0 0";

std::string HeaderLine(int width, int height) {
    return spine::Format("Header 48 0 0 %d %d 96 96 0 0xffffff 1 0 0", width, height);
}

const char* kLetter = "Width=\"816\" Height=\"1056\"";

// Gives the pages of a document their objects without parsing them: the
// page list is loaded, and each page marked parsed with the given number of
// objects of a kind that sends nothing but its break.
void GivePagesObjects(Host& host, int documentIndex, const std::vector<int>& objectCounts) {
    XpsInstance* inst = host.inst();
    DocumentRecord* document = &inst->documents[documentIndex];
    ASSERT_EQ(LoadPageList(document, inst), 0);
    ASSERT_EQ(document->pageCount, int32_t(objectCounts.size()));
    for (size_t p = 0; p < objectCounts.size(); p++) {
        PageRecord* page = &document->pages[p];
        page->loaded = 1;
        for (int i = 0; i < objectCounts[p]; i++) {
            uint64_t record = 0;
            ASSERT_EQ(AppendPageObject(page, 99, &record, sizeof record), 0);
        }
    }
}

TEST(StreamOpen, FillsTheFilterInformation) {
    Host host;
    ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter}})), 0);
    const SOFILTERINFO& info = host.info();
    EXPECT_EQ(info.sectionKind, 6u);
    EXPECT_EQ(info.charSet, 0x14B00000u);
    EXPECT_EQ(info.notWritten, 0xA5A5A5A5u);
    EXPECT_STREQ(info.formatName, "Microsoft XML Paper Spec");
    EXPECT_EQ(uint8_t(info.formatName[25]), 0xEE);  // 25 bytes written, no more

    StreamPosition position = host.GetData();
    const uint32_t expected[6] = {0, 0, 0, 0, 0, 0x10000};
    EXPECT_EQ(memcmp(&position, expected, sizeof expected), 0);
    EXPECT_EQ(host.inst()->hostFile != nullptr, true);
    EXPECT_EQ(host.inst()->fileId, 5);
    EXPECT_TRUE(host.log().empty());  // nothing is sent before the first section
}

TEST(StreamRead, OneDocumentOfTwoPages) {
    Host host;
    ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, "Width=\"400.7\" Height=\"300.2\""}})), 0);
    GivePagesObjects(host, 0, {2, 1});
    host.RunToEnd();
    const Lines expected = {
        kSectionKind, kCharSet, HeaderLine(816, 1056), "> Section 0",
        "Break 10 0", "Break 10 0", "Break 3 0", "> Read 0",
        kSectionKind, HeaderLine(400, 300), "> Section 0",
        "Break 10 0", "Break 2 0", "> Read 0",
    };
    EXPECT_EQ(host.log(), expected);
    EXPECT_EQ(host.inst()->position.documentIndex, 1);
    EXPECT_EQ(host.inst()->position.pageIndex, 0);
}

struct PauseCase {
    const char* name;
    // The answer to the nth break 10 of the stream (from 1).
    std::function<int32_t(int n)> answer;
    Lines expected;  // the reads of both sections
};

TEST(StreamRead, PausesOnTheHostsAnswer) {
    const PauseCase cases[] = {
        {"after every object", [](int) { return 1; },
         {"Break 10 0", "> Read 0", "Break 10 0", "> Read 0", "Break 3 0", "> Read 0",
          "Break 10 0", "> Read 0", "Break 2 0", "> Read 0"}},
        {"after the last object of a page", [](int n) { return n == 2 || n == 3 ? 1 : 0; },
         {"Break 10 0", "Break 10 0", "> Read 0", "Break 3 0", "> Read 0",
          "Break 10 0", "> Read 0", "Break 2 0", "> Read 0"}},
        {"only the low 16 bits count", [](int) { return 0x10000; },
         {"Break 10 0", "Break 10 0", "Break 3 0", "> Read 0", "Break 10 0", "Break 2 0", "> Read 0"}},
        {"a negative answer pauses", [](int n) { return n == 1 ? -1 : 0; },
         {"Break 10 0", "> Read 0", "Break 10 0", "Break 3 0", "> Read 0", "Break 10 0", "Break 2 0",
          "> Read 0"}},
    };
    for (const PauseCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        int objectBreaks = 0;
        host.recorder().breakAnswer = [&](uint16_t kind) { return kind == 10 ? c.answer(++objectBreaks) : 0; };
        ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, kLetter}})), 0);
        GivePagesObjects(host, 0, {2, 1});
        host.RunToEnd();
        Lines reads;
        for (const std::string& line : host.log())
            if (line.rfind("Break", 0) == 0 || line.rfind("> Read", 0) == 0) reads.push_back(line);
        EXPECT_EQ(reads, c.expected);
    }
}

TEST(StreamRead, DocumentEndsAndTheSparePositionValue) {
    Host host;
    ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, kLetter}, {kLetter}})), 0);
    EXPECT_EQ(host.Section(), 0);
    EXPECT_EQ(host.GetData().spare, 0u);
    struct Step {
        int breakKind;
        int32_t documentIndex, pageIndex;
    };
    const Step steps[] = {{3, 0, 1}, {3, 1, 0}, {2, 2, 0}};
    for (size_t i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        if (i > 0) {
            EXPECT_EQ(host.Section(), 0);
        }
        EXPECT_EQ(host.ReadPage(1), steps[i].breakKind);
        StreamPosition position = host.GetData();
        EXPECT_EQ(position.documentIndex, steps[i].documentIndex);
        EXPECT_EQ(position.pageIndex, steps[i].pageIndex);
        EXPECT_EQ(position.spare, 0xFFFFFFFFu);
        EXPECT_EQ(position.objectIndex, 0);
        EXPECT_EQ(position.propertiesSent, 1u);
    }
    // A page without objects: its read sends only the page-end break.
    EXPECT_EQ(spine::Without(host.log(), "> Section"),
              (Lines{kSectionKind, kCharSet, HeaderLine(816, 1056), "Break 3 0", "> Read 0", kSectionKind,
                     HeaderLine(816, 1056), "Break 3 0", "> Read 0", kSectionKind, HeaderLine(816, 1056),
                     "Break 2 0", "> Read 0"}));
}

std::string PackageWithProperties() {
    return spine::Package(
        spine::Sequence(spine::DocRef("/d.fdoc")),
        {{"d.fdoc", spine::Document(spine::PageContent("p.fpage", kLetter) + spine::PageContent("p.fpage", kLetter))},
         {"p.fpage", spine::EmptyPage()},
         {"docProps/core.xml",
          "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
          "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Report</dc:title>"
          "<dc:creator>Ann</dc:creator></cp:coreProperties>"}},
        "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_CORE_PROPERTIES "\" Target=\"/docProps/core.xml\"/>");
}

TEST(StreamSection, PropertiesAndCharacterSetOncePerStream) {
    Host host;
    for (int stream = 0; stream < 2; stream++) {
        SCOPED_TRACE(stream);
        host.log().clear();
        ASSERT_EQ(host.Open(PackageWithProperties()), 0);
        host.RunToEnd();
        const Lines expected = {kSectionKind, "Property 1 Report", "Property 3 Ann", kCharSet,
                                HeaderLine(816, 1056), "> Section 0", "Break 3 0", "> Read 0",
                                kSectionKind, HeaderLine(816, 1056), "> Section 0", "Break 2 0", "> Read 0"};
        EXPECT_EQ(host.log(), expected);
        host.Close();
        EXPECT_TRUE(host.StreamStateClear());
    }
}

TEST(StreamSection, HeaderSizesTruncateTowardZero) {
    struct SizeCase {
        const char* attributes;
        int width, height;
    };
    const SizeCase cases[] = {
        {"Width=\"816.9\" Height=\"1056.5\"", 816, 1056},
        {"Width=\"-5.7\" Height=\"0.99\"", -5, 0},
        {"", 0, 0},
        {"Width=\"1e300\" Height=\"-1e300\"", INT_MAX, INT_MIN},
        {"Width=\"2147483647.5\" Height=\"-2147483648.9\"", INT_MAX, INT_MIN},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.attributes);
        Host host;
        ASSERT_EQ(host.Open(spine::SizedPackage({{c.attributes}})), 0);
        EXPECT_EQ(host.Section(), 0);
        EXPECT_EQ(host.log()[2], HeaderLine(c.width, c.height));
    }
}

struct OpenFailure {
    const char* name;
    std::string package;
};

TEST(StreamOpen, UnusablePackagesCloseTheStream) {
    const std::string page = spine::EmptyPage();
    const OpenFailure cases[] = {
        {"not a package", "this is no zip file"},
        {"no relationship",
         xpstest::MakeZip({{"[Content_Types].xml", xpstest::kContentTypes},
                           {"_rels/.rels", spine::Rels("")},
                           {"FixedDocumentSequence.fdseq", spine::Sequence(spine::DocRef("/d.fdoc"))}})},
        {"relationship to a missing part",
         xpstest::MakeZip({{"[Content_Types].xml", xpstest::kContentTypes},
                           {"_rels/.rels", spine::Rels(spine::SequenceRel())}})},
        {"no document", spine::Package(spine::Sequence(""), {})},
        {"no Source", spine::Package(spine::Sequence("<DocumentReference/>" + spine::DocRef("/d.fdoc")), {})},
        {"only other namespaces",
         spine::Package(spine::Sequence("<x:DocumentReference xmlns:x=\"urn:x\" Source=\"/d.fdoc\"/>"), {})},
        {"malformed sequence", spine::Package("<FixedDocumentSequence xmlns=\"" + std::string(spine::kXpsNs) +
                                                  "\"><DocumentReference Sou",
                                              {})},
    };
    for (const OpenFailure& c : cases) {
        SCOPED_TRACE(c.name);
        long start = XpsHeapLiveBlocks();
        {
            Host host;
            ASSERT_TRUE(host.Alloc());
            ASSERT_TRUE(host.Load(c.package));
            long before = XpsHeapLiveBlocks();
            EXPECT_EQ(host.OpenStream(), -2);
            EXPECT_TRUE(host.StreamStateClear());
            EXPECT_EQ(XpsHeapLiveBlocks(), before);
            EXPECT_TRUE(host.log().empty());
        }
        EXPECT_EQ(XpsHeapLiveBlocks(), start);
    }
}

TEST(StreamSection, UnreadableDocumentsDoNotStopTheOthers) {
    std::string package = spine::Package(
        spine::Sequence(spine::DocRef("/empty.fdoc") + spine::DocRef("/missing.fdoc") + spine::DocRef("/d.fdoc")),
        {{"empty.fdoc", spine::Document("")},
         {"d.fdoc", spine::Document(spine::PageContent("p.fpage", kLetter))},
         {"p.fpage", spine::EmptyPage()}});
    Host host;
    ASSERT_EQ(host.Open(package), 0);
    ASSERT_EQ(host.inst()->documentCount, 3);
    EXPECT_EQ(host.RunToEnd(), 3);
    const Lines expected = {
        kSectionKind, kCharSet, "Failure 9", "> Section -2", "Break 3 0", "> Read 0",
        kSectionKind, "Failure 9", "> Section -2", "Break 3 0", "> Read 0",
        kSectionKind, HeaderLine(816, 1056), "> Section 0", "Break 2 0", "> Read 0",
    };
    EXPECT_EQ(host.log(), expected);
    EXPECT_EQ(host.inst()->documents[0].loaded, 1u);
    EXPECT_EQ(host.inst()->documents[1].loaded, 1u);

    // Back on the empty document: its page list is not read again.
    host.log().clear();
    host.SetData(StreamPosition{1, 0, 0, 0, 0, 0x10000});
    EXPECT_EQ(host.Section(), -2);
    EXPECT_EQ(host.log(), (Lines{kSectionKind, "Failure 9", "> Section -2"}));
}

TEST(StreamPosition, ReturningToAnEarlierPage) {
    Host host;
    ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, "Width=\"10\" Height=\"20\""}})), 0);
    GivePagesObjects(host, 0, {2, 1});
    StreamPosition atStart = host.GetData();
    host.Section();
    host.ReadPage();
    StreamPosition atSecond = host.GetData();
    EXPECT_EQ(atSecond.propertiesSent, 1u);
    EXPECT_EQ(atSecond.pageIndex, 1);
    host.Section();
    host.ReadPage();

    // The properties-sent flag comes back as 0: they go out again.
    host.log().clear();
    host.SetData(atStart);
    StreamPosition copy = host.GetData();
    EXPECT_EQ(memcmp(&copy, &atStart, sizeof copy), 0);
    host.Section();
    host.ReadPage();
    EXPECT_EQ(host.log(), (Lines{kSectionKind, kCharSet, HeaderLine(816, 1056), "> Section 0", "Break 10 0",
                                 "Break 10 0", "Break 3 0", "> Read 0"}));

    host.log().clear();
    host.SetData(atSecond);
    host.Section();
    host.ReadPage();
    EXPECT_EQ(host.log(), (Lines{kSectionKind, HeaderLine(10, 20), "> Section 0", "Break 10 0", "Break 2 0",
                                 "> Read 0"}));
    EXPECT_EQ(host.inst()->documents[0].pages[0].objectCount, 2);  // the page was not read again
}

struct OutsideCase {
    int32_t documentIndex, pageIndex, objectIndex;
    int16_t sectionResult;
    Lines section;  // after the section kind
    Lines read;
    int32_t documentAfter, pageAfter;
};

TEST(StreamPosition, PositionsOutsideTheListsTouchNothing) {
    const Lines failure = {"Failure 9", "> Section -2"};
    const Lines header = {HeaderLine(816, 1056), "> Section 0"};
    const OutsideCase cases[] = {
        {2, 0, 0, -2, failure, {"Break 2 0", "> Read 0"}, 2, 0},
        {-1, 0, 0, -2, failure, {"Break 2 0", "> Read 0"}, -1, 0},
        {INT32_MAX, 0, 0, -2, failure, {"Break 2 0", "> Read 0"}, INT32_MAX, 0},
        {INT32_MIN, 3, 0, -2, failure, {"Break 2 0", "> Read 0"}, INT32_MIN, 3},
        {0, 2, 0, -2, failure, {"Break 3 0", "> Read 0"}, 1, 0},
        {0, -1, 0, -2, failure, {"Break 3 0", "> Read 0"}, 1, 0},
        {0, INT32_MIN, 0, -2, failure, {"Break 3 0", "> Read 0"}, 1, 0},
        {1, 1, 0, -2, failure, {"Break 2 0", "> Read 0"}, 2, 0},
        {0, 0, -1, 0, header, {"Break 3 0", "> Read 0"}, 0, 1},
        {0, 0, INT32_MIN, 0, header, {"Break 3 0", "> Read 0"}, 0, 1},
        {0, 0, 1, 0, header, {"Break 10 0", "Break 3 0", "> Read 0"}, 0, 1},
        {0, 0, 2, 0, header, {"Break 3 0", "> Read 0"}, 0, 1},
        {0, 0, INT32_MAX, 0, header, {"Break 3 0", "> Read 0"}, 0, 1},
    };
    for (const OutsideCase& c : cases) {
        SCOPED_TRACE(spine::Format("document %d page %d object %d", c.documentIndex, c.pageIndex, c.objectIndex));
        Host host;
        ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, kLetter}, {kLetter}})), 0);
        GivePagesObjects(host, 0, {2, 0});
        host.SetData(StreamPosition{1, c.documentIndex, c.pageIndex, 0, c.objectIndex, 0x10000});
        EXPECT_EQ(host.Section(), c.sectionResult);
        Lines section(host.log().begin() + 1, host.log().end());
        EXPECT_EQ(host.log()[0], kSectionKind);
        EXPECT_EQ(section, c.section);
        host.log().clear();
        EXPECT_EQ(host.Read(), 0);
        EXPECT_EQ(host.log(), c.read);
        EXPECT_EQ(host.GetData().documentIndex, c.documentAfter);
        EXPECT_EQ(host.GetData().pageIndex, c.pageAfter);
    }
}

TEST(StreamClose, SafeOnClosedAndRepeatedStreams) {
    Host host;
    ASSERT_TRUE(host.Alloc());
    long live = XpsHeapLiveBlocks();
    host.Close();  // never opened
    EXPECT_TRUE(host.StreamStateClear());
    ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter}})), 0);
    host.Section();
    host.Close();
    host.Close();
    EXPECT_TRUE(host.StreamStateClear());
    EXPECT_EQ(XpsHeapLiveBlocks(), live);
}

TEST(StreamSection, FailedPageStillGetsItsHeader) {
    Host host;
    ASSERT_EQ(host.Open(spine::Package(spine::Sequence(spine::DocRef("/d.fdoc")),
                                       {{"d.fdoc", spine::Document(spine::PageContent("missing.fpage", kLetter))}})),
              0);
    int16_t result = host.Section();
    EXPECT_NE(result, 0);
    EXPECT_EQ(host.Read(), 0);
    EXPECT_EQ(host.log(), (Lines{kSectionKind, kCharSet, "Failure 9", HeaderLine(816, 1056),
                                 spine::Format("> Section %d", result), "Break 2 0", "> Read 0"}));
    EXPECT_EQ(host.inst()->documents[0].pages[0].loaded, 1u);
}

TEST(StreamSection, NothingToShowWithoutAnOpenStream) {
    // A host that goes on after a failed open finds no document.
    Host host;
    ASSERT_TRUE(host.Alloc());
    ASSERT_TRUE(host.Load(spine::Package(spine::Sequence(""), {})));
    ASSERT_EQ(host.OpenStream(), -2);
    EXPECT_EQ(host.Section(), -2);
    EXPECT_EQ(host.Read(), 0);
    EXPECT_EQ(host.log(), (Lines{kSectionKind, kCharSet, "Failure 9", "> Section -2", "Break 2 0", "> Read 0"}));
}

TEST(StreamClose, ReleasesEverythingOfTheStream) {
    long start = XpsHeapLiveBlocks();
    {
        Host host;
        ASSERT_TRUE(host.Alloc());
        long afterAlloc = XpsHeapLiveBlocks();
        ASSERT_EQ(host.Open(spine::SizedPackage({{kLetter, kLetter, kLetter}, {kLetter}})), 0);
        GivePagesObjects(host, 0, {3, 0, 5});
        host.RunToEnd();
        EXPECT_GT(XpsHeapLiveBlocks(), afterAlloc);
        host.Close();
        EXPECT_TRUE(host.StreamStateClear());
        EXPECT_EQ(XpsHeapLiveBlocks(), afterAlloc);
    }
    EXPECT_EQ(XpsHeapLiveBlocks(), start);
}

}  // namespace

namespace {

TEST(StreamTrace, SeveralDocumentsThroughTheReferenceHost) {
    std::string package = xpstest::MakeXps({{xpstest::FixedPage(""), xpstest::FixedPage("", 100, 200)},
                                            {xpstest::FixedPage("")}});
    const std::vector<std::string> expected = {
        "> VwStreamOpen 0",
        "SoEmitSectionKind 6 0 0",
        "SoSetCharSet 0x14B00000",
        "SoEmitDrawingHeader 48 0 0 816 1056 96 96 0 16777215 1 0 0",
        "> VwStreamSection 0",
        "SoEmitBreak 3 0",
        "> VwStreamRead 0",
        "SoEmitSectionKind 6 0 0",
        "SoEmitDrawingHeader 48 0 0 100 200 96 96 0 16777215 1 0 0",
        "> VwStreamSection 0",
        "SoEmitBreak 3 0",
        "> VwStreamRead 0",
        "SoEmitSectionKind 6 0 0",
        "SoEmitDrawingHeader 48 0 0 816 1056 96 96 0 16777215 1 0 0",
        "> VwStreamSection 0",
        "SoEmitBreak 2 0",
        "> VwStreamRead 0",
        "> VwStreamClose",
    };
    EXPECT_EQ(xpstest::TraceStream(package), expected);
}

// Whatever the pages hold: paused, a read sends one object's break or the
// page end; unpaused, every read runs its page to the end.
TEST(StreamTrace, PausedReadsSendOneObjectEach) {
    const std::string paths = "<Path Data=\"M 0,0 L 10,10\" Fill=\"#000000\"/><Path Data=\"M 1,1 L 2,2\"/>";
    std::string package = xpstest::MakeXps({{xpstest::FixedPage(paths), xpstest::FixedPage(paths)}});
    for (bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "unpaused");
        xpstest::StreamOptions options;
        options.pause = pause;
        auto lines = xpstest::Grep(xpstest::TraceStream(package, options), "");
        int objectBreaks = 0, pageBreaks = 0, reads = 0;
        for (const std::string& line : lines) {
            if (line == "SoEmitBreak 10 0") objectBreaks++;
            if (line == "SoEmitBreak 3 0" || line == "SoEmitBreak 2 0") pageBreaks++;
            if (line.rfind("> VwStreamRead", 0) == 0) {
                reads++;
                if (pause) {
                    EXPECT_EQ(objectBreaks + pageBreaks, 1) << "read " << reads;
                } else {
                    EXPECT_EQ(pageBreaks, 1) << "read " << reads;
                }
                objectBreaks = pageBreaks = 0;
            }
        }
        EXPECT_EQ(lines.back(), "> VwStreamClose");
        EXPECT_GE(reads, 2);
    }
}

}  // namespace
