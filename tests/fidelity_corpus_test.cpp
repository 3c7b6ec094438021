// The fidelity options on real files. Off (unset, 0, or only bits the
// module does not know) every file streams exactly as before. On, the path
// points and text origins agree within one unit with what mutool draws of
// the same pages (mutool reports points, 72 to the inch; page units are 96).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <optional>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/ut.h"
#include "support/files.h"
#include "support/recording_host.h"

namespace {

using xpstest::CorpusDir;
using xpstest::ReadFile;

namespace fs = std::filesystem;

std::vector<fs::path> CorpusFiles(bool recursive) {
    std::vector<fs::path> files;
    std::error_code error;
    if (!fs::is_directory(CorpusDir(), error)) return files;
    auto take = [&](const fs::path& path) {
        std::string extension = path.extension().string();
        if (extension == ".xps" || extension == ".oxps") files.push_back(path);
    };
    if (recursive)
        for (const auto& entry : fs::recursive_directory_iterator(CorpusDir())) take(entry.path());
    else
        for (const auto& entry : fs::directory_iterator(CorpusDir())) take(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<std::string> Trace(const std::string& package, std::optional<uint32_t> flags) {
    xpstest::StreamOptions options;
    if (flags) options.globalOptions[UT_OPTION_FIDELITY] = *flags;
    return xpstest::TraceStream(package, options);
}

TEST(FidelityCorpus, OffStreamsEveryFileAsBefore) {
    std::vector<fs::path> files = CorpusFiles(true);
    if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string package = ReadFile(file);
        const std::vector<std::string> reference = Trace(package, std::nullopt);
        EXPECT_EQ(Trace(package, 0u), reference);
        EXPECT_EQ(Trace(package, 0xFFFFFFE0u), reference);  // bits without a meaning
    }
}

// ---- Drawings compared ----

struct Point {
    double x, y;
};
using Figure = std::vector<Point>;  // moves, line ends and curve ends in order
struct PageDrawing {
    std::vector<Figure> paths;
    std::vector<Point> texts;
};

// The module's trace with every option on, page by page.
std::vector<PageDrawing> ModuleDrawing(const std::string& package) {
    std::vector<PageDrawing> pages;
    Figure* path = nullptr;
    for (const std::string& line : Trace(package, 7u)) {
        std::istringstream in(line);
        std::string routine, item;
        in >> routine >> item;
        if (routine == "SoEmitDrawingHeader") pages.emplace_back();
        if (routine != "SoEmitDrawItem" || pages.empty()) continue;
        int size, v[8];
        if (item == "SoPathBegin") {
            pages.back().paths.emplace_back();
            path = &pages.back().paths.back();
        } else if ((item == "SoMoveTo" || item == "SoLineTo") && path != nullptr && in >> size >> v[0] >> v[1]) {
            path->push_back({double(v[0]), double(v[1])});
        } else if (item == "SoPolyPoints" && path != nullptr && in >> size) {
            for (int& value : v) in >> value;
            path->push_back({double(v[6]), double(v[7])});
        } else if (item == "SoTextOrigin" && in >> size >> v[0] >> v[1]) {
            pages.back().texts.push_back({double(v[0]), double(v[1])});
        }
    }
    return pages;
}

std::map<std::string, std::string> Attributes(const std::string& line) {
    std::map<std::string, std::string> attributes;
    for (size_t at = line.find('='); at != std::string::npos; at = line.find('=', at + 1)) {
        size_t nameStart = line.rfind(' ', at) + 1;
        if (at + 1 >= line.size() || line[at + 1] != '"') continue;
        size_t end = line.find('"', at + 2);
        if (end == std::string::npos) break;
        attributes[line.substr(nameStart, at - nameStart)] = line.substr(at + 2, end - at - 2);
        at = end;
    }
    return attributes;
}

// mutool's trace device output of the first pages, in page units: every
// filled or stroked path and the first glyph of every text element
// (right-to-left spans left out: their first glyph is not the origin).
std::vector<PageDrawing> MutoolDrawing(const fs::path& file, int pages) {
    std::string command = "mutool draw -F trace -o - '" + file.string() + "' 1-" + std::to_string(pages) + " 2>/dev/null";
    std::vector<PageDrawing> drawing;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return drawing;
    std::string output;
    char buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, got);
    pclose(pipe);

    double m[6] = {1, 0, 0, 1, 0, 0};
    Figure* path = nullptr;
    bool wantGlyph = false;
    auto place = [&](double x, double y) {
        return Point{(m[0] * x + m[2] * y + m[4]) * 96.0 / 72.0, (m[1] * x + m[3] * y + m[5]) * 96.0 / 72.0};
    };
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        size_t open = line.find('<');
        if (open == std::string::npos) continue;
        size_t nameEnd = line.find_first_of(" />", open + 1);
        std::string tag = line.substr(open + 1, nameEnd - open - 1);
        auto attributes = Attributes(line);
        auto number = [&](const char* name) { return std::atof(attributes[name].c_str()); };
        if (tag == "page") {
            drawing.emplace_back();
            path = nullptr;
        } else if (drawing.empty()) {
            continue;
        } else if (tag == "fill_path" || tag == "stroke_path" || tag.find("_text") != std::string::npos) {
            std::istringstream(attributes["transform"]) >> m[0] >> m[1] >> m[2] >> m[3] >> m[4] >> m[5];
            path = nullptr;
            wantGlyph = tag.find("_text") != std::string::npos && tag.rfind("clip", 0) != 0;
            if (!wantGlyph) {
                drawing.back().paths.emplace_back();
                path = &drawing.back().paths.back();
            }
        } else if (tag == "clip_path" || tag == "clip_stroke_path" || tag == "/fill_path" || tag == "/stroke_path") {
            path = nullptr;
        } else if ((tag == "moveto" || tag == "lineto") && path != nullptr) {
            path->push_back(place(number("x"), number("y")));
        } else if (tag == "curveto" && path != nullptr) {
            path->push_back(place(number("x3"), number("y3")));
        } else if (tag == "span" && wantGlyph && std::atoi(attributes["bidi"].c_str()) % 2 == 1) {
            wantGlyph = false;
        } else if (tag == "g" && wantGlyph) {
            drawing.back().texts.push_back(place(number("x"), number("y")));
            wantGlyph = false;
        }
    }
    return drawing;
}

// Within one unit: the module truncates, mutool does not.
bool Near(Point a, Point b, double tolerance = 1.01) {
    return std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance;
}

// Every point of a, in order, near a point of b.
bool Within(const Figure& a, const Figure& b) {
    size_t j = 0;
    for (const Point& p : a) {
        while (j < b.size() && !Near(p, b[j])) j++;
        if (j++ == b.size()) return false;
    }
    return true;
}

// The same figure: same start and end, and one's points a subsequence of the
// other's (mutool drops lines of no length and flattens arcs into lines).
bool SamePath(const Figure& theirs, const Figure& ours) {
    if (theirs.empty() || ours.empty() || !Near(theirs.front(), ours.front()) || !Near(theirs.back(), ours.back()))
        return false;
    return Within(theirs, ours) || Within(ours, theirs);
}

// What mutool draws is found, in order, among what the module sends (which
// also has the paths that have no brush); the count of those not found.
template <typename T, typename Same>
size_t Unmatched(const std::vector<T>& theirs, const std::vector<T>& ours, Same same) {
    size_t missing = 0, j = 0;
    for (const T& item : theirs) {
        size_t k = j;
        while (k < ours.size() && !same(item, ours[k])) k++;
        if (k == ours.size())
            missing++;
        else
            j = k + 1;
    }
    return missing;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(FidelityCorpus, OnAgreesWithMutool) {
    std::vector<fs::path> files = CorpusFiles(false);
    if (files.empty()) GTEST_SKIP() << "no corpus at " << CorpusDir();
    if (std::system("mutool -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no mutool";
    const size_t kFirst = 200;  // paths and texts compared per page
    const int kPages = 3;
    size_t comparedPaths = 0, comparedTexts = 0;
    for (const fs::path& file : files) {
        const std::string name = file.filename().string();
        // mutool also draws the content of visual brushes, which the module never sends.
        if (Has(name, "mkvsplit__1") || Has(name, "wds__mb02")) continue;
        SCOPED_TRACE(name);
        std::vector<PageDrawing> ours = ModuleDrawing(ReadFile(file));
        if (ours.empty()) continue;
        int pages = std::min<int>(kPages, static_cast<int>(ours.size()));
        std::vector<PageDrawing> theirs = MutoolDrawing(file, pages);
        if (theirs.empty()) continue;  // a file mutool cannot open
        for (int p = 0; p < pages && p < static_cast<int>(theirs.size()); p++) {
            SCOPED_TRACE("page " + std::to_string(p + 1));
            // A path both filled and stroked comes twice from mutool.
            std::vector<Figure> paths;
            for (const Figure& path : theirs[p].paths) {
                if (path.empty()) continue;
                if (!paths.empty() && paths.back().size() == path.size() && Within(path, paths.back())) continue;
                paths.push_back(path);
                if (paths.size() == kFirst) break;
            }
            std::vector<Point> texts(theirs[p].texts.begin(),
                                     theirs[p].texts.begin() + std::min(kFirst, theirs[p].texts.size()));
            EXPECT_EQ(Unmatched(paths, ours[p].paths, SamePath), 0u) << paths.size() << " paths";
            EXPECT_EQ(Unmatched(texts, ours[p].texts, [](Point a, Point b) { return Near(a, b); }), 0u)
                << texts.size() << " texts";
            comparedPaths += paths.size();
            comparedTexts += texts.size();
        }
    }
    EXPECT_GT(comparedPaths, 1000u);
    EXPECT_GT(comparedTexts, 1000u);
}

}  // namespace
