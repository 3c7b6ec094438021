#include "pages.h"

#include <chrono>

#include "host/pkg.h"

namespace xpshost {

void Progress::PageDone(long pages) {
    if (!enabled_) return;
    long now = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
    // A few updates a second are enough to see it move.
    if (shown_ && now - lastShownAt_ < 100) return;
    lastShownAt_ = now;
    shown_ = true;
    std::fprintf(stderr, "\rxpsconv: %ld page%s done", pages, pages == 1 ? "" : "s");
    std::fflush(stderr);
}

void Progress::Clear() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
}

void PageSink::EmitSectionKind(uint32_t, uint32_t, uint32_t) {
    current_ = SectionInfo();
    current_.section = static_cast<long>(sections_.size()) + 1;
    sections_.push_back(current_);
    inSection_ = true;
    SectionBegun();
}

void PageSink::ReportFailure(uint16_t) { current_.failureReported = true; }

void PageSink::EmitDrawingHeader(const SODRAWINGHEADER* header) {
    if (header == nullptr) return;
    current_.hasHeader = true;
    current_.header = *header;
}

void PageSink::StreamSectionReturned(int16_t result) {
    current_.result = result;
    // A section without a drawing header shows no page: its document's page
    // list could not be read.
    if (current_.hasHeader) {
        current_.page = ++pages_;
        if (range_.Contains(current_.page)) selectedPages_++;
        // Without the stream position every page counts as one document's.
        current_.document = 0;
        current_.pageInDocument = current_.page - 1;
    }
    if (!sections_.empty()) sections_.back() = current_;
}

void PageSink::SectionPosition(const StreamPosition& position) {
    current_.document = position.documentIndex;
    current_.pageInDocument = current_.hasHeader ? position.pageIndex : -1;
    if (!sections_.empty()) sections_.back() = current_;
}

void PageSink::EmitBreak(uint16_t kind, uint32_t) {
    if ((kind != SO_BREAK_SECTION && kind != SO_BREAK_EOF) || !inSection_) return;
    inSection_ = false;
    current_.ended = true;
    if (!sections_.empty()) sections_.back() = current_;
    SectionEnded(current_);
    if (current_.page != 0 && progress_ != nullptr) progress_->PageDone(current_.page);
}

bool PageSink::ContinueStream() { return pages_ < range_.last; }

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

namespace {

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf8FromUtf16(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); i++) {
        char16_t unit = units[i];
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
            i++;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

bool LooksLikeGlyphIndices(std::u16string_view units) {
    for (size_t i = 0; i < units.size(); i++) {
        char16_t unit = units[i];
        if (unit < 0x20 && unit != u'\t' && unit != u'\n' && unit != u'\r') return true;
        if (IsHighSurrogate(unit) && i + 1 < units.size() && IsLowSurrogate(units[i + 1])) {
            i++;
        } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
            return true;
        }
    }
    return false;
}

std::string PropertyName(uint32_t id) {
    switch (id) {
        case PKG_PROP_TITLE: return "title";
        case PKG_PROP_SUBJECT: return "subject";
        case PKG_PROP_CREATOR: return "creator";
        case PKG_PROP_KEYWORDS: return "keywords";
        case PKG_PROP_DESCRIPTION: return "description";
        case PKG_PROP_LASTMODIFIEDBY: return "lastModifiedBy";
        case PKG_PROP_REVISION: return "revision";
        case PKG_PROP_CREATED: return "created";
        case PKG_PROP_MODIFIED: return "modified";
        case PKG_PROP_CATEGORY: return "category";
        case PKG_PROP_CONTENTSTATUS: return "contentStatus";
        case PKG_PROP_LANGUAGE: return "language";
        case PKG_PROP_IDENTIFIER: return "identifier";
        case PKG_PROP_VERSION: return "version";
        case PKG_PROP_LASTPRINTED: return "lastPrinted";
        default: return "property-" + std::to_string(id);
    }
}

}  // namespace xpshost
