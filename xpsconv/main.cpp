// xpsconv: the reference host. Loads the filter module, opens an XPS
// package and drives one stream over it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver.h"
#include "host/pkg.h"
#include "host/ut.h"
#include "trace.h"

namespace {

const char kUsage[] =
    "usage: xpsconv MODE FILE.xps [options]\n"
    "\n"
    "Modes:\n"
    "  trace     print every call of the stream, one line each: the module's output\n"
    "            routine calls (SoEmitChar C, SoEmitDrawItem NAME SIZE FIELDS..., ...)\n"
    "            and the host's calls when they return (> VwStreamSection R, ...)\n"
    "\n"
    "Options:\n"
    "  --pause              answer non-zero to every object break, so that each\n"
    "                       VwStreamRead sends one page object\n"
    "  --module PATH        the filter module to load (default: $XPSFILTER_MODULE,\n"
    "                       else libxpsfilter.so beside this program)\n"
    "  --option ID=VALUE    set the host's global option ID to the 32-bit VALUE\n"
    "                       (decimal or 0x hex), e.g. --option 112=16 for a 16 KiB\n"
    "                       part reader buffer; may be repeated\n"
    "  --help               show this text\n"
    "\n"
    "Exit status: 0 when every section converted, 1 when the file is no XPS\n"
    "package, a section failed, the module does not load or breaks the stream\n"
    "protocol, 2 for a usage error or a file that cannot be opened.\n";

struct Arguments {
    std::string mode;
    std::string file;
    std::string module;
    bool pause = false;
    std::vector<std::pair<uint32_t, uint32_t>> options;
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

// 0 when the arguments are good, else the exit status (help: -1).
int ParseArguments(int argc, char** argv, Arguments& arguments) {
    std::vector<std::string> positional;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") return -1;
        if (argument == "--pause") {
            arguments.pause = true;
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
    if (arguments.mode != "trace") return UsageError("unknown mode '" + arguments.mode + "'");
    if (positional.size() < 2) return UsageError("no file given");
    if (positional.size() > 2) return UsageError("one file at a time");
    arguments.file = positional[1];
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

    std::string modulePath = arguments.module.empty() ? xpshost::DefaultModulePath() : arguments.module;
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
