#include "info_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "json.h"

namespace xpshost {

void InfoSink::StreamOpenReturned(int16_t, const SOFILTERINFO& info) {
    const char* end = static_cast<const char*>(std::memchr(info.formatName, 0, sizeof info.formatName));
    format_.assign(info.formatName, end != nullptr ? end : info.formatName + sizeof info.formatName);
}

void InfoSink::SectionBegun() { counts_.emplace_back(); }

void InfoSink::EmitDrawItem(uint16_t code, uint16_t, const void*) {
    if (code == SO_PATHBEGIN && !counts_.empty()) counts_.back().paths++;
}

void InfoSink::EmitDrawControl(uint16_t code, uint32_t, uint32_t) {
    if (code == SO_TEXTBEGIN && !counts_.empty()) counts_.back().glyphRuns++;
}

void InfoSink::DefineFont(uint32_t fontId, uint16_t, const char16_t* name, uint32_t length, uint32_t) {
    std::string family = name != nullptr ? Utf8FromUtf16(std::u16string_view(name, length)) : std::string();
    fonts_.push_back({fontId, family, static_cast<long>(counts_.size())});
}

void InfoSink::PutDocProperty(uint32_t propertyId, const char16_t* value, uint32_t length) {
    std::string text = value != nullptr ? Utf8FromUtf16(std::u16string_view(value, length)) : std::string();
    for (const auto& property : properties_)
        if (property.first == propertyId) return;  // the first value of an id counts
    properties_.emplace_back(propertyId, text);
}

std::vector<InfoSink::Document> InfoSink::Documents() const {
    std::vector<Document> documents;
    for (const SectionInfo& section : sections()) {
        long index = section.document >= 0 ? section.document : 0;
        if (documents.empty() || documents.back().index != index) documents.push_back({index, {}});
        documents.back().sections.push_back(&section);
    }
    return documents;
}

long InfoSink::PageOfSection(long section) const {
    if (section < 1 || section > static_cast<long>(sections().size())) return 0;
    return sections()[static_cast<size_t>(section - 1)].page;
}

namespace {

void AppendFormat(std::string& out, const char* format, auto... values) {
    char line[512];
    int length = std::snprintf(line, sizeof line, format, values...);
    if (length > 0) out.append(line, std::min(static_cast<size_t>(length), sizeof line - 1));
}

}  // namespace

std::string InfoSink::Text(const std::string& fileName, bool complete) const {
    std::vector<Document> documents = Documents();
    std::string out;
    out += "File:       " + fileName + "\n";
    out += "Format:     " + format_ + "\n";
    AppendFormat(out, "Documents:  %zu\n", documents.size());
    AppendFormat(out, "Pages:      %ld\n", pages());
    if (!complete) out += "Status:     incomplete: some sections failed\n";
    if (!properties_.empty()) {
        out += "Properties:\n";
        for (const auto& [id, value] : properties_)
            AppendFormat(out, "  %-15s %s\n", PropertyName(id).c_str(), value.c_str());
    }
    if (!fonts_.empty()) {
        out += "Fonts:\n";
        for (const Font& font : fonts_) {
            long page = PageOfSection(font.section);
            AppendFormat(out, "  0x%05X  %s", font.id, font.family.empty() ? "(no family name)" : font.family.c_str());
            if (page != 0) AppendFormat(out, "  (from page %ld)", page);
            out += "\n";
        }
    }
    for (const Document& document : documents) {
        long pageCount = 0;
        for (const SectionInfo* section : document.sections) pageCount += section->page != 0;
        AppendFormat(out, "Document %ld: %ld page%s\n", document.index + 1, pageCount, pageCount == 1 ? "" : "s");
        for (const SectionInfo* section : document.sections) {
            const Counts& counts = counts_[static_cast<size_t>(section->section - 1)];
            if (section->page == 0) {
                AppendFormat(out, "  failed: its page list cannot be read (%d)\n", section->result);
                continue;
            }
            const SODRAWINGHEADER& header = section->header;
            double perInch = header.unitsPerInchX != 0 ? header.unitsPerInchX : 96;
            double perInchY = header.unitsPerInchY != 0 ? header.unitsPerInchY : 96;
            AppendFormat(out, "  page %ld: %d x %d (%.2f x %.2f in), %ld path%s, %ld glyph run%s", section->page,
                         header.width, header.height, header.width / perInch, header.height / perInchY, counts.paths,
                         counts.paths == 1 ? "" : "s", counts.glyphRuns, counts.glyphRuns == 1 ? "" : "s");
            if (section->failed()) AppendFormat(out, "; failed (%d), counted as far as it was read", section->result);
            out += "\n";
        }
    }
    return out;
}

std::string InfoSink::Json(const std::string& fileName, bool complete) const {
    JsonWriter json;
    json.BeginObject();
    json.Key("file").String(fileName);
    json.Key("format").String(format_);
    json.Key("ok").Bool(complete);
    json.Key("pageCount").Number(static_cast<int64_t>(pages()));
    json.Key("properties").BeginObject();
    for (const auto& [id, value] : properties_) json.Key(PropertyName(id)).String(value);
    json.EndObject();
    json.Key("fonts").BeginArray();
    for (const Font& font : fonts_) {
        json.BeginObject();
        json.Key("id").Number(static_cast<int64_t>(font.id));
        json.Key("family").String(font.family);
        long page = PageOfSection(font.section);
        json.Key("firstPage");
        if (page != 0) {
            json.Number(static_cast<int64_t>(page));
        } else {
            json.Null();
        }
        json.EndObject();
    }
    json.EndArray();
    json.Key("documents").BeginArray();
    for (const Document& document : Documents()) {
        json.BeginObject();
        json.Key("document").Number(static_cast<int64_t>(document.index + 1));
        bool documentOk = true;
        for (const SectionInfo* section : document.sections) documentOk = documentOk && !section->failed();
        json.Key("ok").Bool(documentOk);
        json.Key("pages").BeginArray();
        for (const SectionInfo* section : document.sections) {
            if (section->page == 0) continue;
            const Counts& counts = counts_[static_cast<size_t>(section->section - 1)];
            json.BeginObject();
            json.Key("page").Number(static_cast<int64_t>(section->page));
            json.Key("pageInDocument").Number(static_cast<int64_t>(section->pageInDocument + 1));
            json.Key("width").Number(static_cast<int64_t>(section->header.width));
            json.Key("height").Number(static_cast<int64_t>(section->header.height));
            json.Key("unitsPerInch").Number(static_cast<int64_t>(section->header.unitsPerInchX));
            json.Key("paths").Number(static_cast<int64_t>(counts.paths));
            json.Key("glyphRuns").Number(static_cast<int64_t>(counts.glyphRuns));
            json.Key("ok").Bool(!section->failed());
            if (section->failed()) json.Key("result").Number(static_cast<int64_t>(section->result));
            json.EndObject();
        }
        json.EndArray();
        for (const SectionInfo* section : document.sections)
            if (section->page == 0) json.Key("result").Number(static_cast<int64_t>(section->result));
        json.EndObject();
    }
    json.EndArray();
    json.EndObject();
    return json.text();
}

}  // namespace xpshost
