// The xpsconv program end to end: text, svg and info on the bundled sample,
// on packages built here and on corpus files, checked against the program's
// own trace; exit statuses for broken packages, missing files and bad options.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/pkg.h"
#include "host/ut.h"
#include "support/files.h"
#include "support/package_writer.h"

namespace fs = std::filesystem;

namespace {

using xpstest::CorpusDir;
using xpstest::ReadFile;

const std::string kProgram = std::string(XPS_BUILD_DIR) + "/xpsconv";
const std::string kSample = std::string(XPS_SOURCE_DIR) + "/samples/sample.xps";

std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs xpsconv with the arguments; stdout and stderr go to files (never a
// terminal, so no progress line may appear).
Result Xpsconv(const std::string& arguments) {
    static int counter = 0;
    fs::path errFile = fs::temp_directory_path() / ("xpsconv-test-" + std::to_string(getpid()) + "-" +
                                                     std::to_string(counter++) + ".err");
    std::string command = Quote(kProgram) + " " + arguments + " 2>" + Quote(errFile.string());
    Result run;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.err = ReadFile(errFile);
    fs::remove(errFile);
    return run;
}

// A temporary folder, removed with everything in it.
struct TempDir {
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "xpsconv-test-XXXXXX").string();
        path = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) fs::remove_all(path, ignored);
    }
    fs::path Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path / name, std::ios::binary) << bytes;
        return path / name;
    }
    fs::path path;
};

// Per page of the trace: its paths (SoPathBegin) and glyph runs (SoTextBegin).
struct TraceCounts {
    std::vector<long> paths, runs;
};
TraceCounts CountTrace(const std::string& file, const std::string& options = "") {
    Result run = Xpsconv("trace " + Quote(file) + options);
    TraceCounts counts;
    std::istringstream lines(run.out);
    std::string line;
    long paths = 0, runs = 0;
    bool header = false;
    while (std::getline(lines, line)) {
        if (line.rfind("SoEmitSectionKind", 0) == 0) {
            paths = runs = 0;
            header = false;
        }
        if (line.rfind("SoEmitDrawingHeader", 0) == 0) header = true;
        if (line.rfind("SoEmitDrawItem SoPathBegin", 0) == 0) paths++;
        if (line.rfind("SoEmitDrawControl SoTextBegin", 0) == 0) runs++;
        if ((line == "SoEmitBreak 3 0" || line == "SoEmitBreak 2 0") && header) {
            counts.paths.push_back(paths);
            counts.runs.push_back(runs);
        }
    }
    return counts;
}

// ---- A minimal JSON reader, enough for the info report. ----

struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    // An object's members, as two lists: a pair holding the type it is
    // part of is not allowed everywhere.
    std::vector<std::string> keys;
    std::vector<Json> values;

    const Json& operator[](const std::string& key) const {
        static const Json none;
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return values[i];
        return none;
    }
};

class JsonParser {
public:
    explicit JsonParser(const std::string& text) : text_(text) {}
    bool Parse(Json& value) {
        if (!Value(value)) return false;
        Space();
        return at_ == text_.size();
    }

private:
    void Space() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) != nullptr) at_++;
    }
    bool Literal(const char* word) {
        size_t length = std::strlen(word);
        if (text_.compare(at_, length, word) != 0) return false;
        at_ += length;
        return true;
    }
    bool StringValue(std::string& out) {
        if (at_ >= text_.size() || text_[at_] != '"') return false;
        for (at_++; at_ < text_.size(); at_++) {
            char c = text_[at_];
            if (c == '"') {
                at_++;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (++at_ >= text_.size()) return false;
                char e = text_[at_];
                if (e == 'u') {
                    if (at_ + 4 >= text_.size()) return false;
                    out += '?';
                    at_ += 4;
                } else if (std::strchr("\"\\/bfnrt", e) != nullptr) {
                    out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    return false;
                }
            } else {
                out += c;
            }
        }
        return false;
    }
    bool Value(Json& value) {
        Space();
        if (at_ >= text_.size()) return false;
        char c = text_[at_];
        if (c == '{') {
            value.kind = Json::Object;
            at_++;
            Space();
            if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
            for (;;) {
                Space();
                std::string key;
                if (!StringValue(key)) return false;
                Space();
                if (at_ >= text_.size() || text_[at_++] != ':') return false;
                Json member;
                if (!Value(member)) return false;
                value.keys.push_back(key);
                value.values.push_back(member);
                Space();
                if (at_ < text_.size() && text_[at_] == ',') {
                    at_++;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == '}';
            }
        }
        if (c == '[') {
            value.kind = Json::Array;
            at_++;
            Space();
            if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
            for (;;) {
                Json item;
                if (!Value(item)) return false;
                value.items.push_back(item);
                Space();
                if (at_ < text_.size() && text_[at_] == ',') {
                    at_++;
                    continue;
                }
                return at_ < text_.size() && text_[at_++] == ']';
            }
        }
        if (c == '"') {
            value.kind = Json::String;
            return StringValue(value.text);
        }
        if (Literal("true") || Literal("false")) {
            value.kind = Json::Bool;
            value.boolean = text_[at_ - 1] == 'e' && text_[at_ - 2] == 'u';
            return true;
        }
        if (Literal("null")) return true;
        char* end = nullptr;
        value.number = std::strtod(text_.c_str() + at_, &end);
        if (end == text_.c_str() + at_) return false;
        value.kind = Json::Number;
        at_ = static_cast<size_t>(end - text_.c_str());
        return true;
    }

    const std::string& text_;
    size_t at_ = 0;
};

// ---- SVG through the project's XML reader. ----

const UTXMLTAGMAP kSvgTags[] = {{1, "path"}, {2, "rect"}, {3, "style"}, {4, "svg"}, {5, "text"}, {6, "title"}};

// The count of each element of an SVG file, by name; empty when the file is
// not well-formed XML.
std::map<std::string, int> SvgElements(const std::string& bytes, std::string& error) {
    std::map<std::string, int> counts;
    HIOFILE io = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (io == nullptr) return counts;
    alignas(8) unsigned char state[UTXML_STATE_SIZE] = {};
    int16_t result = UTXMLInit(state, io);
    if (result == 0) result = UTXMLAddTagMap(state, "http://www.w3.org/2000/svg", 1, 1, kSvgTags, 6);
    while (result == 0) {
        UTXMLTAG tag;
        result = UTXMLReadNextTag(state, &tag, 0);
        if (result == UTXML_AGAIN) {
            result = 0;
            continue;
        }
        if (result == 0 && (tag.flags & UTXML_ENDTAG) == 0)
            counts[tag.tagId >= 1 && tag.tagId <= 6 ? kSvgTags[tag.tagId - 1].name : "other"]++;
    }
    UTXMLDeInit(state);
    io->Close(io);
    if (result != UTXML_END) {
        error = "XML reader result " + std::to_string(result);
        counts.clear();
    }
    return counts;
}

// ---- Packages built here. ----

std::string GlyphsRun(const std::string& text, int x, int y, int size = 16) {
    return "<Glyphs FontRenderingEmSize=\"" + std::to_string(size) + "\" OriginX=\"" + std::to_string(x) +
           "\" OriginY=\"" + std::to_string(y) + "\" Fill=\"#FF000000\" UnicodeString=\"" + text + "\"/>";
}

// A package of one FixedDocument part per element of documents (each a
// list of page part names), with the given parts; names missing from parts
// are missing from the package.
std::string Package(const std::vector<std::vector<std::string>>& documents,
                    const std::vector<xpstest::ZipEntry>& parts) {
    std::string ns = "http://schemas.microsoft.com/xps/2005/06";
    std::vector<xpstest::ZipEntry> entries = {
        {"[Content_Types].xml",
         xpstest::kContentTypes},
        {"_rels/.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
         "<Relationship Id=\"R1\" Type=\"" PKG_RELTYPE_FIXEDREPRESENTATION "\" Target=\"/seq.fdseq\"/>"
         "</Relationships>"},
    };
    std::string sequence = "<FixedDocumentSequence xmlns=\"" + ns + "\">";
    for (size_t d = 1; d <= documents.size(); d++) {
        std::string name = std::to_string(d) + ".fdoc";
        sequence += "<DocumentReference Source=\"/" + name + "\"/>";
        std::string document = "<FixedDocument xmlns=\"" + ns + "\">";
        for (const std::string& page : documents[d - 1]) document += "<PageContent Source=\"/" + page + "\"/>";
        if (!documents[d - 1].empty()) entries.push_back({name, document + "</FixedDocument>"});
    }
    entries.push_back({"seq.fdseq", sequence + "</FixedDocumentSequence>"});
    entries.insert(entries.end(), parts.begin(), parts.end());
    return xpstest::MakeZip(entries);
}

// Three pages; the second names a part the package lacks.
std::string BrokenPagePackage() {
    return Package({{"1.fpage", "2.fpage", "3.fpage"}},
                   {{"1.fpage", xpstest::FixedPage(GlyphsRun("first page", 10, 20))},
                    {"3.fpage", xpstest::FixedPage(GlyphsRun("third page", 10, 20))}});
}

// Two documents; the second's FixedDocument part is missing.
std::string MissingDocumentPackage() {
    return Package({{"1.fpage"}, {}}, {{"1.fpage", xpstest::FixedPage(GlyphsRun("only page", 10, 20))}});
}

// ---- text ----

TEST(XpsconvText, SampleGivesItsWordsPageByPage) {
    Result run = Xpsconv("text " + Quote(kSample));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::vector<std::string> pages;
    std::stringstream split(run.out);
    for (std::string page; std::getline(split, page, '\f');) pages.push_back(page);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rfind("xpsfilter sample\nA small package built from sources in the repository.\n", 0), 0u)
        << pages[0];
    EXPECT_NE(pages[1].find("This serif face is embedded obfuscated"), std::string::npos);  // the obfuscated font's run
    EXPECT_NE(pages[1].find("Italic simulation, & a reference."), std::string::npos);
    // Table cells on one baseline share a line; references and UTF-16 become UTF-8.
    EXPECT_NE(pages[2].find("Item Value\nPages 3\n{braces} <escaped> caf\xC3\xA9 \xE2\x80\x93 na\xC3\xAFve\n"),
              std::string::npos)
        << pages[2];
}

TEST(XpsconvText, PageChoice) {
    struct Case {
        const char* options;
        int formFeeds;
        const char* first;  // the text starts with it
    } cases[] = {
        {"--page 2", 0, "Curves and arcs\n"},
        {"--pages 2-3", 1, "Curves and arcs\n"},
        {"--pages 3-", 0, "A small table\n"},
        {"--pages 1-1", 0, "xpsfilter sample\n"},
    };
    for (const Case& c : cases) {
        Result run = Xpsconv("text " + Quote(kSample) + " " + c.options);
        EXPECT_EQ(run.status, 0) << c.options << ": " << run.err;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\f'), c.formFeeds) << c.options;
        EXPECT_EQ(run.out.rfind(c.first, 0), 0u) << c.options << ": " << run.out;
    }
}

TEST(XpsconvText, LeavesOutRunsOfGlyphIndices) {
    TempDir dir;
    std::string page = xpstest::FixedPage(
        GlyphsRun("before", 10, 20) +
        "<Glyphs FontRenderingEmSize=\"16\" OriginX=\"10\" OriginY=\"40\" Fill=\"#FF000000\" Indices=\"3;40;0\"/>" +
        GlyphsRun("after", 10, 60));
    fs::path file = dir.Write("indices.xps", xpstest::MakeXps({{page}}));
    Result run = Xpsconv("text " + Quote(file.string()));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "before\nafter\n");
}

TEST(XpsconvText, FailedPageKeepsTheOthersAndSaysWhich) {
    TempDir dir;
    fs::path file = dir.Write("broken.xps", BrokenPagePackage());
    Result run = Xpsconv("text " + Quote(file.string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "first page\n\f\fthird page\n");
    EXPECT_NE(run.err.find("page 2 "), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("page 1 "), std::string::npos) << run.err;
}

// ---- svg ----

TEST(XpsconvSvg, SamplePagesAreValidSvgWithEveryPathAndRun) {
    TempDir dir;
    fs::path out = dir.path / "pages";  // made by the program
    Result run = Xpsconv("svg " + Quote(kSample) + " -o " + Quote(out.string()));
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // svg draws with the fidelity options on, as trace does with --fidelity.
    TraceCounts trace = CountTrace(kSample, " --fidelity");
    ASSERT_EQ(trace.paths.size(), 3u);
    std::string index = ReadFile(out / "index.html");
    size_t last = 0;
    for (size_t page = 1; page <= 3; page++) {
        std::string name = "page-000" + std::to_string(page) + ".svg";
        std::string bytes = ReadFile(out / name);
        std::string error;
        std::map<std::string, int> elements = SvgElements(bytes, error);
        ASSERT_FALSE(elements.empty()) << name << ": " << error;
        EXPECT_EQ(elements["svg"], 1) << name;
        EXPECT_EQ(elements["path"], trace.paths[page - 1]) << name;
        EXPECT_EQ(elements["text"], trace.runs[page - 1]) << name;
        EXPECT_NE(bytes.find("viewBox=\"0 0 816 1056\""), std::string::npos) << name;
        // The index shows the pages in order.
        size_t at = index.find("src=\"" + name + "\"");
        EXPECT_NE(at, std::string::npos) << name;
        EXPECT_GT(at, last) << name;
        last = at;
    }
    EXPECT_FALSE(fs::exists(out / "page-0004.svg"));
    std::string first = ReadFile(out / "page-0001.svg");
    EXPECT_NE(first.find("font-family=\"&apos;DejaVu Sans&apos;, sans-serif\" font-size=\"36\" font-weight=\"bold\" "
                         "fill=\"#FFFFFF\""),
              std::string::npos);
    // The open curve stays open; the closed triangle keeps its close.
    EXPECT_NE(first.find("<path d=\"M 400 440 C 440 260 560 260 600 440\"/>"), std::string::npos);
    EXPECT_NE(first.find("<path d=\"M 640 440 L 700 300 L 760 440 Z\"/>"), std::string::npos);
    std::string third = ReadFile(out / "page-0003.svg");
    EXPECT_NE(third.find(">{braces} &lt;escaped&gt;</text>"), std::string::npos);
}

TEST(XpsconvSvg, FailedPageIsStillWritten) {
    TempDir dir;
    fs::path file = dir.Write("broken.xps", BrokenPagePackage());
    Result run = Xpsconv("svg " + Quote(file.string()) + " -o " + Quote((dir.path / "out").string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("page 2 "), std::string::npos) << run.err;
    std::string error;
    int runs[] = {1, 0, 1};  // the failed page keeps its size, with nothing on it
    for (int page = 1; page <= 3; page++) {
        std::string name = "page-000" + std::to_string(page) + ".svg";
        std::map<std::string, int> elements = SvgElements(ReadFile(dir.path / "out" / name), error);
        EXPECT_EQ(elements["svg"], 1) << name << " " << error;
        EXPECT_EQ(elements["text"], runs[page - 1]) << name;
    }
}

// ---- info ----

TEST(XpsconvInfo, JsonOfTheSampleMatchesTheTrace) {
    Result run = Xpsconv("info --json " + Quote(kSample));
    ASSERT_EQ(run.status, 0) << run.err;
    Json info;
    ASSERT_TRUE(JsonParser(run.out).Parse(info)) << run.out;
    EXPECT_EQ(info["format"].text, "Microsoft XML Paper Spec");
    EXPECT_TRUE(info["ok"].boolean);
    EXPECT_EQ(info["pageCount"].number, 3);
    EXPECT_EQ(info["properties"]["title"].text, "xpsfilter sample");
    EXPECT_EQ(info["properties"]["created"].text, "2026-12-22T00:00:00Z");
    ASSERT_EQ(info["fonts"].items.size(), 2u);
    EXPECT_EQ(info["fonts"].items[0]["family"].text, "DejaVu Sans");
    EXPECT_EQ(info["fonts"].items[1]["family"].text, "DejaVu Serif");  // from the obfuscated part
    ASSERT_EQ(info["documents"].items.size(), 1u);
    const Json& pages = info["documents"].items[0]["pages"];
    TraceCounts trace = CountTrace(kSample);
    ASSERT_EQ(pages.items.size(), trace.paths.size());
    for (size_t p = 0; p < pages.items.size(); p++) {
        EXPECT_EQ(pages.items[p]["width"].number, 816);
        EXPECT_EQ(pages.items[p]["height"].number, 1056);
        EXPECT_EQ(pages.items[p]["paths"].number, trace.paths[p]) << "page " << p + 1;
        EXPECT_EQ(pages.items[p]["glyphRuns"].number, trace.runs[p]) << "page " << p + 1;
    }
}

TEST(XpsconvInfo, DocumentsAndTheirFailures) {
    TempDir dir;
    std::string twoDocuments = xpstest::MakeXps(
        {{xpstest::FixedPage(GlyphsRun("a", 1, 2)), xpstest::FixedPage(GlyphsRun("b", 1, 2), 500, 400)},
         {xpstest::FixedPage("")}});
    Result run = Xpsconv("info --json " + Quote(dir.Write("two.xps", twoDocuments).string()));
    EXPECT_EQ(run.status, 0) << run.err;
    Json info;
    ASSERT_TRUE(JsonParser(run.out).Parse(info)) << run.out;
    ASSERT_EQ(info["documents"].items.size(), 2u);
    const Json& first = info["documents"].items[0]["pages"];
    ASSERT_EQ(first.items.size(), 2u);
    EXPECT_EQ(first.items[1]["width"].number, 500);
    EXPECT_EQ(first.items[1]["height"].number, 400);
    const Json& second = info["documents"].items[1]["pages"];
    ASSERT_EQ(second.items.size(), 1u);
    EXPECT_EQ(second.items[0]["page"].number, 3);
    EXPECT_EQ(second.items[0]["pageInDocument"].number, 1);

    run = Xpsconv("info --json " + Quote(dir.Write("missing.xps", MissingDocumentPackage()).string()));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("document 2 failed"), std::string::npos) << run.err;
    info = Json();
    ASSERT_TRUE(JsonParser(run.out).Parse(info)) << run.out;
    EXPECT_FALSE(info["ok"].boolean);
    ASSERT_EQ(info["documents"].items.size(), 2u);
    EXPECT_TRUE(info["documents"].items[0]["ok"].boolean);
    EXPECT_FALSE(info["documents"].items[1]["ok"].boolean);
    EXPECT_EQ(info["documents"].items[1]["pages"].items.size(), 0u);
}

// ---- corpus ----

TEST(XpsconvCorpus, InfoSvgAndTextAgreeWithTheTrace) {
    struct Case {
        const char* file;
        const char* word;  // a word its text holds
    } cases[] = {
        {"codsoft__Resume.xps", "Bhargavi"},
        {"wpfsamples__officeinhealthcare.xps", nullptr},  // two documents
        {"printerlabs__tableA.oxps", nullptr},           // OpenXPS
    };
    bool any = false;
    for (const Case& c : cases) {
        fs::path file = CorpusDir() / c.file;
        if (!fs::exists(file)) continue;
        any = true;
        SCOPED_TRACE(c.file);
        TraceCounts trace = CountTrace(file.string());
        Result run = Xpsconv("info --json " + Quote(file.string()));
        ASSERT_EQ(run.status, 0) << run.err;
        Json info;
        ASSERT_TRUE(JsonParser(run.out).Parse(info));
        std::vector<long> paths, runs;
        for (const Json& document : info["documents"].items)
            for (const Json& page : document["pages"].items) {
                paths.push_back(static_cast<long>(page["paths"].number));
                runs.push_back(static_cast<long>(page["glyphRuns"].number));
            }
        EXPECT_EQ(paths, trace.paths);
        EXPECT_EQ(runs, trace.runs);

        TempDir dir;
        run = Xpsconv("svg " + Quote(file.string()) + " -o " + Quote(dir.path.string()));
        ASSERT_EQ(run.status, 0) << run.err;
        trace = CountTrace(file.string(), " --fidelity");
        for (size_t p = 0; p < trace.paths.size(); p++) {
            char name[32];
            std::snprintf(name, sizeof name, "page-%04zu.svg", p + 1);
            std::string error;
            std::map<std::string, int> elements = SvgElements(ReadFile(dir.path / name), error);
            EXPECT_EQ(elements["path"], trace.paths[p]) << name << " " << error;
            EXPECT_EQ(elements["text"], trace.runs[p]) << name;
        }

        if (c.word != nullptr) {
            run = Xpsconv("text " + Quote(file.string()));
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.out.find(c.word), std::string::npos);
        }
    }
    if (!any) GTEST_SKIP() << "no corpus at " << CorpusDir();
}

// ---- exit statuses ----

TEST(XpsconvExit, UsageErrorsAndUnopenableFiles) {
    TempDir dir;
    std::string notZip = Quote(dir.Write("not.xps", "this is no zip archive").string());
    std::string noXps = Quote(dir.Write("empty.xps", xpstest::MakeZip({{"a.txt", "a zip, but no XPS"}})).string());
    std::string sample = Quote(kSample);
    std::string missing = Quote((dir.path / "missing.xps").string());
    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"text " + missing, 2},
        {"info " + Quote(dir.path.string()), 2},  // a folder
        {"text " + notZip, 2},
        {"svg " + noXps + " -o " + Quote((dir.path / "o").string()), 2},
        {"info --json " + notZip, 2},
        {"", 2},
        {"convert " + sample, 2},
        {"text", 2},
        {"text " + sample + " " + sample, 2},
        {"text " + sample + " --frobnicate", 2},
        {"text " + sample + " --page 0", 2},
        {"text " + sample + " --page x", 2},
        {"text " + sample + " --pages 3-1", 2},
        {"text " + sample + " --page 9", 2},  // the sample has 3
        {"text " + sample + " --json", 2},
        {"svg " + sample, 2},  // no -o
        {"info " + sample + " --page 1", 2},
        {"svg " + sample + " -o " + sample, 2},  // a file is in the way
        {"--help", 0},
        {"info " + sample, 0},
    };
    for (const Case& c : cases) {
        Result run = Xpsconv(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << "\n" << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err, "") << c.arguments;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.arguments << ": " << run.err;
        }
    }
}

}  // namespace
