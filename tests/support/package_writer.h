// Builds ZIP packages in memory for tests.
#pragma once
#include <string>
#include <vector>

namespace xpstest {

struct ZipEntry {
    std::string name;   // ZIP item name, no leading '/'
    std::string data;
    bool deflate = true;
};

// The [Content_Types].xml of the packages MakeXps writes; the package
// library does not read it, but real packages have it.
extern const char* const kContentTypes;

// A ZIP archive holding the entries in order.
std::string MakeZip(const std::vector<ZipEntry>& entries);

// An XPS package: one FixedDocument per element of documents, each page a
// complete FixedPage part's markup. Parts are named
// Documents/<d>/FixedDocument.fdoc and Documents/<d>/Pages/<p>.fpage (from 1),
// with FixedDocumentSequence.fdseq at the root, [Content_Types].xml and
// _rels/.rels. Extra entries (fonts, core properties, ...) are added as given;
// an extra "docProps/core.xml" also gets its core-properties relationship, and
// an extra "[Content_Types].xml" or "_rels/.rels" replaces the generated one.
// Each PageContent carries the Width and Height of its page's FixedPage tag.
std::string MakeXps(const std::vector<std::vector<std::string>>& documents,
                    const std::vector<ZipEntry>& extra = {});

// A FixedPage part's markup with the given size and content.
std::string FixedPage(const std::string& content, double width = 816, double height = 1056);

}  // namespace xpstest
