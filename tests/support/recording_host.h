// Drives the filter module the way a host does and records what it sends.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace xpstest {

struct StreamOptions {
    bool pause = false;                       // answer non-zero to every break 10
    std::map<uint32_t, uint32_t> globalOptions;  // set with UTSetGlobalOption before the stream
};

// One whole stream over the package bytes, through VwGetRtns of the module
// linked into the test: every line of `xpsconv trace`, in order.
std::vector<std::string> TraceStream(const std::string& package, const StreamOptions& options = {});

// The lines of a trace that start with the given prefix.
std::vector<std::string> Grep(const std::vector<std::string>& lines, const std::string& prefix);

}  // namespace xpstest
