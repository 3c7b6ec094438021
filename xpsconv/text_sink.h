// The text sink: the characters of each page in stream order as UTF-8, one
// line per baseline, pages separated by a form feed.
#pragma once

#include <cstdio>
#include <string>

#include "pages.h"

namespace xpshost {

// Layout of the lines: a run whose baseline differs from the line's starts a
// new line, unless it lies less than 0.6 em above or below it and starts to
// the right of the previous run (raised or lowered text, as in "3rd"). On
// the same line a space goes between two runs when
// the new run starts more than a quarter em to the right of where the
// previous run is estimated to end (or left of where it started); the
// estimate adds up typical advances of the run's characters (narrow ones
// such as "i" and "." 0.3 em, "m" and "W" 0.85 em, capitals and digits
// 0.65 em, ideographs 1 em, marks 0, others 0.55 em). Runs that carry glyph
// indices (LooksLikeGlyphIndices) are left out, as are the characters of
// pages outside the range. Spaces at the end of a line are dropped; tabs and
// line breaks inside a run become spaces.
class TextSink : public PageSink {
public:
    TextSink(std::FILE* out, PageRange range = {}, Progress* progress = nullptr)
        : PageSink(range, progress), out_(out) {}

    void EmitChar(uint16_t ch) override;
    void EmitDrawItem(uint16_t code, uint16_t size, const void* data) override;
    void EmitDrawControl(uint16_t code, uint32_t zero1, uint32_t zero2) override;
    void SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t zero) override;

    // False when writing failed.
    bool ok() const { return !failed_; }
    // Runs left out as glyph indices, on every page.
    long indexRuns() const { return indexRuns_; }

protected:
    void SectionBegun() override;
    void SectionEnded(const SectionInfo& section) override;

private:
    void EndRun();
    void EndLine();

    std::FILE* out_;
    std::string page_;        // the current page's text
    long written_ = 0;        // pages written
    bool failed_ = false;
    long indexRuns_ = 0;

    int32_t originX_ = 0, originY_ = 0;
    uint32_t emSize_ = 0;
    bool inRun_ = false;
    std::u16string run_;

    bool hasPrevious_ = false;  // a run of this page was written
    int32_t lineY_ = 0;         // the baseline of the line's first run
    double lineEm_ = 0;
    int32_t previousX_ = 0;
    double previousEnd_ = 0;
    bool previousEndsInSpace_ = false;
};

// The estimated advance of a character, in em.
double EstimatedAdvance(char32_t code);

}  // namespace xpshost
