// The fuzz harness: a host that drives the filter module through VwGetRtns
// with output routines that check every argument and the order of the
// calls, and one entry function per fuzz target. The same code replays the
// saved regressions in the tests (tests/hostile_regressions_test.cpp).
//
// A violation of the protocol ends the process with a message on stderr
// (abort), so that libFuzzer records the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace xpsfuzz {

// How the host drives a stream.
struct StreamChoices {
    uint32_t pauseMask = 0;       // the answer to the n-th break 10 is bit n % 32 of this
    unsigned replays = 0;         // VwSetData calls with positions saved earlier, at most
    bool midPageSaves = false;    // positions are also saved between paused reads
    unsigned stopAfter = 0;       // sections before the host closes the stream early; 0: to the end
    bool twice = false;           // a second stream on the same instance, which must send the same
    bool replayFirstAtEnd = false;  // after the end, the first page once more: it must look the same
    uint32_t seed = 0;            // picks the saved position of each replay
    long failAt = 0;              // the heap layer fails this allocation call (0: none) ...
    bool failEveryAfter = false;  // ... and every one after it
    bool checkHeap = true;        // the heap layer's live blocks come back to their count (one thread only)
    uint32_t partBuffer = 0;      // global option 112 for the stream (0: unset; one thread only)
    uint32_t fidelity = 0;        // global option UT_OPTION_FIDELITY for the stream (0: unset; one thread only)
};

// The control prefix of a package fuzz input: the choices it encodes.
constexpr size_t kControlBytes = 8;
StreamChoices DecodeChoices(const uint8_t* control);

struct StreamRun {
    bool allocated = false;  // VwAllocProc gave an instance
    int16_t openResult = 0;
    long sections = 0;
    long failedSections = 0;
    bool reachedEnd = false;
    long drawItems = 0;   // SoEmitDrawItem calls of the first stream
    long characters = 0;  // SoEmitChar calls of the first stream
    long fontsDefined = 0;
    // The output routine calls of each section (its own and those of its
    // reads), one line each; filled only when asked for.
    std::vector<std::vector<std::string>> sectionTraces;
};

// One checked stream over the package bytes (two with twice).
StreamRun RunStream(const uint8_t* package, size_t size, const StreamChoices& choices, bool keepTrace);

// The trace of a whole stream as one list.
std::vector<std::string> Flatten(const StreamRun& run);

// The fuzz targets; each returns 0.
int FuzzPackage(const uint8_t* data, size_t size);    // control prefix + ZIP bytes
int FuzzPage(const uint8_t* data, size_t size);       // FixedPage markup, wrapped into a package
int FuzzXml(const uint8_t* data, size_t size);        // any XML part
int FuzzPathData(const uint8_t* data, size_t size);   // the text of a Data attribute
int FuzzGlyphText(const uint8_t* data, size_t size);  // a UnicodeString or Indices text
int FuzzFont(const uint8_t* data, size_t size);       // a font part, plain and obfuscated

using FuzzFunction = int (*)(const uint8_t*, size_t);
// The target of a name ("package", "page", "xml", "path_data", "glyph_text", "font"), or null.
FuzzFunction TargetByName(const std::string& name);

// Attribute text as the XML reader hands it over: bytes below 0x80 are one
// unit each, a byte from 0x80 on makes one unit with the byte after it, zero
// units are left out, and a terminating zero is added.
std::u16string ToUnits(const uint8_t* data, size_t size);

// Named in failure messages (the file being replayed).
void SetInputName(const std::string& name);
[[noreturn]] void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace xpsfuzz
