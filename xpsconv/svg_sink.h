// The SVG sink: one SVG file per page (page-0001.svg ...) of the drawing
// header's size, and an index.html that shows them in order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "pages.h"

namespace xpshost {

// Each path becomes a <path> of its moves, lines, curves and closes, drawn
// as a thin black outline without fill (the stream carries no paint for
// paths). Each glyph run becomes a <text> at its origin, in its font family,
// size, weight, slant and colour as the run sends them (what a run does not
// send takes the default: no family, 16 units, upright, black); nearly white text gets a faint dark edge,
// since the unfilled paths leave it on a white page. A run that carries glyph
// indices (LooksLikeGlyphIndices) gives an empty <text> with the indices in
// its data-glyph-indices attribute. A page whose header gives no size is
// drawn 816 by 1056 (US Letter).
class SvgSink : public PageSink {
public:
    SvgSink(std::string directory, PageRange range = {}, Progress* progress = nullptr)
        : PageSink(range, progress), directory_(std::move(directory)) {}

    void EmitChar(uint16_t ch) override;
    void SelectFont(uint32_t fontId) override;
    void EmitDrawItem(uint16_t code, uint16_t size, const void* data) override;
    void EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) override;
    void SetTextColor(uint32_t zero, uint32_t colour) override;
    void SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) override;
    void DefineFont(uint32_t fontId, uint16_t one, const char16_t* name, uint32_t length, uint32_t charSet) override;
    void PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) override;

    // Writes DIR/index.html for the pages written; false when it cannot.
    bool WriteIndex(const std::string& fileName);

    // Files that could not be written, with the reason.
    const std::vector<std::string>& errors() const { return errors_; }

    struct Written {
        long page;
        std::string file;  // name within the directory
        double width, height;  // CSS pixels
    };
    const std::vector<Written>& written() const { return written_; }

protected:
    void SectionBegun() override;
    void SectionEnded(const SectionInfo& section) override;

private:
    void Point(int32_t x, int32_t y);
    void EndRun();
    bool WriteFile(const std::string& name, const std::string& content);

    std::string directory_;
    std::map<uint32_t, std::string> fonts_;  // font id -> family, UTF-8
    std::string title_;                      // the document title property, UTF-8
    std::vector<Written> written_;
    std::vector<std::string> errors_;

    std::string body_;  // the current page's elements

    bool inPath_ = false;
    bool figureStarted_ = false;
    std::string d_;

    uint32_t fontId_ = 0;
    bool hasFont_ = false;
    uint32_t emSize_ = 0;
    bool bold_ = false, italic_ = false;
    uint32_t colour_ = 0;  // 0x00BBGGRR
    int32_t originX_ = 0, originY_ = 0;
    bool inRun_ = false;
    std::u16string run_;
};

// Text made safe for XML character data and attribute values: the five
// special characters escaped, characters XML cannot carry as U+FFFD.
std::string XmlEscape(std::string_view utf8);

}  // namespace xpshost
