// Pages for the fidelity option tests: markup with the resource key
// namespace declared, traced through a whole stream with chosen flags.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/ut.h"
#include "support/package_writer.h"
#include "support/recording_host.h"

namespace fidelity {

constexpr uint32_t kTransforms = 1, kGeometry = 2, kResources = 4, kAll = 7, kOpenFigures = 8, kTextOnly = 16;

inline std::string Page(const std::string& content) {
    return "<FixedPage xmlns=\"http://schemas.microsoft.com/xps/2005/06\" "
           "xmlns:x=\"http://schemas.microsoft.com/xps/2005/06/resourcedictionary-key\" "
           "Width=\"816\" Height=\"1056\" xml:lang=\"en-US\">" +
           content + "</FixedPage>";
}

// The whole trace of a one-page package; flags < 0 leaves the option unset.
inline std::vector<std::string> Trace(const std::string& content, int64_t flags,
                                      const std::vector<xpstest::ZipEntry>& extra = {}) {
    xpstest::StreamOptions options;
    if (flags >= 0) options.globalOptions[UT_OPTION_FIDELITY] = static_cast<uint32_t>(flags);
    return xpstest::TraceStream(xpstest::MakeXps({{Page(content)}}, extra), options);
}

// The drawing items and text attributes of the page, without the frame
// every path has: "MoveTo 1 2", "PolyPoints 0 0 1 1 2 2 3 3", "TextOrigin 10 20",
// "Size 12", "Colour 0x000000FF", "Close", "PathEnd".
inline std::vector<std::string> Drawing(const std::string& content, int64_t flags,
                                        const std::vector<xpstest::ZipEntry>& extra = {}) {
    std::vector<std::string> items;
    for (const std::string& line : Trace(content, flags, extra)) {
        auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
        auto fields = [&](size_t skip) {
            // Drops the name and the data size that follow the item name.
            size_t at = 0;
            for (size_t i = 0; i < skip && at != std::string::npos; i++) at = line.find(' ', at + 1);
            return at == std::string::npos ? std::string() : line.substr(at);
        };
        if (starts("SoEmitDrawItem SoMoveTo")) items.push_back("MoveTo" + fields(3));
        else if (starts("SoEmitDrawItem SoLineTo")) items.push_back("LineTo" + fields(3));
        else if (starts("SoEmitDrawItem SoPolyPoints")) items.push_back("PolyPoints" + fields(3));
        else if (starts("SoEmitDrawItem SoCloseFigure")) items.push_back("Close");
        else if (starts("SoEmitDrawItem SoPathEnd")) items.push_back("PathEnd");
        else if (starts("SoEmitDrawItem SoTextOrigin")) {
            std::string rest = fields(3);  // " x y 24 0"
            items.push_back("TextOrigin" + rest.substr(0, rest.rfind(" 24 0")));
        } else if (starts("SoSetCharAttr 9 ")) items.push_back("Size " + line.substr(16, line.find(' ', 16) - 16));
        else if (starts("SoSetTextColor 0 ")) items.push_back("Colour " + line.substr(17));
    }
    return items;
}

}  // namespace fidelity
