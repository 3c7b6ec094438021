#include "recording_host.h"

#include <gtest/gtest.h>

#include "driver.h"
#include "host/pkg.h"
#include "host/ut.h"
#include "host/vw.h"
#include "trace.h"

// The module's table entry, linked into the test program.
extern "C" void VwGetRtns(VWRTN* table, uint16_t version);

namespace xpstest {
namespace {

class Lines : public xpshost::LineOutput {
public:
    explicit Lines(std::vector<std::string>& lines) : lines_(lines) {}
    void Line(std::string_view line) override { lines_.emplace_back(line); }

private:
    std::vector<std::string>& lines_;
};

}  // namespace

std::vector<std::string> TraceStream(const std::string& package, const StreamOptions& options) {
    std::vector<std::string> lines;
    HIOFILE file = PKGOpenMemoryIO(reinterpret_cast<const uint8_t*>(package.data()), package.size());
    if (file == nullptr) {
        ADD_FAILURE() << "PKGOpenMemoryIO gave no I/O object";
        return lines;
    }
    for (const auto& [id, value] : options.globalOptions)
        EXPECT_EQ(UTSetGlobalOption(id, &value, sizeof value), 0) << "option " << id;

    Lines output(lines);
    xpshost::TraceSink sink(output);
    xpshost::StreamOptions streamOptions;
    streamOptions.pause = options.pause;
    xpshost::StreamResult result = xpshost::RunStream(VwGetRtns, file, sink, streamOptions);

    for (const auto& option : options.globalOptions) UTSetGlobalOption(option.first, nullptr, 0);
    file->Close(file);
    EXPECT_EQ(result.error, "") << "the stream broke the host's protocol";
    EXPECT_EQ(result.wrongUserValues, 0) << "routines were called with wrong user values";
    return lines;
}

std::vector<std::string> Grep(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& line : lines)
        if (line.compare(0, prefix.size(), prefix) == 0) found.push_back(line);
    return found;
}

}  // namespace xpstest
