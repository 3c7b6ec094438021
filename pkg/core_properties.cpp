// Core properties are element text, which the utility library's XML reader
// does not hand out (it gives tags and attributes only), so this small
// reader walks the part itself: elements with their namespaces, text,
// CDATA, comments and processing instructions. A DTD is refused, so no
// entity is ever expanded.
#include "core_properties.h"

#include <vector>

#include "part_names.h"

namespace xpspkg {

namespace {

constexpr char16_t kCp[] = u"http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
constexpr char16_t kDc[] = u"http://purl.org/dc/elements/1.1/";
constexpr char16_t kDcTerms[] = u"http://purl.org/dc/terms/";

const struct {
    const char16_t* ns;
    const char16_t* name;
    int id;
} kProperties[] = {
    {kDc, u"title", PKG_PROP_TITLE},
    {kDc, u"subject", PKG_PROP_SUBJECT},
    {kDc, u"creator", PKG_PROP_CREATOR},
    {kCp, u"keywords", PKG_PROP_KEYWORDS},
    {kDc, u"description", PKG_PROP_DESCRIPTION},
    {kCp, u"lastModifiedBy", PKG_PROP_LASTMODIFIEDBY},
    {kCp, u"revision", PKG_PROP_REVISION},
    {kDcTerms, u"created", PKG_PROP_CREATED},
    {kDcTerms, u"modified", PKG_PROP_MODIFIED},
    {kCp, u"category", PKG_PROP_CATEGORY},
    {kCp, u"contentStatus", PKG_PROP_CONTENTSTATUS},
    {kDc, u"language", PKG_PROP_LANGUAGE},
    {kDc, u"identifier", PKG_PROP_IDENTIFIER},
    {kCp, u"version", PKG_PROP_VERSION},
    {kCp, u"lastPrinted", PKG_PROP_LASTPRINTED},
};

int PropertyId(std::u16string_view ns, std::u16string_view name) {
    for (const auto& property : kProperties)
        if (ns == property.ns && name == property.name) return property.id;
    return 0;
}

// The part's text as UTF-16: by byte order mark, else by the first
// character's bytes, else UTF-8, where a byte that starts no valid sequence
// stands for itself (Latin-1).
std::u16string Decode(const uint8_t* data, uint64_t size) {
    std::u16string text;
    bool little = size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == '<' && data[1] == 0));
    bool big = size >= 2 && ((data[0] == 0xFE && data[1] == 0xFF) || (data[0] == 0 && data[1] == '<'));
    if (little || big) {
        text.reserve(size / 2);
        for (uint64_t i = 0; i + 1 < size; i += 2)
            text += char16_t(little ? data[i] | data[i + 1] << 8 : data[i] << 8 | data[i + 1]);
        if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
        return text;
    }
    text.reserve(size);
    uint64_t i = size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF ? 3 : 0;
    while (i < size) {
        uint8_t lead = data[i];
        int extra = lead >= 0xC2 && lead <= 0xDF   ? 1
                    : lead >= 0xE0 && lead <= 0xEF ? 2
                    : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                   : 0;
        uint32_t code = lead & (0x3F >> extra);
        bool valid = extra > 0 && i + uint64_t(extra) < size;
        for (int k = 1; valid && k <= extra; ++k) {
            valid = (data[i + k] & 0xC0) == 0x80;
            code = code << 6 | (data[i + k] & 0x3F);
        }
        if (valid && extra == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
        if (valid && extra == 3 && (code < 0x10000 || code > 0x10FFFF)) valid = false;
        if (!valid) {  // ASCII, or a byte that starts no sequence
            text += char16_t(lead);
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            text += char16_t(0xD800 + (code >> 10));
            text += char16_t(0xDC00 + (code & 0x3FF));
        } else {
            text += char16_t(code);
        }
        i += uint64_t(extra) + 1;
    }
    return text;
}

bool IsSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

std::u16string Trimmed(const std::u16string& text) {
    size_t start = 0, end = text.size();
    while (start < end && IsSpace(text[start])) ++start;
    while (end > start && IsSpace(text[end - 1])) --end;
    return text.substr(start, end - start);
}

// Text with its line ends as XML reads them: CR LF and a lone CR become LF.
void AppendText(std::u16string& out, std::u16string_view text, bool decode) {
    std::u16string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r') {
            lines += u'\n';
            if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        } else {
            lines += text[i];
        }
    }
    out += decode ? DecodeReferences(lines) : lines;
}

struct Scope {
    std::u16string prefix;
    std::u16string uri;
    size_t depth;
};

struct Element {
    std::u16string name;  // as written, prefix included
    int property;
};

class CoreReader {
public:
    explicit CoreReader(std::u16string text) : text_(std::move(text)) {}

    int16_t Read(std::u16string values[kPropertyCount]) {
        size_t i = 0;
        while (true) {
            size_t open = text_.find(u'<', i);
            if (collecting_) AppendText(value_, std::u16string_view(text_).substr(i, open - i), true);
            if (open == std::u16string::npos) return elements_.empty() ? 0 : PKGERR_CORRUPT;
            std::u16string_view rest = std::u16string_view(text_).substr(open);
            if (rest.starts_with(u"<!--")) {
                if (!Skip(open, u"-->", &i)) return PKGERR_CORRUPT;
            } else if (rest.starts_with(u"<![CDATA[")) {
                size_t end = text_.find(u"]]>", open);
                if (end == std::u16string::npos) return PKGERR_CORRUPT;
                if (collecting_) AppendText(value_, rest.substr(9, end - open - 9), false);
                i = end + 3;
            } else if (rest.starts_with(u"<?")) {
                if (!Skip(open, u"?>", &i)) return PKGERR_CORRUPT;
            } else if (rest.starts_with(u"<!")) {
                return PKGERR_CORRUPT;  // a DTD
            } else if (rest.starts_with(u"</")) {
                if (!EndTag(open + 2, &i, values)) return PKGERR_CORRUPT;
            } else {
                if (!StartTag(open + 1, &i, values)) return PKGERR_CORRUPT;
            }
        }
    }

private:
    bool Skip(size_t from, std::u16string_view terminator, size_t* next) {
        size_t end = text_.find(terminator, from);
        if (end == std::u16string::npos) return false;
        *next = end + terminator.size();
        return true;
    }

    size_t NameEnd(size_t i) const {
        while (i < text_.size() && !IsSpace(text_[i]) && text_[i] != u'>' && text_[i] != u'/' && text_[i] != u'=') ++i;
        return i;
    }

    size_t SkipSpace(size_t i) const {
        while (i < text_.size() && IsSpace(text_[i])) ++i;
        return i;
    }

    std::u16string_view Uri(std::u16string_view prefix) const {
        for (size_t k = scopes_.size(); k-- > 0;)
            if (scopes_[k].prefix == prefix) return scopes_[k].uri;
        return {};
    }

    bool StartTag(size_t i, size_t* next, std::u16string values[kPropertyCount]) {
        size_t nameEnd = NameEnd(i);
        if (nameEnd == i) return false;
        std::u16string name = text_.substr(i, nameEnd - i);
        size_t depth = elements_.size() + 1;
        i = nameEnd;
        bool empty = false;
        while (true) {
            i = SkipSpace(i);
            if (i >= text_.size()) return false;
            if (text_[i] == u'>') break;
            if (text_[i] == u'/') {
                if (i + 1 >= text_.size() || text_[i + 1] != u'>') return false;
                empty = true;
                ++i;
                break;
            }
            size_t attributeEnd = NameEnd(i);
            if (attributeEnd == i) return false;
            std::u16string_view attribute = std::u16string_view(text_).substr(i, attributeEnd - i);
            i = SkipSpace(attributeEnd);
            if (i >= text_.size() || text_[i] != u'=') return false;
            i = SkipSpace(i + 1);
            if (i >= text_.size() || (text_[i] != u'"' && text_[i] != u'\'')) return false;
            size_t close = text_.find(text_[i], i + 1);
            if (close == std::u16string::npos) return false;
            std::u16string_view value = std::u16string_view(text_).substr(i + 1, close - i - 1);
            if (attribute == u"xmlns") scopes_.push_back({u"", DecodeReferences(value), depth});
            if (attribute.starts_with(u"xmlns:"))
                scopes_.push_back({std::u16string(attribute.substr(6)), DecodeReferences(value), depth});
            i = close + 1;
        }
        *next = i + 1;

        size_t colon = name.find(u':');
        std::u16string_view prefix = colon == std::u16string::npos ? u"" : std::u16string_view(name).substr(0, colon);
        std::u16string_view local = colon == std::u16string::npos ? name : std::u16string_view(name).substr(colon + 1);
        int property = depth == 2 ? PropertyId(Uri(prefix), local) : 0;
        elements_.push_back({std::move(name), property});
        if (property) {
            collecting_ = true;
            value_.clear();
        }
        return !empty || EndElement(values);
    }

    bool EndTag(size_t i, size_t* next, std::u16string values[kPropertyCount]) {
        size_t nameEnd = NameEnd(i);
        size_t close = SkipSpace(nameEnd);
        if (close >= text_.size() || text_[close] != u'>') return false;
        if (elements_.empty() || std::u16string_view(text_).substr(i, nameEnd - i) != elements_.back().name)
            return false;
        *next = close + 1;
        return EndElement(values);
    }

    bool EndElement(std::u16string values[kPropertyCount]) {
        size_t depth = elements_.size();
        int property = elements_.back().property;
        elements_.pop_back();
        while (!scopes_.empty() && scopes_.back().depth >= depth) scopes_.pop_back();
        if (property) {
            collecting_ = false;
            if (values[property].empty()) values[property] = Trimmed(value_);
        }
        return true;
    }

    std::u16string text_;
    std::vector<Scope> scopes_;
    std::vector<Element> elements_;
    bool collecting_ = false;
    std::u16string value_;
};

}  // namespace

int16_t ReadCoreProperties(const uint8_t* data, uint64_t size, std::u16string values[kPropertyCount]) {
    CoreReader reader(Decode(data, size));
    return reader.Read(values);
}

}  // namespace xpspkg
