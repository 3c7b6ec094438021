#include "svg_sink.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "host/pkg.h"

namespace xpshost {
namespace {

constexpr uint32_t kDefaultEmSize = 16;
constexpr int32_t kFallbackWidth = 816, kFallbackHeight = 1056;

void AppendNumber(std::string& out, int64_t value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, end);
}

void AppendDecimal(std::string& out, double value) {
    char text[32];
    auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr;
    // 816.00 -> 816, 8.50 -> 8.5
    if (std::memchr(text, '.', static_cast<size_t>(end - text)) != nullptr) {
        while (end[-1] == '0') end--;
        if (end[-1] == '.') end--;
    }
    out.append(text, end);
}

std::string ColourText(uint32_t colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
    return text;
}

// Relative brightness from 0 (black) to 1 (white), by the usual weights.
double Brightness(uint32_t colour) {
    return (0.2126 * (colour & 0xFF) + 0.7152 * ((colour >> 8) & 0xFF) + 0.0722 * ((colour >> 16) & 0xFF)) / 255;
}

bool Contains(const std::string& text, const char* word) {
    std::string lower;
    for (char c : text) lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    return lower.find(word) != std::string::npos;
}

// A CSS font-family list: the family, then the generic family its name
// suggests, so that a missing font falls back to a face of the same kind.
std::string FamilyList(const std::string& family) {
    std::string generic = "sans-serif";
    if (Contains(family, "mono") || Contains(family, "courier") || Contains(family, "consol"))
        generic = "monospace";
    else if ((Contains(family, "serif") && !Contains(family, "sans")) || Contains(family, "times") ||
             Contains(family, "roman") || Contains(family, "georgia") || Contains(family, "garamond") ||
             Contains(family, "cambria") || Contains(family, "book"))
        generic = "serif";
    if (family.empty()) return generic;
    std::string quoted = "'";
    for (char c : family) {
        if (c == '\'' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "', " + generic;
}

std::string HtmlEscape(const std::string& text) { return XmlEscape(text); }

}  // namespace

std::string XmlEscape(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size(); i++) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default:
                if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
                    out += "\xEF\xBF\xBD";
                } else if (c == 0xEF && i + 2 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) == 0xBF &&
                           (static_cast<unsigned char>(utf8[i + 2]) & 0xFE) == 0xBE) {
                    out += "\xEF\xBF\xBD";  // U+FFFE, U+FFFF
                    i += 2;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out;
}

void SvgSink::SectionBegun() {
    body_.clear();
    inPath_ = false;
    inRun_ = false;
}

void SvgSink::DefineFont(uint32_t fontId, uint16_t, const char16_t* name, uint32_t length, uint32_t) {
    fonts_[fontId] = name != nullptr ? Utf8FromUtf16(std::u16string_view(name, length)) : std::string();
}

void SvgSink::PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) {
    if (propertyId == PKG_PROP_TITLE && value != nullptr) title_ = Utf8FromUtf16(std::u16string_view(value, length));
}

void SvgSink::SelectFont(uint32_t fontId) {
    fontId_ = fontId;
    hasFont_ = true;
}

void SvgSink::SetTextColor(uint32_t, uint32_t colour) { colour_ = colour & 0x00FFFFFF; }

void SvgSink::SetCharAttr(uint32_t attribute, uint32_t value, uint32_t onOff, uint32_t) {
    if (attribute == SO_ATTR_SIZE) {
        emSize_ = value;
    } else if (attribute == SO_ATTR_STYLE) {
        if (value == SO_STYLE_BOLD) bold_ = onOff != 0;
        if (value == SO_STYLE_ITALIC) italic_ = onOff != 0;
    }
}

void SvgSink::Point(int32_t x, int32_t y) {
    d_.push_back(' ');
    AppendNumber(d_, x);
    d_.push_back(' ');
    AppendNumber(d_, y);
}

void SvgSink::EmitDrawItem(uint16_t code, uint16_t size, const void* data) {
    if (code == SO_PATHBEGIN) {
        inPath_ = true;
        figureStarted_ = false;
        d_.clear();
        return;
    }
    if (code == SO_TEXTORIGIN) {
        if (data == nullptr || size < sizeof(SOTEXTORIGIN)) return;
        SOTEXTORIGIN origin;
        std::memcpy(&origin, data, sizeof origin);
        originX_ = origin.x;
        originY_ = origin.y;
        return;
    }
    if (!inPath_) return;
    switch (code) {
        case SO_MOVETO:
        case SO_LINETO: {
            if (data == nullptr || size < sizeof(SOPOINT)) return;
            SOPOINT point;
            std::memcpy(&point, data, sizeof point);
            // A figure that starts with a line starts at the origin, where
            // the module's current point begins.
            if (code == SO_LINETO && !figureStarted_) d_ += d_.empty() ? "M 0 0" : " M 0 0";
            d_ += d_.empty() ? (code == SO_MOVETO ? "M" : "L") : (code == SO_MOVETO ? " M" : " L");
            Point(point.x, point.y);
            figureStarted_ = true;
            break;
        }
        case SO_POLYPOINTS: {
            if (data == nullptr || size < 4 * sizeof(SOPOINT)) return;
            SOPOINT points[4];
            std::memcpy(points, data, sizeof points);
            if (!figureStarted_) {
                d_ += d_.empty() ? "M" : " M";
                Point(points[0].x, points[0].y);
                figureStarted_ = true;
            }
            d_ += " C";
            for (int i = 1; i < 4; i++) Point(points[i].x, points[i].y);
            break;
        }
        case SO_CLOSEFIGURE:
            if (figureStarted_) d_ += " Z";
            break;
        case SO_PATHEND:
            inPath_ = false;
            if (!Selected()) return;
            body_ += "<path d=\"";
            body_ += d_;
            body_ += "\"/>\n";
            break;
        default:
            break;  // SoPolyBegin and SoPolyEnd frame the points; nothing of their own
    }
}

void SvgSink::EmitDrawControl(uint16_t code, uint32_t, uint32_t) {
    if (code == SO_TEXTBEGIN) {
        inRun_ = true;
        run_.clear();
        // A run sends its own attributes after this; what it leaves out
        // takes the default rather than the previous run's value.
        hasFont_ = false;
        emSize_ = 0;
        bold_ = italic_ = false;
        colour_ = 0;
    } else if (code == SO_TEXTEND && inRun_) {
        inRun_ = false;
        EndRun();
    }
}

void SvgSink::EmitChar(uint16_t ch) {
    if (inRun_) run_.push_back(static_cast<char16_t>(ch));
}

void SvgSink::EndRun() {
    if (!Selected()) return;
    std::string& out = body_;
    out += "<text x=\"";
    AppendNumber(out, originX_);
    out += "\" y=\"";
    AppendNumber(out, originY_);
    out += "\" font-family=\"";
    auto font = hasFont_ ? fonts_.find(fontId_) : fonts_.end();
    out += XmlEscape(FamilyList(font != fonts_.end() ? font->second : std::string()));
    out += "\" font-size=\"";
    AppendNumber(out, emSize_ != 0 ? emSize_ : kDefaultEmSize);
    out += '"';
    if (bold_) out += " font-weight=\"bold\"";
    if (italic_) out += " font-style=\"italic\"";
    out += " fill=\"";
    out += ColourText(colour_);
    out += '"';
    if (Brightness(colour_) > 0.85) out += " class=\"light\"";
    if (LooksLikeGlyphIndices(run_)) {
        out += " data-glyph-indices=\"";
        for (size_t i = 0; i < run_.size(); i++) {
            if (i > 0) out.push_back(' ');
            AppendNumber(out, run_[i]);
        }
        out += "\"/>\n";
        return;
    }
    out += '>';
    out += XmlEscape(Utf8FromUtf16(run_));
    out += "</text>\n";
}

bool SvgSink::WriteFile(const std::string& name, const std::string& content) {
    std::string path = directory_ + "/" + name;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        errors_.push_back(path + ": " + std::strerror(errno));
        return false;
    }
    bool ok = std::fwrite(content.data(), 1, content.size(), file) == content.size();
    int savedErrno = errno;
    if (std::fclose(file) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) errors_.push_back(path + ": " + std::strerror(savedErrno));
    return ok;
}

void SvgSink::SectionEnded(const SectionInfo& section) {
    if (section.page == 0 || !Selected()) return;
    int32_t left = section.header.left, top = section.header.top;
    int32_t width = section.header.width, height = section.header.height;
    if (width <= 0 || height <= 0) {
        left = top = 0;
        width = kFallbackWidth;
        height = kFallbackHeight;
    }
    // The drawing is in page units; the file's size is in CSS pixels (96 an inch).
    uint32_t perInchX = section.header.unitsPerInchX != 0 ? section.header.unitsPerInchX : 96;
    uint32_t perInchY = section.header.unitsPerInchY != 0 ? section.header.unitsPerInchY : 96;
    double cssWidth = width * 96.0 / perInchX, cssHeight = height * 96.0 / perInchY;

    std::string svg;
    svg.reserve(body_.size() + 512);
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" xml:space=\"preserve\" width=\"";
    AppendDecimal(svg, cssWidth);
    svg += "\" height=\"";
    AppendDecimal(svg, cssHeight);
    svg += "\" viewBox=\"";
    AppendNumber(svg, left);
    svg += ' ';
    AppendNumber(svg, top);
    svg += ' ';
    AppendNumber(svg, width);
    svg += ' ';
    AppendNumber(svg, height);
    svg += "\">\n";
    svg += "<title>Page ";
    AppendNumber(svg, section.page);
    svg += "</title>\n";
    // Browsers honour xml:space only on the text elements themselves; runs
    // may start with spaces that place them.
    svg += "<style>path{fill:none;stroke:#000;stroke-width:1;stroke-linejoin:round}text{white-space:pre}"
           "text.light{stroke:#000;stroke-opacity:.6;stroke-width:1;paint-order:stroke}</style>\n";
    svg += "<rect x=\"";
    AppendNumber(svg, left);
    svg += "\" y=\"";
    AppendNumber(svg, top);
    svg += "\" width=\"";
    AppendNumber(svg, width);
    svg += "\" height=\"";
    AppendNumber(svg, height);
    svg += "\" fill=\"";
    svg += ColourText(section.hasHeader ? section.header.background : 0x00FFFFFF);
    svg += "\"/>\n";
    svg += body_;
    svg += "</svg>\n";

    char name[32];
    std::snprintf(name, sizeof name, "page-%04ld.svg", section.page);
    if (WriteFile(name, svg)) written_.push_back({section.page, name, cssWidth, cssHeight});
    body_.clear();
}

bool SvgSink::WriteIndex(const std::string& fileName) {
    std::string title = title_.empty() ? fileName : title_;
    std::string html =
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + HtmlEscape(title) +
        "</title>\n<style>\n"
        "body{margin:0;padding:24px 0;background:#6b6b6b;font:13px sans-serif;color:#eee}\n"
        "h1{font-size:15px;font-weight:normal;text-align:center;margin:0 0 16px}\n"
        "figure{margin:0 auto 24px;width:max-content}\n"
        "img{display:block;background:#fff;box-shadow:0 2px 8px rgba(0,0,0,.5)}\n"
        "figcaption{text-align:center;padding-top:6px}\n"
        "</style>\n</head>\n<body>\n<h1>" +
        HtmlEscape(title) + "</h1>\n";
    for (const Written& page : written_) {
        std::string number = std::to_string(page.page);
        html += "<figure><img src=\"" + page.file + "\" width=\"";
        AppendDecimal(html, page.width);
        html += "\" height=\"";
        AppendDecimal(html, page.height);
        html += "\" alt=\"Page " + number + "\"><figcaption>Page " + number + "</figcaption></figure>\n";
    }
    if (written_.empty()) html += "<p>No page was written.</p>\n";
    html += "</body>\n</html>\n";
    return WriteFile("index.html", html);
}

}  // namespace xpshost
