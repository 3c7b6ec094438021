// The page list of a document: which PageContent elements become pages,
// with their sources and sizes, and when a document is unusable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_host.h"

namespace {

using spine::Host;

struct Page {
    std::string source;
    double width, height;
    bool operator==(const Page& o) const { return source == o.source && width == o.width && height == o.height; }
};

std::ostream& operator<<(std::ostream& out, const Page& p) {
    return out << "{" << p.source << " " << p.width << "x" << p.height << "}";
}

struct PageListCase {
    const char* name;
    std::string content;      // inside the FixedDocument root
    std::vector<Page> pages;  // none: the section fails with -2
};

std::string PC(const std::string& source, const std::string& attributes = "") {
    return spine::PageContent(source, attributes);
}

TEST(PageList, WhichPageContentsCount) {
    const std::string other = "xmlns:x=\"urn:other\"";
    const PageListCase cases[] = {
        {"four in order", PC("1", "Width=\"1\" Height=\"2\"") + PC("2") + PC("3", "Height=\"7.5\"") + PC("4", "Width=\"9\""),
         {{"1", 1, 2}, {"2", 0, 0}, {"3", 0, 7.5}, {"4", 9, 0}}},
        {"link targets are passed over",
         "<PageContent Source=\"1\"><PageContent.LinkTargets><LinkTarget Name=\"a\"/><LinkTarget Name=\"b\"/>"
         "</PageContent.LinkTargets></PageContent><LinkTarget Name=\"c\"/>" + PC("2"),
         {{"1", 0, 0}, {"2", 0, 0}}},
        {"a Width that is no number ends the reading",
         PC("1", "Width=\"5\"") + PC("2", "Width=\"wide\" Height=\"3\"") + PC("3"), {{"1", 5, 0}, {"2", 0, 0}}},
        {"attributes of other namespaces are ignored",
         "<PageContent x:Width=\"5\" Source=\"1\" x:Source=\"no\" " + other + "/>", {{"1", 0, 0}}},
        {"a second root ends the reading",
         PC("1") + "<FixedDocument>" + PC("2") + "</FixedDocument>" + PC("3"), {{"1", 0, 0}}},
        {"other elements with their subtrees",
         "<x:Ext " + other + ">" + PC("hidden") + "</x:Ext><Foo>" + PC("hidden") + "</Foo>" + PC("1"), {{"1", 0, 0}}},
        {"no PageContent", "<LinkTarget Name=\"a\"/>", {}},
        {"empty document", "", {}},
    };
    for (const PageListCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        ASSERT_EQ(host.Open(spine::Package(spine::Sequence(spine::DocRef("/d.fdoc")),
                                           {{"d.fdoc", spine::Document(c.content)}})),
                  0);
        int16_t result = host.Section();
        const DocumentRecord& document = host.inst()->documents[0];
        EXPECT_EQ(document.loaded, 1u);
        EXPECT_NE(document.documentPart, nullptr);
        if (c.pages.empty()) {
            EXPECT_EQ(result, -2);
            EXPECT_EQ(host.log(), (std::vector<std::string>{"SectionKind 6 0 0", "CharSet 0x14b00000", "Failure 9",
                                                            "> Section -2"}));
            continue;
        }
        std::vector<Page> pages;
        for (int32_t i = 0; i < document.pageCount; i++) {
            const PageRecord& p = document.pages[i];
            ASSERT_NE(p.source.text, nullptr);
            pages.push_back({spine::Narrow(p.source.text, p.source.length - 1), p.width, p.height});
        }
        EXPECT_EQ(pages, c.pages);
    }
}

TEST(PageList, UnopenableDocumentIsReportedOnce) {
    Host host;
    ASSERT_EQ(host.Open(spine::Package(spine::Sequence(spine::DocRef("/missing.fdoc")), {})), 0);
    EXPECT_EQ(host.Section(), -2);
    EXPECT_EQ(host.inst()->documents[0].loaded, 1u);
    EXPECT_EQ(host.inst()->documents[0].pageCount, 0);
    EXPECT_EQ(host.log().back(), "> Section -2");
    EXPECT_EQ(host.log()[host.log().size() - 2], "Failure 9");
}

TEST(PageList, ReadOnlyWhenTheDocumentsFirstSectionComes) {
    Host host;
    ASSERT_EQ(host.Open(spine::SizedPackage({{"", ""}, {""}})), 0);
    EXPECT_EQ(host.inst()->documents[0].loaded, 0u);
    EXPECT_EQ(host.inst()->documents[1].loaded, 0u);
    host.Section();
    EXPECT_EQ(host.inst()->documents[0].loaded, 1u);
    EXPECT_EQ(host.inst()->documents[1].loaded, 0u);
    EXPECT_EQ(host.inst()->documents[1].documentPart, nullptr);
}

}  // namespace
