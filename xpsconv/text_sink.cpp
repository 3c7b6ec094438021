#include "text_sink.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace xpshost {
namespace {

// The size assumed for runs before any size was sent.
constexpr uint32_t kDefaultEmSize = 16;
// How far beyond the estimated end a run must start to be set off by a space.
constexpr double kSpaceGap = 0.25;
// The largest baseline shift, to the right, that stays on the line: raised
// and lowered text (superscripts, subscripts).
constexpr double kScriptShift = 0.6;

bool IsSpace(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r' || unit == 0xA0; }

}  // namespace

double EstimatedAdvance(char32_t code) {
    if (code == ' ' || code == 0xA0) return 0.3;
    if (code < 0x80 && std::strchr("iljtfrI.,;:'!|`()[]{}\"", static_cast<int>(code)) != nullptr) return 0.3;
    if (code == 'm' || code == 'w' || code == 'M' || code == 'W') return 0.85;
    if ((code >= 'A' && code <= 'Z') || (code >= '0' && code <= '9')) return 0.65;
    if (code >= 0x0300 && code <= 0x036F) return 0;  // combining marks
    if ((code >= 0x2E80 && code <= 0x9FFF) || (code >= 0xAC00 && code <= 0xD7AF) ||
        (code >= 0xF900 && code <= 0xFAFF) || (code >= 0xFF00 && code <= 0xFF60) || code >= 0x20000)
        return 1.0;
    return 0.55;
}

void TextSink::SectionBegun() {
    page_.clear();
    hasPrevious_ = false;
    inRun_ = false;
}

void TextSink::EmitDrawItem(uint16_t code, uint16_t size, const void* data) {
    if (code != SO_TEXTORIGIN || data == nullptr || size < sizeof(SOTEXTORIGIN)) return;
    SOTEXTORIGIN origin;
    std::memcpy(&origin, data, sizeof origin);
    originX_ = origin.x;
    originY_ = origin.y;
}

void TextSink::EmitDrawControl(uint16_t code, uint32_t, uint32_t) {
    if (code == SO_TEXTBEGIN) {
        inRun_ = true;
        run_.clear();
        emSize_ = 0;  // each run sends its own size
    } else if (code == SO_TEXTEND && inRun_) {
        inRun_ = false;
        EndRun();
    }
}

void TextSink::SetCharAttr(uint32_t attribute, uint32_t value, uint32_t, uint32_t) {
    if (attribute == SO_ATTR_SIZE) emSize_ = value;
}

void TextSink::EmitChar(uint16_t ch) {
    if (inRun_) run_.push_back(static_cast<char16_t>(ch));
}

void TextSink::EndRun() {
    if (!Selected() || run_.empty()) return;
    if (LooksLikeGlyphIndices(run_)) {
        indexRuns_++;
        return;
    }
    double em = emSize_ != 0 ? emSize_ : kDefaultEmSize;
    if (hasPrevious_) {
        int64_t shift = static_cast<int64_t>(originY_) - lineY_;
        bool sameLine = shift == 0 || (originX_ >= previousX_ && static_cast<double>(shift < 0 ? -shift : shift) <
                                                                      kScriptShift * std::max(em, lineEm_));
        if (!sameLine) {
            EndLine();
            lineY_ = originY_;
            lineEm_ = em;
        } else if (!previousEndsInSpace_ && !IsSpace(run_.front()) &&
                   (originX_ < previousX_ || originX_ > previousEnd_ + kSpaceGap * em)) {
            page_.push_back(' ');
        }
    }
    // Line breaks and tabs inside a run would break the one-line layout.
    std::u16string units = run_;
    for (char16_t& unit : units)
        if (unit == u'\t' || unit == u'\n' || unit == u'\r') unit = u' ';
    std::string text = Utf8FromUtf16(units);
    page_ += text;

    double advance = 0;
    for (size_t i = 0; i < units.size(); i++) {
        char32_t code = units[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            i++;
        }
        advance += EstimatedAdvance(code);
    }
    if (!hasPrevious_) {
        lineY_ = originY_;
        lineEm_ = em;
    }
    hasPrevious_ = true;
    previousX_ = originX_;
    previousEnd_ = originX_ + advance * em;
    previousEndsInSpace_ = IsSpace(units.back());
}

void TextSink::EndLine() {
    // Spaces at a line's end carry nothing.
    while (!page_.empty() && page_.back() == ' ') page_.pop_back();
    page_.push_back('\n');
}

void TextSink::SectionEnded(const SectionInfo& section) {
    if (section.page == 0 || !Selected()) return;
    if (hasPrevious_) EndLine();
    std::string out;
    if (written_ > 0) out.push_back('\f');
    out += page_;
    written_++;
    if (!out.empty() && std::fwrite(out.data(), 1, out.size(), out_) != out.size()) failed_ = true;
}

}  // namespace xpshost
