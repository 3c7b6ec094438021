/*
 * Builds small XPS packages in memory, so a test can describe pages as strings and get back the
 * bytes of a complete ZIP. FixedPage makes the markup of one page, and MakeXps wraps pages in the
 * package parts that lead to them: root relationships, document sequence, documents, pages. The
 * resulting entry list goes to MakeZip, which writes it through libzip into a memory buffer and
 * reads that buffer back. When libzip reports an error there, the current test is marked as failed
 * without being stopped, and the caller gets an empty string.
 */
#include "package_writer.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <charconv>
#include <memory>

#include "host/pkg.h"

namespace xpstest {
namespace {

constexpr const char* kXpsNamespace = "http://schemas.microsoft.com/xps/2005/06";

std::string Number(double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

// The value of an attribute of the first FixedPage start tag, or empty.
std::string PageAttribute(const std::string& page, const std::string& name) {
    size_t start = page.find("<FixedPage");
    if (start == std::string::npos) return "";
    size_t end = page.find('>', start);
    std::string tag = page.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (size_t at = tag.find(name + "="); at != std::string::npos; at = tag.find(name + "=", at + 1)) {
        // The name must follow white space, or a search for Width would stop at the end of
        // BleedWidth. The index cannot underflow for an attribute name, as the tag begins with
        // '<'.
        char before = tag[at - 1];
        if (before != ' ' && before != '\t' && before != '\n' && before != '\r') continue;
        // Skips the name and the equals sign: for Width="816" the quote is 6 characters after the
        // W. Either quote character is accepted, and the same one must close the value.
        size_t quote = at + name.size() + 1;
        if (quote >= tag.size() || (tag[quote] != '"' && tag[quote] != '\'')) continue;
        size_t close = tag.find(tag[quote], quote + 1);
        if (close == std::string::npos) return "";
        return tag.substr(quote + 1, close - quote - 1);
    }
    return "";
}

bool HasEntry(const std::vector<ZipEntry>& entries, const std::string& name) {
    for (const ZipEntry& entry : entries)
        if (entry.name == name) return true;
    return false;
}

// Lets a unique_ptr give up its reference to a libzip source on each return path.
struct SourceFree {
    void operator()(zip_source_t* source) const { zip_source_free(source); }
};

}  // namespace

// Entries are written in the order given. Each name may occur only once, as zip_file_add refuses a
// name already in the archive.
std::string MakeZip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    std::unique_ptr<zip_source_t, SourceFree> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
    if (!buffer) {
        ADD_FAILURE() << "zip_source_buffer_create: " << zip_error_strerror(&error);
        zip_error_fini(&error);
        return "";
    }
    zip_t* archive = zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        ADD_FAILURE() << "zip_open_from_source: " << zip_error_strerror(&error);
        zip_error_fini(&error);
        return "";
    }
    zip_error_fini(&error);
    // This comes after the open has succeeded, because a failed open leaves the only reference
    // with the unique_ptr. From here the archive and the unique_ptr hold one each, so the bytes
    // can still be read after zip_close.
    zip_source_keep(buffer.get());  // the archive's close would free it otherwise

    for (const ZipEntry& entry : entries) {
        // libzip keeps a pointer to these bytes and reads them in zip_close, so the entries must
        // stay alive and unchanged until then.
        zip_source_t* data = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        zip_int64_t index = data ? zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8) : -1;
        if (index < 0) {
            ADD_FAILURE() << "zip_file_add " << entry.name << ": " << zip_strerror(archive);
            // A successful add hands the source to the archive; after a failed one it is still
            // ours to free. The message is built first, as zip_discard destroys the archive that
            // holds the error.
            if (data) zip_source_free(data);
            zip_discard(archive);
            return "";
        }
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                                 entry.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    // The compression and writing happen here. A failed close leaves the archive open, so it still
    // has to be discarded.
    if (zip_close(archive) != 0) {
        ADD_FAILURE() << "zip_close: " << zip_strerror(archive);
        zip_discard(archive);
        return "";
    }

    std::string bytes;
    zip_stat_t status;
    if (zip_source_open(buffer.get()) != 0) {
        ADD_FAILURE() << "zip_source_open failed";
        return "";
    }
    // The size counts only when libzip flags it as valid. A short read is treated as a failure and
    // clears the string, so no truncated package is returned.
    if (zip_source_stat(buffer.get(), &status) == 0 && (status.valid & ZIP_STAT_SIZE)) {
        bytes.resize(status.size);
        zip_int64_t got = zip_source_read(buffer.get(), bytes.data(), bytes.size());
        if (got < 0 || static_cast<zip_uint64_t>(got) != status.size) {
            ADD_FAILURE() << "zip_source_read failed";
            bytes.clear();
        }
    } else {
        ADD_FAILURE() << "zip_source_stat failed";
    }
    zip_source_close(buffer.get());
    return bytes;
}

// The content goes in unescaped, so it must already be XML. MakeXps later reads Width and Height
// back out of this start tag.
std::string FixedPage(const std::string& content, double width, double height) {
    return std::string("<FixedPage xmlns=\"") + kXpsNamespace + "\" Width=\"" + Number(width) + "\" Height=\"" +
           Number(height) + "\" xml:lang=\"en-US\">" + content + "</FixedPage>";
}

// Types go by file extension, except that core.xml has an override, without which it would count
// as plain application/xml. A test adding a part with another extension needs its own
// [Content_Types].xml to give it a type.
const char* const kContentTypes =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
    "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
    "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
    "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
    "<Default Extension=\"odttf\" ContentType=\"application/vnd.ms-package.obfuscated-opentype\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "</Types>";

// An extra entry replaces the generated content types or root relationships when its name matches
// exactly. Extras with the name of another generated part collide with it and make MakeZip fail.
std::string MakeXps(const std::vector<std::vector<std::string>>& documents, const std::vector<ZipEntry>& extra) {
    std::vector<ZipEntry> entries;
    if (!HasEntry(extra, "[Content_Types].xml")) {
        entries.push_back({"[Content_Types].xml", kContentTypes});
    }
    if (!HasEntry(extra, "_rels/.rels")) {
        std::string rels =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
            "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION "\" Target=\"/FixedDocumentSequence.fdseq\"/>";
        // The relationship is added only when the part exists, so the generated file never points
        // to missing core properties.
        if (HasEntry(extra, "docProps/core.xml"))
            rels += "<Relationship Id=\"R2\" Type=\"" PKG_RELTYPE_CORE_PROPERTIES "\" Target=\"/docProps/core.xml\"/>";
        rels += "</Relationships>";
        entries.push_back({"_rels/.rels", rels});
    }

    std::string sequence = std::string("<FixedDocumentSequence xmlns=\"") + kXpsNamespace + "\">";
    for (size_t d = 1; d <= documents.size(); d++)
        sequence += "<DocumentReference Source=\"/Documents/" + std::to_string(d) + "/FixedDocument.fdoc\"/>";
    sequence += "</FixedDocumentSequence>";
    entries.push_back({"FixedDocumentSequence.fdseq", sequence});

    for (size_t d = 1; d <= documents.size(); d++) {
        const std::vector<std::string>& pages = documents[d - 1];
        std::string folder = "Documents/" + std::to_string(d) + "/";
        std::string document = std::string("<FixedDocument xmlns=\"") + kXpsNamespace + "\">";
        for (size_t p = 1; p <= pages.size(); p++) {
            // This path is relative to the folder of the FixedDocument part: in document 2,
            // Pages/1.fpage means /Documents/2/Pages/1.fpage.
            document += "<PageContent Source=\"Pages/" + std::to_string(p) + ".fpage\"";
            // The size is copied as text from the page itself, so the two agree to the last digit.
            // A page without one gets a PageContent without that attribute.
            std::string width = PageAttribute(pages[p - 1], "Width");
            std::string height = PageAttribute(pages[p - 1], "Height");
            if (!width.empty()) document += " Width=\"" + width + "\"";
            if (!height.empty()) document += " Height=\"" + height + "\"";
            document += "/>";
        }
        document += "</FixedDocument>";
        // ZIP entry names have no leading slash, unlike the part names used in the sequence and
        // relationships.
        entries.push_back({folder + "FixedDocument.fdoc", document});
        for (size_t p = 1; p <= pages.size(); p++)
            entries.push_back({folder + "Pages/" + std::to_string(p) + ".fpage", pages[p - 1]});
    }
    entries.insert(entries.end(), extra.begin(), extra.end());
    return MakeZip(entries);
}

}  // namespace xpstest
