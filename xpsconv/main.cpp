// xpsconv: the reference host. Loads the filter module, opens an XPS
// package and drives one stream over it: as a trace of every call, as text,
// as SVG pages, or as a summary of the package.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "driver.h"
#include "host/pkg.h"
#include "host/ut.h"
#include "info_sink.h"
#include "pages.h"
#include "svg_sink.h"
#include "text_sink.h"
#include "trace.h"

#ifndef XPSCONV_LIBDIR_FROM_BINDIR
#define XPSCONV_LIBDIR_FROM_BINDIR "../lib"
#endif

namespace {

const char kUsage[] =
    "usage: xpsconv MODE FILE.xps [options]\n"
    "\n"
    "Modes:\n"
    "  text      the characters of every page as UTF-8 text: one line per baseline,\n"
    "            runs on one baseline joined (with a space where a run starts well\n"
    "            to the right of the previous one), pages separated by a form feed;\n"
    "            runs that carry only glyph indices are left out (the filter sends\n"
    "            them no characters; with --as-specified, where their codes cannot\n"
    "            be text: below U+0020, half a surrogate pair)\n"
    "  svg       one SVG file per page, DIR/page-0001.svg ..., and DIR/index.html\n"
    "            showing them in order (needs -o DIR)\n"
    "  info      documents, pages and their sizes, fonts, document properties and\n"
    "            the paths and glyph runs of each page\n"
    "  trace     print every call of the stream, one line each: the module's output\n"
    "            routine calls (SoEmitChar C, SoEmitDrawItem NAME SIZE FIELDS..., ...)\n"
    "            and the host's calls when they return (> VwStreamSection R, ...)\n"
    "\n"
    "Options:\n"
    "  --page N             text, svg: only page N (pages count from 1 across all\n"
    "                       documents of the package)\n"
    "  --pages A-B          text, svg: only pages A to B (A- for A to the end)\n"
    "  -o, --output DIR     svg: the folder for the pages (made if missing)\n"
    "  --json               info: one JSON document instead of text\n"
    "  --as-specified       text, svg: draw exactly what the filter sends by default\n"
    "                       (no render transforms, Path.Data geometry, resource\n"
    "                       dictionaries, open figures or characters-only runs);\n"
    "                       without it text and svg switch them on\n"
    "  --fidelity           trace, info: switch render transforms, Path.Data\n"
    "                       geometry, resource dictionaries, open figures and\n"
    "                       characters-only runs on (global option 0x7001 = 31)\n"
    "  --pause              answer non-zero to every object break, so that each\n"
    "                       VwStreamRead sends one page object\n"
    "  --module PATH        the filter module to load (default: $XPSFILTER_MODULE,\n"
    "                       else the module beside this program (libxpsfilter.so;\n"
    "                       xpsfilter.dll on Windows), else the\n"
    "                       one in the library folder it was installed with)\n"
    "  --option ID=VALUE    set the host's global option ID to the 32-bit VALUE\n"
    "                       (decimal or 0x hex), e.g. --option 112=16 for a 16 KiB\n"
    "                       part reader buffer; may be repeated\n"
    "  --help               show this text\n"
    "\n"
    "On a terminal, text and svg show the pages done on stderr.\n"
    "\n"
    "Exit status: 0 when every section converted; 1 when a page or document\n"
    "failed (the others are still written, and stderr says which), the module\n"
    "does not load or breaks the stream protocol, or the output cannot be\n"
    "written; 2 for a usage error or a file that cannot be opened at all (for\n"
    "text, svg and info also a file that is no readable XPS package, which trace\n"
    "reports with 1).\n";

struct Arguments {
    std::string mode;
    std::string file;
    std::string module;
    bool pause = false;
    std::vector<std::pair<uint32_t, uint32_t>> options;
    xpshost::PageRange range;
    bool hasRange = false;
    std::string output;
    bool json = false;
    bool asSpecified = false;
    bool fidelity = false;
};

int UsageError(const std::string& message) {
    std::fprintf(stderr, "xpsconv: %s (see xpsconv --help)\n", message.c_str());
    return 2;
}

bool ParseNumber(const std::string& text, uint32_t& value) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || parsed > 0xFFFFFFFFull || text[0] == '-') return false;
    value = static_cast<uint32_t>(parsed);
    return true;
}

// A page number: decimal digits, at least 1.
bool ParsePage(const std::string& text, long& page) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    page = std::strtol(text.c_str(), nullptr, 10);
    return page >= 1;
}

// "N", or "A-B" / "A-" when a range is allowed.
bool ParseRange(const std::string& text, bool range, xpshost::PageRange& pages) {
    size_t dash = text.find('-');
    if (!range || dash == std::string::npos) {
        if (range && dash == std::string::npos) return false;
        long page = 0;
        if (!ParsePage(text, page)) return false;
        pages.first = pages.last = page;
        return true;
    }
    long first = 0, last = LONG_MAX;
    if (!ParsePage(text.substr(0, dash), first)) return false;
    if (dash + 1 < text.size() && !ParsePage(text.substr(dash + 1), last)) return false;
    if (last < first) return false;
    pages.first = first;
    pages.last = last;
    return true;
}

// 0 when the arguments are good, else the exit status (help: -1).
int ParseArguments(int argc, char** argv, Arguments& arguments) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") return -1;
        if (argument == "--pause") {
            arguments.pause = true;
        } else if (argument == "--json") {
            arguments.json = true;
        } else if (argument == "--as-specified") {
            arguments.asSpecified = true;
        } else if (argument == "--fidelity") {
            arguments.fidelity = true;
        } else if (argument == "--page" || argument == "--pages") {
            if (i + 1 == argc) return UsageError(argument + " needs a value");
            std::string value = argv[++i];
            if (arguments.hasRange) return UsageError("one --page or --pages at a time");
            if (!ParseRange(value, argument == "--pages", arguments.range))
                return UsageError(argument == "--page" ? "--page wants a page number from 1, not '" + value + "'"
                                                       : "--pages wants A-B with 1 <= A <= B, not '" + value + "'");
            arguments.hasRange = true;
        } else if (argument == "-o" || argument == "--output") {
            if (i + 1 == argc) return UsageError(argument + " needs a folder");
            arguments.output = argv[++i];
            if (arguments.output.empty()) return UsageError(argument + " needs a folder");
        } else if (argument == "--module" || argument == "--option") {
            if (i + 1 == argc) return UsageError(argument + " needs a value");
            std::string value = argv[++i];
            if (argument == "--module") {
                arguments.module = value;
                continue;
            }
            size_t equals = value.find('=');
            uint32_t id = 0, number = 0;
            if (equals == std::string::npos || !ParseNumber(value.substr(0, equals), id) ||
                !ParseNumber(value.substr(equals + 1), number))
                return UsageError("--option wants ID=VALUE, not '" + value + "'");
            arguments.options.emplace_back(id, number);
        } else if (argument.size() > 1 && argument[0] == '-') {
            return UsageError("unknown option " + argument);
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.empty()) return UsageError("no mode given");
    arguments.mode = positional[0];
    const std::string& mode = arguments.mode;
    if (mode != "trace" && mode != "text" && mode != "svg" && mode != "info")
        return UsageError("unknown mode '" + mode + "'");
    if (positional.size() < 2) return UsageError("no file given");
    if (positional.size() > 2) return UsageError("one file at a time");
    arguments.file = positional[1];
    if (arguments.hasRange && mode != "text" && mode != "svg")
        return UsageError("--page and --pages are for text and svg");
    if (!arguments.output.empty() && mode != "svg") return UsageError("-o is for svg");
    if (mode == "svg" && arguments.output.empty()) return UsageError("svg needs -o DIR");
    if (arguments.json && mode != "info") return UsageError("--json is for info");
    if (arguments.asSpecified && mode != "text" && mode != "svg") return UsageError("--as-specified is for text and svg");
    if (arguments.fidelity && mode != "trace" && mode != "info") return UsageError("--fidelity is for trace and info");
    // Pictures and text should look like the page; a trace shows the filter's
    // default output unless asked. An explicit --option 0x7001=... still wins.
    bool fidelity = (mode == "text" || mode == "svg") ? !arguments.asSpecified : arguments.fidelity;
    if (fidelity) arguments.options.insert(arguments.options.begin(), {UT_OPTION_FIDELITY, UT_FIDELITY_ALL});
    return 0;
}

// A one-line reason why the file cannot be read, or empty when it can.
std::string WhyUnreadable(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::strerror(errno);
    if (S_ISDIR(status.st_mode)) return "is a directory";
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return std::strerror(errno);
    std::fclose(file);
    return "";
}

// text, svg and info over an opened file: the stream into the mode's sink,
// then the mode's output and what failed.
int Convert(const Arguments& arguments, VwGetRtnsFn getRtns, HIOFILE file) {
    const char* name = arguments.file.c_str();
    const std::string& mode = arguments.mode;
    if (mode == "svg") {
        std::error_code failure;
        std::filesystem::create_directories(arguments.output, failure);
        if (failure || !std::filesystem::is_directory(arguments.output)) {
            std::fprintf(stderr, "xpsconv: cannot make the folder %s: %s\n", arguments.output.c_str(),
                         failure ? failure.message().c_str() : "a file of that name is in the way");
            return 2;
        }
    }

    xpshost::Progress progress(mode != "info" && isatty(STDERR_FILENO) == 1);
    std::unique_ptr<xpshost::PageSink> sink;
    xpshost::TextSink* text = nullptr;
    xpshost::SvgSink* svg = nullptr;
    xpshost::InfoSink* info = nullptr;
    if (mode == "text") {
        sink = std::make_unique<xpshost::TextSink>(stdout, arguments.range, &progress);
        text = static_cast<xpshost::TextSink*>(sink.get());
    } else if (mode == "svg") {
        sink = std::make_unique<xpshost::SvgSink>(arguments.output, arguments.range, &progress);
        svg = static_cast<xpshost::SvgSink*>(sink.get());
    } else {
        sink = std::make_unique<xpshost::InfoSink>();
        info = static_cast<xpshost::InfoSink*>(sink.get());
    }
    xpshost::StreamOptions options;
    options.pause = arguments.pause;
    xpshost::StreamResult result = xpshost::RunStream(getRtns, file, *sink, options);
    progress.Clear();

    if (result.openResult != 0) {
        std::fprintf(stderr, "xpsconv: %s: not a readable XPS package (VwStreamOpen %d)\n", name, result.openResult);
        return 2;
    }

    int status = 0;
    std::string fileName = std::filesystem::path(arguments.file).filename().string();
    if (info != nullptr) {
        bool complete = result.ok() && result.reachedEnd;
        std::string report =
            arguments.json ? info->Json(arguments.file, complete) : info->Text(arguments.file, complete);
        std::fwrite(report.data(), 1, report.size(), stdout);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout) || (text != nullptr && !text->ok())) {
        std::fprintf(stderr, "xpsconv: cannot write the output\n");
        status = 1;
    }
    if (svg != nullptr) {
        svg->WriteIndex(fileName);
        for (const std::string& error : svg->errors())
            std::fprintf(stderr, "xpsconv: cannot write %s\n", error.c_str());
        if (!svg->errors().empty()) status = 1;
    }

    for (const xpshost::SectionInfo& section : sink->sections()) {
        if (!section.failed()) continue;
        if (section.page == 0) {
            std::fprintf(stderr, "xpsconv: %s: document %ld failed (VwStreamSection %d): its pages cannot be read\n",
                         name, section.document + 1, section.result);
        } else if (arguments.range.Contains(section.page)) {
            std::fprintf(stderr, "xpsconv: %s: page %ld (document %ld, page %ld) failed (VwStreamSection %d); "
                         "kept as far as it was read\n", name, section.page, section.document + 1,
                         section.pageInDocument + 1, section.result);
        } else {
            continue;
        }
        status = 1;
    }
    if (!result.error.empty()) {
        std::fprintf(stderr, "xpsconv: %s: %s\n", name, result.error.c_str());
        status = 1;
    }
    if (result.wrongUserValues != 0) {
        std::fprintf(stderr, "xpsconv: %s: the module passed wrong user values %ld times\n", name,
                     result.wrongUserValues);
        status = 1;
    }
    if (status == 0 && arguments.hasRange && sink->selectedPages() == 0) {
        std::fprintf(stderr, "xpsconv: %s: no page %ld; the file has %ld page%s\n", name, arguments.range.first,
                     sink->pages(), sink->pages() == 1 ? "" : "s");
        return 2;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    if (int status = ParseArguments(argc, argv, arguments); status != 0) {
        if (status == -1) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return status;
    }

    std::string why = WhyUnreadable(arguments.file);
    if (!why.empty()) {
        std::fprintf(stderr, "xpsconv: %s: %s\n", arguments.file.c_str(), why.c_str());
        return 2;
    }

    std::string modulePath =
        arguments.module.empty() ? xpshost::DefaultModulePath(XPSCONV_LIBDIR_FROM_BINDIR) : arguments.module;
    xpshost::Module module;
    std::string error;
    if (!module.Load(modulePath, error)) {
        std::fprintf(stderr, "xpsconv: cannot load the filter module: %s\n", error.c_str());
        return 1;
    }

    HIOFILE file = PKGOpenFileIO(arguments.file.c_str());
    if (file == nullptr) {
        std::fprintf(stderr, "xpsconv: %s: cannot open\n", arguments.file.c_str());
        return 2;
    }
    for (const auto& [id, value] : arguments.options) {
        if (UTSetGlobalOption(id, &value, sizeof value) != 0) {
            std::fprintf(stderr, "xpsconv: option %u cannot be set\n", id);
            file->Close(file);
            return 2;
        }
    }

    if (arguments.mode != "trace") {
        int status = Convert(arguments, module.getRtns(), file);
        file->Close(file);
        return status;
    }

    xpshost::FileLineOutput output(stdout);
    xpshost::TraceSink sink(output);
    xpshost::StreamOptions options;
    options.pause = arguments.pause;
    xpshost::StreamResult result = xpshost::RunStream(module.getRtns(), file, sink, options);
    file->Close(file);
    bool written = output.Flush();

    const char* name = arguments.file.c_str();
    if (!written) {
        std::fprintf(stderr, "xpsconv: cannot write the trace\n");
        return 1;
    }
    if (!result.error.empty()) {
        std::fprintf(stderr, "xpsconv: %s: %s\n", name, result.error.c_str());
        return 1;
    }
    if (result.openResult != 0) {
        std::fprintf(stderr, "xpsconv: %s: not a readable XPS package (VwStreamOpen %d)\n", name, result.openResult);
        return 1;
    }
    if (result.wrongUserValues != 0) {
        std::fprintf(stderr, "xpsconv: %s: the module passed wrong user values %ld times\n", name,
                     result.wrongUserValues);
        return 1;
    }
    if (result.failedSections != 0) {
        std::fprintf(stderr, "xpsconv: %s: %ld of %ld sections failed\n", name, result.failedSections,
                     result.sections);
        return 1;
    }
    return 0;
}
