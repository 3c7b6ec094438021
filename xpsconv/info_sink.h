// The info sink: what a package holds, for `xpsconv info`: its documents and
// pages with their sizes, the fonts with their family names, the document
// properties, and the count of paths and glyph runs on each page.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pages.h"

namespace xpshost {

class InfoSink : public PageSink {
public:
    void EmitDrawItem(uint16_t code, uint16_t size, const void* data) override;
    void EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) override;
    void DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) override;
    void PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) override;
    void StreamOpenReturned(int16_t result, const SOFILTERINFO& info) override;

    // The report, for people or as one JSON document. complete: the stream
    // ran to its end and every section succeeded.
    std::string Text(const std::string& fileName, bool complete) const;
    std::string Json(const std::string& fileName, bool complete) const;

protected:
    void SectionBegun() override;

private:
    struct Counts {
        long paths = 0;
        long glyphRuns = 0;
    };
    struct Font {
        uint32_t id;
        std::string family;
        long section;  // the section during which it was defined
    };
    struct Document {
        long index;                      // from 0
        std::vector<const SectionInfo*> sections;  // its pages, or the one section that failed it
    };

    std::vector<Document> Documents() const;
    long PageOfSection(long section) const;

    std::string format_;
    std::vector<std::pair<uint32_t, std::string>> properties_;
    std::vector<Font> fonts_;
    std::vector<Counts> counts_;  // per section
};

}  // namespace xpshost
