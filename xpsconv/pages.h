// What the people-facing modes (text, svg, info) share: the page a section
// shows, the choice of pages, progress on a terminal, and text conversion.
#pragma once

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver.h"

namespace xpshost {

// Pages chosen by number, from 1 in stream order across all documents.
struct PageRange {
    long first = 1;
    long last = LONG_MAX;
    bool Contains(long page) const { return page >= first && page <= last; }
};

// One section of the stream as the sink saw it.
struct SectionInfo {
    long section = 0;          // from 1
    long page = 0;             // from 1; 0 when the section showed no page (its document failed)
    long document = -1;        // from 0, as the stream position gives it; -1 when unknown
    long pageInDocument = -1;  // from 0; -1 when unknown
    int16_t result = 0;        // VwStreamSection's result
    bool failureReported = false;
    bool hasHeader = false;
    SODRAWINGHEADER header = {};
    bool ended = false;        // the page-end break came

    bool failed() const { return result != 0 || failureReported; }
};

// Pages done, on one overwritten line of stderr; silent unless enabled
// (the program enables it only when stderr is a terminal).
class Progress {
public:
    explicit Progress(bool enabled) : enabled_(enabled) {}
    ~Progress() { Clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void PageDone(long pages);
    // Removes the line, so that messages can follow on a clean line.
    void Clear();

private:
    bool enabled_;
    bool shown_ = false;
    long lastShownAt_ = 0;  // milliseconds of a steady clock
};

// A sink that knows which page each part of the stream belongs to. It
// follows sections (SoEmitSectionKind, the drawing header, the section's
// result and position, the page-end break) and tells a derived sink through
// SectionBegun and SectionEnded; the derived sink reads the current section
// with section() and asks Selected() whether to produce anything for it.
class PageSink : public StreamSink {
public:
    explicit PageSink(PageRange range = {}, Progress* progress = nullptr) : range_(range), progress_(progress) {}

    void EmitSectionKind(uint32_t kind, uint32_t zero1, uint32_t zero2) final;
    void ReportFailure(uint16_t code) final;
    void EmitDrawingHeader(const SODRAWINGHEADER* header) final;
    void EmitBreak(uint16_t kind, uint32_t zero) final;
    void StreamSectionReturned(int16_t result) final;
    void SectionPosition(const StreamPosition& position) final;
    bool ContinueStream() final;

    // Every section so far, the current one last.
    const std::vector<SectionInfo>& sections() const { return sections_; }
    long pages() const { return pages_; }
    // Pages of the range that were produced.
    long selectedPages() const { return selectedPages_; }

protected:
    virtual void SectionBegun() {}
    virtual void SectionEnded(const SectionInfo& section) { (void)section; }

    const SectionInfo& section() const { return current_; }
    // The current section shows a page of the range (known from the
    // section's return on; false before it, e.g. while fonts are defined).
    bool Selected() const { return current_.page != 0 && range_.Contains(current_.page); }

private:
    PageRange range_;
    Progress* progress_;
    SectionInfo current_;
    bool inSection_ = false;
    std::vector<SectionInfo> sections_;
    long pages_ = 0;
    long selectedPages_ = 0;
};

// UTF-16 units as UTF-8; a surrogate without its partner becomes U+FFFD.
std::string Utf8FromUtf16(std::u16string_view units);
void AppendUtf8(std::string& out, char32_t code);

// Whether the characters of a run are glyph indices rather than text. The
// module sends both through SoEmitChar; only indices can hold a code below
// U+0020 (other than tab, line feed and carriage return: XML text cannot
// carry those) or a surrogate without its partner. Runs of indices that are
// all at or above U+0020 cannot be told from text.
bool LooksLikeGlyphIndices(std::u16string_view units);

// The name of a document property id (PKG_PROP_...), e.g. "title";
// "property-N" for an id the host does not know.
std::string PropertyName(uint32_t id);

}  // namespace xpshost
