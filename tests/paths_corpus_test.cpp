// Paths of real XPS files: the drawing the module sends for each Data text
// has the moves, lines, curve end points and closes that a plain reading of
// the text gives. The texts are taken from the corpus files' pages and drawn
// through whole streams.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/package_writer.h"
#include "support/recording_host.h"

namespace {

using xpstest::CorpusDir;

// ---- Reading page markup out of a package ----

// The part's text with every unit above ASCII as '?': enough for geometry.
std::string Decode(const std::string& bytes) {
    std::string out;
    // The lambda reads two bytes, so callers must keep i + 1 inside the string. The unsigned char
    // casts stop bytes of 0x80 and up from sign-extending into the high half of the unit.
    auto unit16 = [&](size_t i, bool little) {
        unsigned a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return little ? a | b << 8 : a << 8 | b;
    };
    bool le = bytes.size() >= 2 && bytes[0] == '\xff' && bytes[1] == '\xfe';
    bool be = bytes.size() >= 2 && bytes[0] == '\xfe' && bytes[1] == '\xff';
    // Markup starts with '<', so a zero as the second byte shows little-endian UTF-16 without a
    // byte order mark.
    if (!le && !be && bytes.size() >= 2 && bytes[0] == '<' && bytes[1] == 0) le = true;
    if (le || be) {
        // The loop starts behind the two bytes of a byte order mark, or at 0 when the text opens
        // directly with '<'. An odd last byte is dropped.
        for (size_t i = (bytes[0] == '<' ? 0 : 2); i + 1 < bytes.size(); i += 2) {
            unsigned u = unit16(i, le);
            out += u < 0x80 ? char(u) : '?';
        }
        return out;
    }
    for (char ch : bytes) out += static_cast<unsigned char>(ch) < 0x80 ? ch : '?';
    return out;
}

// The text is the raw markup between the quotes, with entity references left undecoded. The quote
// character is kept so that CheckTexts can write the attribute back exactly as it stood.
struct DataText {
    std::string text;
    char quote;
};

// The Data attribute of every Path start tag, in the order of the markup.
std::vector<DataText> PathDataTexts(const std::string& xml) {
    std::vector<DataText> found;
    // The search is purely textual, so paths nested inside brushes and resources are found as
    // well. The second corpus test allows for that.
    for (size_t at = xml.find("<Path"); at != std::string::npos; at = xml.find("<Path", at + 1)) {
        size_t i = at + 5;
        // Without white space behind the name the tag is another element, such as <PathGeometry or
        // <Path.Data, or a Path without attributes.
        if (i >= xml.size() || !std::isspace(static_cast<unsigned char>(xml[i]))) continue;
        // Each round consumes one attribute with its whole value. A '/' or '>' inside a value, as
        // in a link, therefore does not end the tag early.
        while (i < xml.size() && xml[i] != '>' && xml[i] != '/') {
            while (i < xml.size() && std::isspace(static_cast<unsigned char>(xml[i]))) i++;
            size_t nameStart = i;
            while (i < xml.size() && xml[i] != '=' && xml[i] != '>' && !std::isspace(static_cast<unsigned char>(xml[i])))
                i++;
            std::string name = xml.substr(nameStart, i - nameStart);
            while (i < xml.size() && (xml[i] == '=' || std::isspace(static_cast<unsigned char>(xml[i])))) i++;
            // This also ends the tag when white space stands before "/>": the "/" is then taken as
            // a name, and no quote follows it.
            if (i >= xml.size() || (xml[i] != '"' && xml[i] != '\'')) break;
            char quote = xml[i];
            size_t close = xml.find(quote, i + 1);
            if (close == std::string::npos) break;
            // The name must match exactly, so a prefixed name does not count. An empty value is
            // recorded too, and CheckTexts leaves it out of its count.
            if (name == "Data") found.push_back({xml.substr(i + 1, close - i - 1), quote});
            i = close + 1;
        }
    }
    return found;
}

// Gives the uncompressed bytes of one entry. A missing entry, a failed open and a short read all
// give an empty string, which the caller cannot tell from an empty entry.
std::string ReadEntry(zip_t* archive, const std::string& name) {
    zip_stat_t status;
    if (zip_stat(archive, name.c_str(), 0, &status) != 0) return "";
    zip_file_t* part = zip_fopen(archive, name.c_str(), 0);
    if (part == nullptr) return "";
    std::string bytes(status.size, '\0');
    zip_int64_t got = zip_fread(part, bytes.data(), bytes.size());
    zip_fclose(part);
    return got == static_cast<zip_int64_t>(bytes.size()) ? bytes : "";
}

// The markup of every FixedPage part of the package, in name order; a part
// stored as interleaved pieces is put together from them.
std::vector<std::string> PageParts(const std::filesystem::path& file) {
    std::vector<std::string> pages;
    int error = 0;
    zip_t* archive = zip_open(file.c_str(), ZIP_RDONLY, &error);
    if (archive == nullptr) return pages;
    // The inner map is keyed by number, so piece 10 follows piece 2; sorting by entry name would
    // put it before. The outer map gives the name order of the parts, in which "10.fpage" comes
    // before "2.fpage".
    std::map<std::string, std::map<long, std::string>> parts;  // part name: piece index, entry name
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); i++) {
        std::string name = zip_get_name(archive, i, 0);
        size_t piece = name.rfind("/[");
        // An interleaved part is stored as entries such as "1.fpage/[0].piece" and
        // "1.fpage/[1].last.piece". The test accepts both forms, since it looks at the bracket and
        // at the ending.
        if (piece != std::string::npos && name.back() == 'e' && name.find("].", piece) != std::string::npos &&
            name.compare(name.size() - 6, 6, ".piece") == 0) {
            // For "1.fpage/[2].piece" the key is "1.fpage", and atol starts behind "/[" and stops
            // at "]", giving index 2.
            parts[name.substr(0, piece)][std::atol(name.c_str() + piece + 2)] = name;
        } else {
            parts[name][0] = name;
        }
    }
    for (const auto& [name, pieces] : parts) {
        if (name.size() <= 6 || name.compare(name.size() - 6, 6, ".fpage") != 0) continue;
        std::string bytes;
        // The pieces are joined as bytes before decoding, because a piece may end in the middle of
        // a UTF-16 unit and just the first one can carry the byte order mark.
        for (const auto& piece : pieces) bytes += ReadEntry(archive, piece.second);
        pages.push_back(Decode(bytes));
    }
    zip_close(archive);
    return pages;
}

// ---- A plain reading of a Data text ----

// What a figure element must come out as: a move, a line, a curve ending at
// the point, an arc (one to four curves ending at the point, or a line when a
// radius is zero, or nothing when it ends where it starts), a close.
struct Event {
    // For Z the coordinates are unused and set to 0. The two flags below matter for kind A alone.
    char kind;  // M L C A Z
    long x, y;
    bool straight = false;  // an arc drawn as a line
    bool empty = false;     // an arc that draws nothing
};

long Truncated(double v) {
    double nearest = std::round(v);
    if (std::fabs(v - nearest) < 1e-7) v = nearest;
    if (std::isnan(v)) return 0;
    // The limits are checked before the cast, since casting a double that does not fit the integer
    // type is undefined. Values beyond the 32-bit range stick at its ends.
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483648L;
    return static_cast<long>(v);
}

// Works in two passes: the text is first split into tokens, then the commands are run over them
// with a current point and a figure start. A text that breaks off keeps the events read up to
// there, while a bad fill rule gives no events at all.
std::vector<Event> ReadData(const std::string& text) {
    // Tokens: command letters and numbers; anything else ends the text.
    struct Token {
        // A zero command marks a number token; the number field of a command token is unused.
        char command;
        double number;
    };
    std::vector<Token> tokens;
    size_t i = 0;
    // Moves j past a run of digits and tells whether there was one.
    auto digits = [&](size_t& j) {
        size_t start = j;
        while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) j++;
        return j > start;
    };
    while (i < text.size()) {
        char ch = text[i];
        if (std::isspace(static_cast<unsigned char>(ch)) || ch == ',') {
            i++;
            continue;
        }
        if (std::strchr("MmLlHhVvCcQqSsAaZzF", ch) != nullptr) {
            tokens.push_back({ch, 0});
            i++;
            continue;
        }
        size_t j = i;
        if (text[j] == '+' || text[j] == '-') j++;
        bool whole = digits(j);
        bool fraction = false;
        // The dot belongs to the number when a digit follows. "1.5.5" thus reads as 1.5 and .5,
        // while "5." gives 5 and the dot left over ends the text.
        if (j + 1 < text.size() && text[j] == '.' && std::isdigit(static_cast<unsigned char>(text[j + 1]))) {
            j++;
            fraction = digits(j);
        }
        // Neither a command nor a number: reading stops here, but the tokens collected so far are
        // still run.
        if (!whole && !fraction) break;
        // The exponent is taken along when it has digits. In "1e" the number is 1, and the "e"
        // then ends the text as an unknown character.
        if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
            size_t k = j + 1;
            if (k < text.size() && (text[k] == '+' || text[k] == '-')) k++;
            if (digits(k)) j = k;
        }
        // strtod gets just the characters accepted above, as it would otherwise read forms such as
        // hexadecimal numbers on its own.
        tokens.push_back({0, std::strtod(text.substr(i, j - i).c_str(), nullptr)});
        i = j;
    }

    std::vector<Event> events;
    double x = 0, y = 0, startX = 0, startY = 0;
    // While open is set, the end of the text still owes a close. moveOwed is set after a close: a
    // segment that follows without a move of its own starts at the old figure start and needs a
    // move there first.
    bool open = false, moveOwed = false;
    size_t t = 0;
    // A fill rule may stand at the very front, and its number must be 0 or 1. With any other
    // value, or none, the path is expected to draw nothing.
    if (t < tokens.size() && tokens[t].command == 'F') {
        if (t + 1 >= tokens.size() || tokens[t + 1].command != 0 ||
            (tokens[t + 1].number != 0 && tokens[t + 1].number != 1))
            return {};
        t += 2;
    }
    // Must run before the event of a line or curve is added, so that an owed move lands in front
    // of it. "M 1,1 L 5,5 Z L 9,9" gives M 1,1, L 5,5, Z, M 1,1, L 9,9, Z.
    auto segment = [&]() {
        if (moveOwed) events.push_back({'M', Truncated(startX), Truncated(startY)});
        moveOwed = false;
        open = true;
    };
    while (t < tokens.size()) {
        char command = tokens[t++].command;
        // A number where a command is due, as in "Z 5", or a later F ends the reading. It also
        // keeps 0 away from the strchr calls below, which would match it with the end of their
        // strings.
        if (command == 0 || command == 'F') break;
        if (command == 'Z' || command == 'z') {
            events.push_back({'Z', 0, 0});
            open = false;
            moveOwed = true;
            // After a close the current point is the figure start again, and relative commands
            // that follow count from there.
            x = startX, y = startY;
            continue;
        }
        // The count of numbers in one group: 1 for H and V, 6 for C, 4 for Q and S, 7 for A, and 2
        // for M and L.
        size_t need = std::strchr("Hh Vv", command) ? 1 : std::strchr("Cc", command) ? 6
                      : std::strchr("QqSs", command)                               ? 4
                      : std::strchr("Aa", command)                                 ? 7
                                                                                   : 2;
        bool first = true;
        // A command letter serves as many groups as follow it, so "L 1,1 2,2" gives two lines.
        while (t < tokens.size() && tokens[t].command == 0) {
            double n[7];
            for (size_t k = 0; k < need; k++) {
                if (t + k >= tokens.size() || tokens[t + k].command != 0) {
                    // An incomplete group is dropped and ends the whole text: "M 0,0 L 10" gives
                    // the move and a close, without a line.
                    if (open) events.push_back({'Z', 0, 0});
                    return events;
                }
                n[k] = tokens[t + k].number;
            }
            t += need;
            bool relative = std::islower(static_cast<unsigned char>(command));
            // The base is taken once for the group, before the current point moves.
            double bx = relative ? x : 0, by = relative ? y : 0;
            char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(command)));
            // Just the first pair of a move command moves; later pairs are lines. "m 5,5 5,0"
            // gives a move to 5,5 and a line to 10,5. A move made while a figure is open adds no
            // close event.
            if (upper == 'M' && first) {
                x = startX = bx + n[0], y = startY = by + n[1];
                moveOwed = false;
                open = true;
                events.push_back({'M', Truncated(x), Truncated(y)});
            } else if (upper == 'M' || upper == 'L') {
                segment();
                x = bx + n[0], y = by + n[1];
                events.push_back({'L', Truncated(x), Truncated(y)});
            } else if (upper == 'H' || upper == 'V') {
                segment();
                (upper == 'H' ? x : y) = (upper == 'H' ? bx : by) + n[0];
                events.push_back({'L', Truncated(x), Truncated(y)});
            } else if (upper == 'A') {
                double ex = bx + n[5], ey = by + n[6];
                Event arc{'A', Truncated(ex), Truncated(ey)};
                // The exact values are compared, not the truncated ones, so an arc from 1.2 to 1.4
                // is not empty although both ends come out as 1.
                arc.empty = ex == x && ey == y;
                arc.straight = !arc.empty && (n[0] == 0 || n[1] == 0);
                // An empty arc draws nothing, so it must not bring out an owed move or open a
                // figure.
                if (!arc.empty) segment();
                events.push_back(arc);
                x = ex, y = ey;
            } else {
                segment();
                // The end point is the last pair of the group: numbers 4 and 5 for C, 2 and 3 for
                // Q and S, counted from 0. Control points take no part in the comparison.
                x = bx + n[need - 2], y = by + n[need - 1];
                events.push_back({'C', Truncated(x), Truncated(y)});
            }
            first = false;
        }
        if (first) break;  // a command without its numbers
    }
    if (open) events.push_back({'Z', 0, 0});
    return events;
}

// ---- Comparing with the drawing ----

struct Drawn {
    // There is no kind for arcs, because they reach the drawing as curves or lines.
    char kind;  // M L C Z
    long x, y;
};

// The figure items of each path of a trace.
std::vector<std::vector<Drawn>> DrawnPaths(const std::vector<std::string>& trace, std::string& problem) {
    std::vector<std::vector<Drawn>> paths;
    bool inside = false;
    for (const std::string& line : xpstest::Grep(trace, "SoEmitDrawItem ")) {
        // Fields are split at single spaces. Field 1 names the item, and the numbers read below
        // depend on their fixed places behind it.
        std::vector<std::string> f;
        for (size_t at = 0; at < line.size();) {
            size_t space = line.find(' ', at);
            if (space == std::string::npos) space = line.size();
            f.push_back(line.substr(at, space - at));
            at = space + 1;
        }
        const std::string& item = f[1];
        if (item == "SoPathBegin") {
            if (inside) problem = "SoPathBegin inside a path";
            inside = true;
            paths.emplace_back();
        } else if (item == "SoPathEnd") {
            if (!inside) problem = "SoPathEnd outside a path";
            inside = false;
        } else if (!inside) {
            if (item != "SoTextOrigin") problem = "item outside a path: " + line;
        } else if (item == "SoMoveTo" || item == "SoLineTo") {
            paths.back().push_back({item == "SoMoveTo" ? 'M' : 'L', std::stol(f[3]), std::stol(f[4])});
        } else if (item == "SoPolyPoints") {
            // Fields 9 and 10 are the curve's end point; the points before it are not kept.
            paths.back().push_back({'C', std::stol(f[9]), std::stol(f[10])});
        } else if (item == "SoCloseFigure") {
            paths.back().push_back({'Z', 0, 0});
        }
    }
    if (inside) problem = "a path never ended";
    return paths;
}

// Makes text for failure messages, such as "M1,2 L3,4 Z ".
std::string Describe(const std::vector<Drawn>& drawn) {
    std::string out;
    for (const Drawn& d : drawn) {
        out += d.kind;
        if (d.kind != 'Z') out += std::to_string(d.x) + "," + std::to_string(d.y);
        out += " ";
    }
    return out;
}

// Walks both lists side by side, with d at the next drawn item. An event may take up no item, one,
// or several, so the two lengths need not agree.
bool Matches(const std::vector<Event>& events, const std::vector<Drawn>& drawn) {
    size_t d = 0;
    for (const Event& e : events) {
        if (e.kind == 'A') {
            if (e.empty) continue;
            if (e.straight) {
                if (d >= drawn.size() || drawn[d].kind != 'L' || drawn[d].x != e.x || drawn[d].y != e.y) return false;
                d++;
                continue;
            }
            size_t curves = 0;
            // Steps over the pieces of the arc and stops on the curve that ends at the arc's end
            // point. d stays on that curve for the check behind the loop.
            while (d < drawn.size() && drawn[d].kind == 'C' && curves < 4) {
                curves++;
                if (drawn[d].x == e.x && drawn[d].y == e.y) break;
                d++;
            }
            if (d >= drawn.size() || drawn[d].kind != 'C' || drawn[d].x != e.x || drawn[d].y != e.y) return false;
            d++;
            continue;
        }
        if (d >= drawn.size() || drawn[d].kind != e.kind) return false;
        if (e.kind != 'Z' && (drawn[d].x != e.x || drawn[d].y != e.y)) return false;
        d++;
    }
    // Items left over in the drawing are a mismatch as well.
    return d == drawn.size();
}

// Draws the texts through a stream, pages of at most 400 paths, and checks
// every path against its plain reading.
void CheckTexts(const std::vector<DataText>& texts, const std::string& origin) {
    std::vector<std::string> pages;
    std::string content;
    for (size_t i = 0; i < texts.size(); i++) {
        content += std::string("<Path Data=") + texts[i].quote + texts[i].text + texts[i].quote + "/>";
        // A page is finished after every 400 texts and after the last one: 850 texts would make
        // pages of 400, 400 and 50.
        if ((i + 1) % 400 == 0 || i + 1 == texts.size()) {
            pages.push_back(xpstest::FixedPage(content));
            content.clear();
        }
    }
    std::vector<std::string> trace = xpstest::TraceStream(xpstest::MakeXps({pages}));
    std::string problem;
    auto drawn = DrawnPaths(trace, problem);
    // A fatal assertion returns from this function alone, so the caller has to look at
    // HasFatalFailure itself.
    ASSERT_EQ(problem, "") << origin;
    // A text whose Data is empty is no page object.
    size_t expected = 0;
    for (const DataText& t : texts) expected += t.text.empty() ? 0 : 1;
    // The counts must agree before the loop below, which indexes drawn once for each text that is
    // not empty.
    ASSERT_EQ(drawn.size(), expected) << origin;
    size_t d = 0, failures = 0;
    for (const DataText& t : texts) {
        if (t.text.empty()) continue;
        // The failure counter rises on mismatches alone, and at most five are reported for one
        // file, so that a broad fault does not flood the log.
        if (!Matches(ReadData(t.text), drawn[d]) && failures++ < 5)
            ADD_FAILURE() << origin << ": Data=\"" << t.text.substr(0, 300) << "\"\n drawn: "
                          << Describe(drawn[d]).substr(0, 300);
        d++;
    }
}

TEST(CorpusPaths, EveryDataTextIsDrawnAsItSays) {
    std::filesystem::path dir = CorpusDir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::string ext = entry.path().extension().string();
        if (ext == ".xps" || ext == ".oxps") files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting keeps runs and their logs comparable.
    std::sort(files.begin(), files.end());
    size_t total = 0;
    for (const auto& file : files) {
        std::set<std::string> seen;
        std::vector<DataText> texts;
        for (const std::string& page : PageParts(file)) {
            for (const DataText& text : PathDataTexts(page)) {
                // Repeated texts are dropped within a file, but tested again when another file has
                // them. The cap of 300 keeps one large file from dominating the run.
                if (texts.size() < 300 && seen.insert(text.text).second) texts.push_back(text);
            }
        }
        if (texts.empty()) continue;
        total += texts.size();
        CheckTexts(texts, file.filename().string());
        if (HasFatalFailure()) return;
    }
    // Guards against passing on nothing, for instance when the corpus directory is empty or the
    // markup reader stops finding paths.
    EXPECT_GT(total, 1000u) << "the corpus gave few paths";
}

// A whole real file: its paths come out in the order of the markup, each
// drawn as its text says.
TEST(CorpusPaths, SinglePageFilesDrawTheirPathsInOrder) {
    std::filesystem::path dir = CorpusDir();
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
    for (const char* name : {"aufgaben__test.xps", "hhpdfs__Hyperlink.xps", "effeureka__Document.xps",
                             "wds__mb02.xps", "mkvsplit__1.xps", "breastca__output.oxps"}) {
        std::filesystem::path file = dir / name;
        // The listed files are optional, so a partial corpus still runs with those it has.
        if (!std::filesystem::exists(file)) continue;
        std::vector<std::string> pages = PageParts(file);
        // The texts below come from the first page alone, so a second page would bring drawn paths
        // that match none of them.
        ASSERT_EQ(pages.size(), 1u) << name;
        std::vector<DataText> texts = PathDataTexts(pages[0]);
        std::string package;
        {
            std::FILE* f = std::fopen(file.c_str(), "rb");
            ASSERT_NE(f, nullptr);
            char buffer[65536];
            size_t got;
            while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) package.append(buffer, got);
            std::fclose(f);
        }
        std::string problem;
        auto drawn = DrawnPaths(xpstest::TraceStream(package), problem);
        ASSERT_EQ(problem, "") << name;
        // Paths inside brushes and resources are not page objects: the drawn
        // paths are the page's texts in order, with some passed over.
        size_t t = 0, matched = 0;
        // The drawn paths must form a subsequence of the texts. With texts A, B, C and drawn paths
        // A, C, the inner loop passes over B; drawn C, A would fail, because t does not go back.
        for (const auto& path : drawn) {
            while (t < texts.size() && !Matches(ReadData(texts[t].text), path)) t++;
            ASSERT_LT(t, texts.size()) << name << ": drawn path " << matched << " is none of the texts: "
                                       << Describe(path).substr(0, 300);
            // Uses the text up, so that two equal drawn paths need two equal texts.
            t++;
            matched++;
        }
        // Passing over texts is allowed for at most a fifth of them: of 100 texts, 80 must have
        // been drawn. The products avoid rounding from an integer division.
        EXPECT_GE(matched * 10, texts.size() * 8) << name << ": too few paths drawn";
    }
}

}  // namespace
