// The document sequence: which DocumentReference elements become documents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_host.h"

namespace {

using spine::Host;

std::string Text(const AttributeString& s) {
    if (s.text == nullptr) return "(null)";
    EXPECT_EQ(s.text[s.length - 1], u'\0');
    return spine::Narrow(s.text, s.length - 1);
}

struct SequenceCase {
    const char* name;
    std::string content;                // inside the FixedDocumentSequence root
    std::vector<std::string> sources;   // none: VwStreamOpen gives -2
};

TEST(DocumentSequence, WhichReferencesCount) {
    using spine::DocRef;
    const std::string other = "xmlns:x=\"urn:other\"";
    const SequenceCase cases[] = {
        {"three in order", DocRef("a.fdoc") + DocRef("b.fdoc") + DocRef("c.fdoc"), {"a.fdoc", "b.fdoc", "c.fdoc"}},
        {"no Source ends the reading", DocRef("a") + "<DocumentReference/>" + DocRef("c"), {"a"}},
        {"no Source first", "<DocumentReference/>" + DocRef("c"), {}},
        {"Source of another namespace", "<DocumentReference x:Source=\"a\" " + other + "/>" + DocRef("b"), {}},
        {"a second root ends the reading",
         DocRef("a") + "<FixedDocumentSequence>" + DocRef("b") + "</FixedDocumentSequence>" + DocRef("c"), {"a"}},
        {"other namespaces with their subtrees",
         "<x:Ext " + other + "><DocumentReference Source=\"hidden\"/></x:Ext>" + DocRef("b"), {"b"}},
        {"unknown XPS elements with their subtrees", "<Foo>" + DocRef("hidden") + "</Foo>" + DocRef("b"), {"b"}},
        {"references wherever they stand",
         "<DocumentReference Source=\"a\">" + DocRef("b") + "<x:y " + other + "/></DocumentReference>" + DocRef("c"),
         {"a", "b", "c"}},
        {"an empty Source counts", "<DocumentReference Source=\"\"/>" + DocRef("b"), {"", "b"}},
        {"escapes kept as written", DocRef("a&amp;b.fdoc"), {"a&amp;b.fdoc"}},
    };
    for (const SequenceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        int16_t result = host.Open(spine::Package(spine::Sequence(c.content), {}));
        if (c.sources.empty()) {
            EXPECT_EQ(result, -2);
            continue;
        }
        ASSERT_EQ(result, 0);
        std::vector<std::string> sources;
        for (int32_t i = 0; i < host.inst()->documentCount; i++) {
            const DocumentRecord& d = host.inst()->documents[i];
            EXPECT_EQ(d.loaded, 0u);
            EXPECT_EQ(d.pageCount, 0);
            sources.push_back(Text(d.source));
        }
        EXPECT_EQ(sources, c.sources);
        EXPECT_EQ(host.inst()->position.nextFontId, FIRST_FONT_ID);
    }
}

TEST(DocumentSequence, ReferencesBeforeAReaderFailureCount) {
    Host host;
    std::string sequence = std::string("<FixedDocumentSequence xmlns=\"") + spine::kXpsNs + "\">" +
                           spine::DocRef("a") + spine::DocRef("b") + "<Bad></Worse></FixedDocumentSequence>";
    ASSERT_EQ(host.Open(spine::Package(sequence, {})), 0);
    EXPECT_EQ(host.inst()->documentCount, 2);
}

TEST(DocumentSequence, OpenXpsPackages) {
    const std::string oxps = UTXML_NS_OXPS_URI;
    std::string package = xpstest::MakeZip({
        {"[Content_Types].xml", xpstest::kContentTypes},
        {"_rels/.rels", spine::Rels("<Relationship Id=\"R0\" Type=\"" PKG_RELTYPE_OXPS_FIXEDREPRESENTATION
                                    "\" Target=\"/FixedDocumentSequence.fdseq\"/>")},
        {"FixedDocumentSequence.fdseq",
         "<FixedDocumentSequence xmlns=\"" + oxps + "\"><DocumentReference Source=\"/d.fdoc\"/></FixedDocumentSequence>"},
        {"d.fdoc", "<FixedDocument xmlns=\"" + oxps + "\"><PageContent Source=\"p.fpage\" Width=\"12\" Height=\"34\"/>"
                   "</FixedDocument>"},
        {"p.fpage", "<FixedPage xmlns=\"" + oxps + "\" xml:lang=\"en\"/>"},
    });
    Host host;
    ASSERT_EQ(host.Open(package), 0);
    EXPECT_EQ(host.Section(), 0);
    EXPECT_EQ(host.log().back(), "> Section 0");
    EXPECT_EQ(host.inst()->documents[0].pageCount, 1);
    EXPECT_EQ(host.inst()->documents[0].pages[0].width, 12.0);
}

}  // namespace
