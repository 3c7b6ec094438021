// The XML reader's view of its input: the document as UTF-8 bytes in memory,
// checked up front, with the offset of the first byte that may not be read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/io.h"

namespace ut {

// Gives a block of converted bytes back for the next document to convert
// into (ConvertedBlock); capacity: its size.
struct GiveBackConverted {
    size_t capacity = 0;
    void operator()(char* bytes) const;
};
using ConvertedBlock = std::unique_ptr<char[], GiveBackConverted>;

// The same for the blocks that hold an input's marks (XmlInput::marks).
struct GiveBackMarks {
    size_t capacity = 0;
    void operator()(uint64_t* words) const;
};
using MarksBlock = std::unique_ptr<uint64_t[], GiveBackMarks>;

struct XmlInput {
    const char* begin = nullptr;
    const char* end = nullptr;      // the end of what may be read
    int16_t errorAtEnd = 0;         // 0 when end is the document's end; else the code for what lies there
    bool utf16 = false;             // the bytes were UTF-16 (converted to UTF-8 in converted)
    bool hadBom = false;
    std::unique_ptr<char[]> owned;  // the bytes read when they are not the I/O object's own
    ConvertedBlock converted;
    // A bit for each byte from begin that can end a plain attribute value
    // or keep a value from standing in the UTF-16 text as it does in the
    // input: the two quotes, '<', '&', control characters and bytes from
    // 0x80. The bit of end is set as well, so that a search stops there.
    MarksBlock marks;
};

// Whether the processor runs AVX2 instructions: the longer loops then take
// twice as much a step (the UTF-8 check 64 bytes, the UTF-16 narrowing 32
// units, the attributes' widening 32 bytes). GCC and Clang build such loops
// beside the SSE2 ones for any x86-64 target.
#if defined(__x86_64__) && defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
#define XPS_HAVE_AVX2 1
extern const bool kHasAvx2;
#endif

// Fetches the I/O object's bytes, makes them UTF-8 and marks them. Returns
// 0 or a UTXML_ code for a failure that leaves nothing to read.
int16_t LoadXmlInput(HIOFILE io, XmlInput& input);

// The first marked byte at or after p, which lies before end or at it.
inline const char* NextMark(const XmlInput& input, const char* p) {
    const uint64_t* words = input.marks.get();
    size_t at = static_cast<size_t>(p - input.begin);
    const uint64_t* word = words + (at >> 6);
    uint64_t bits = *word >> (at & 63);
    if (bits) return p + __builtin_ctzll(bits);
    while (*++word == 0) {
    }
    return input.begin + (static_cast<size_t>(word - words) << 6) + __builtin_ctzll(*word);
}

// The longest valid UTF-8 XML text at data: the number of good bytes, and in
// *code the reason the rest is not (0 when everything is good).
size_t CheckUtf8(const uint8_t* data, size_t size, int16_t* code);

}  // namespace ut
