// Fetching a part's bytes and bringing them to checked UTF-8.
#include "xml_input.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "buffers/spare_block.h"
#include "host/ut.h"

#if defined(XPS_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace ut {

#if defined(XPS_HAVE_AVX2)
// Read as the library is loaded: __builtin_cpu_init first, as a constructor
// may run before the compiler's own reading of the processor's features.
// XPS_NO_AVX2 in the environment keeps to the SSE2 loops (the tests run
// both ways).
static bool ReadHasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && std::getenv("XPS_NO_AVX2") == nullptr;
}
const bool kHasAvx2 = ReadHasAvx2();
#endif

namespace {

// Inputs beyond this many bytes are refused: every offset fits 32 bits.
constexpr uint64_t kMaxInput = 0xFFFFFFF0u;

bool IsXmlChar(uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0xFFFE) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

#if defined(__SSE2__)
// The bytes that are neither printable ASCII nor tab, line feed or carriage
// return: a signed compare below 0x20 finds the control characters and the
// bytes of multi-byte sequences together.
inline __m128i BytesNeedingCare(__m128i v) {
    __m128i lineBreaks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x9)),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8(0xA))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8(0xD)));
    return _mm_andnot_si128(lineBreaks, _mm_cmplt_epi8(v, _mm_set1_epi8(0x20)));
}

#endif

#if defined(XPS_HAVE_AVX2)
// BytesNeedingCare on thirty-two bytes.
[[gnu::target("avx2")]] inline __m256i BytesNeedingCare(__m256i v) {
    __m256i lineBreaks = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x9)),
                                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0xA))),
                                         _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0xD)));
    return _mm256_andnot_si256(lineBreaks, _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), v));
}

// From unit i, narrows the units to bytes at *w thirty-two a step, up to the
// first that needs care or where fewer than 32 are left; the new i. The pack
// saturates, a unit above 0xFF becoming 0xFF, so the packed bytes need care
// exactly where the units do.
[[gnu::target("avx2")]] size_t NarrowPlainAvx2(const uint8_t* data, size_t i, size_t units, bool bigEndian,
                                               char** w) {
    const __m256i swap = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3, 2, 5, 4, 7,
                                          6, 9, 8, 11, 10, 13, 12, 15, 14);
    char* out = *w;
    while (units - i >= 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2 * i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + 2 * i + 32));
        if (bigEndian) {
            a = _mm256_shuffle_epi8(a, swap);
            b = _mm256_shuffle_epi8(b, swap);
        }
        // The pack works within each half: the middle quarters change places.
        __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), bytes);
        unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(BytesNeedingCare(bytes)));
        if (mask) {
            size_t plain = static_cast<size_t>(__builtin_ctz(mask));
            out += plain;
            i += plain;
            break;
        }
        out += 32;
        i += 32;
    }
    *w = out;
    return i;
}
#endif

size_t EncodeUtf8(uint32_t c, char* out) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

// The block the last UTF-16 document was converted into, kept for the next
// one. Never destroyed: a reader may still give its block back while the
// process exits, after the library's own statics are gone.
xpsbuffers::Spare& ConvertedSpare() {
    static xpsbuffers::Spare* spare = new xpsbuffers::Spare;
    return *spare;
}

// A block of at least capacity bytes for converted input.
ConvertedBlock TakeConvertedBlock(size_t capacity) {
    xpsbuffers::Block block = xpsbuffers::TakeBlock(ConvertedSpare(), capacity);
    return ConvertedBlock(reinterpret_cast<char*>(block.bytes), GiveBackConverted{block.capacity});
}

// UTF-16 to UTF-8, stopping at the first unit that is not a valid character.
int16_t ConvertUtf16(const uint8_t* data, size_t size, bool bigEndian, XmlInput& input) {
    size_t units = size / 2;
    // Each unit gives at most three bytes (a pair gives four for two units).
    ConvertedBlock out = TakeConvertedBlock(units * 3 + 1);
    if (!out) return UTXML_NOMEMORY;
    char* w = out.get();
    int16_t code = 0;
    size_t i = 0;
    auto unitAt = [&](size_t k) -> uint32_t {
        return bigEndian ? (uint32_t(data[2 * k]) << 8) | data[2 * k + 1]
                         : (uint32_t(data[2 * k + 1]) << 8) | data[2 * k];
    };
    for (; i < units; ++i) {
#if defined(__SSE2__)
#if defined(XPS_HAVE_AVX2)
        if (kHasAvx2) {
            i = NarrowPlainAvx2(data, i, units, bigEndian, &w);
        } else
#endif
        // Sixteen ASCII units at a time narrow to sixteen bytes; tab, line
        // feed and carriage return are as plain as printable ones here. As
        // the pack saturates, the packed bytes need care where the units do.
        while (units - i >= 16) {
            __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * i + 16));
            if (bigEndian) {
                a = _mm_or_si128(_mm_slli_epi16(a, 8), _mm_srli_epi16(a, 8));
                b = _mm_or_si128(_mm_slli_epi16(b, 8), _mm_srli_epi16(b, 8));
            }
            __m128i bytes = _mm_packus_epi16(a, b);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w), bytes);
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(BytesNeedingCare(bytes)));
            if (mask) {
                // The units before the first one that needs care are stored.
                size_t plain = static_cast<size_t>(__builtin_ctz(mask));
                w += plain;
                i += plain;
                break;
            }
            w += 16;
            i += 16;
        }
        if (i >= units) break;
#endif
        uint32_t c = unitAt(i);
        if (c >= 0x20 && c < 0x80) {
            *w++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00) {
            if (i + 1 >= units) {
                code = UTXML_ENCODING;
                break;
            }
            uint32_t low = unitAt(i + 1);
            if (low < 0xDC00 || low >= 0xE000) {
                code = UTXML_ENCODING;
                break;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (c >= 0xDC00 && c < 0xE000) {
            code = UTXML_ENCODING;
            break;
        } else if (!IsXmlChar(c)) {
            code = UTXML_MALFORMED;
            break;
        }
        w += EncodeUtf8(c, w);
    }
    if (code == 0 && (size & 1)) code = UTXML_ENCODING;
    input.begin = out.get();
    input.end = w;
    input.errorAtEnd = code;
    input.converted = std::move(out);
    return 0;
}

}  // namespace

void GiveBackConverted::operator()(char* bytes) const {
    xpsbuffers::GiveBack(ConvertedSpare(), xpsbuffers::Block{reinterpret_cast<uint8_t*>(bytes), capacity});
}

namespace {

// The character whose first byte, data[i], is a control character or from
// 0x80: its length in bytes, or 0 and *code where XML text may not hold it.
size_t CharacterLength(const uint8_t* data, size_t i, size_t size, int16_t* code) {
    uint8_t b = data[i];
    if (b < 0x80) {
        if (b == 0x9 || b == 0xA || b == 0xD) return 1;
        *code = UTXML_MALFORMED;
        return 0;
    }
    uint32_t c;
    size_t n;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07;
    } else {
        *code = UTXML_ENCODING;
        return 0;
    }
    if (i + n > size) {
        *code = UTXML_ENCODING;
        return 0;
    }
    for (size_t k = 1; k < n; ++k) {
        uint8_t t = data[i + k];
        if ((t & 0xC0) != 0x80) {
            *code = UTXML_ENCODING;
            return 0;
        }
        c = (c << 6) | (t & 0x3F);
    }
    // Overlong forms, surrogates and values beyond U+10FFFF.
    if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) || (c >= 0xD800 && c < 0xE000)) {
        *code = UTXML_ENCODING;
        return 0;
    }
    if (!IsXmlChar(c)) {
        *code = UTXML_MALFORMED;
        return 0;
    }
    return n;
}

inline bool IsMarked(uint8_t b) { return b == '"' || b == '\'' || b == '<' || b == '&' || b < 0x20 || b >= 0x80; }

#if defined(__SSE2__)
// The marks of sixteen bytes (XmlInput::marks), and in *care those that
// need care. The signed compare below 0x20 finds the control characters and
// the bytes from 0x80 together.
inline unsigned MarksOf16(__m128i v, unsigned* care) {
    __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    __m128i markup = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')), _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    __m128i odd = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
    *care = static_cast<unsigned>(_mm_movemask_epi8(BytesNeedingCare(v)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quotes, markup), odd)));
}
#endif

// What CheckBytes does: check the bytes as UTF-8 XML text, mark them
// (XmlInput::marks), or both.
enum Pass { kCheck = 1, kMark = 2, kCheckAndMark = 3 };

// From block b on, the blocks of 64 bytes up to the first that holds a byte
// needing care, where the pass checks, their marks written to words where
// it marks: that block's index, its marks written too and its bytes that
// need care in *care; or blocks where none does or the pass only marks.
template <Pass kPass>
size_t PlainBlocks(const uint8_t* data, size_t b, size_t blocks, uint64_t* words, uint64_t* care) {
    for (; b < blocks; ++b) {
        const uint8_t* p = data + 64 * b;
        uint64_t marks = 0, needing = 0;
        for (unsigned k = 0; k < 64; k += 16) {
#if defined(__SSE2__)
            unsigned c;
            marks |= uint64_t(MarksOf16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k)), &c)) << k;
            needing |= uint64_t(c) << k;
#else
            for (unsigned j = k; j < k + 16; ++j) {
                marks |= uint64_t(IsMarked(p[j])) << j;
                needing |= uint64_t((p[j] < 0x20 && p[j] != 0x9 && p[j] != 0xA && p[j] != 0xD) || p[j] >= 0x80) << j;
            }
#endif
        }
        if (kPass & kMark) words[b] = marks;
        if ((kPass & kCheck) && needing) {
            *care = needing;
            return b;
        }
    }
    return blocks;
}

#if defined(XPS_HAVE_AVX2)
// The marks and the bytes needing care of thirty-two bytes, from a class
// for each byte: the bits that its high and its low half both allow, each
// half looked up in a table of sixteen.
enum : uint8_t {
    kClassControl = 1,  // below 0x10 but tab, line feed and carriage return
    kClassBreak = 2,    // tab, line feed, carriage return
    kClassLow = 4,      // 0x10 to 0x1F
    kClassWide = 8,     // from 0x80
    kClassQuote = 16,   // '"', '&', '\''
    kClassLess = 32,    // '<'
    kClassCare = kClassControl | kClassLow | kClassWide,
};

[[gnu::target("avx2")]] inline uint32_t MarksOf32(__m256i v, uint32_t* care) {
    constexpr uint8_t kC = kClassControl, kB = kClassBreak, kL = kClassLow, kW = kClassWide;
    constexpr uint8_t kAny = kL | kW, kQ = kClassQuote, kS = kClassLess;
    const __m256i byHigh = _mm256_broadcastsi128_si256(
        _mm_setr_epi8(kC | kB, kL, kQ, kS, 0, 0, 0, 0, kW, kW, kW, kW, kW, kW, kW, kW));
    const __m256i byLow = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        kAny | kC, kAny | kC, kAny | kC | kQ, kAny | kC, kAny | kC, kAny | kC, kAny | kC | kQ, kAny | kC | kQ,
        kAny | kC, kAny | kB, kAny | kB, kAny | kC, kAny | kC | kS, kAny | kB, kAny | kC, kAny | kC));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    __m256i high = _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble));
    __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(v, nibble));
    __m256i kind = _mm256_and_si256(high, low);
    __m256i zero = _mm256_setzero_si256();
    __m256i plain = _mm256_cmpeq_epi8(_mm256_and_si256(kind, _mm256_set1_epi8(kClassCare)), zero);
    *care = ~static_cast<uint32_t>(_mm256_movemask_epi8(plain));
    return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(kind, zero)));
}

// PlainBlocks thirty-two bytes a step.
template <Pass kPass>
[[gnu::target("avx2")]] size_t PlainBlocksAvx2(const uint8_t* data, size_t b, size_t blocks, uint64_t* words,
                                               uint64_t* care) {
    for (; b < blocks; ++b) {
        const uint8_t* p = data + 64 * b;
        uint32_t low, high;
        uint64_t marks = MarksOf32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), &low) |
                         uint64_t(MarksOf32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), &high)) << 32;
        if (kPass & kMark) words[b] = marks;
        if ((kPass & kCheck) && (low | high)) {
            *care = low | uint64_t(high) << 32;
            return b;
        }
    }
    return blocks;
}
#endif

// The longest valid UTF-8 XML text at data, as CheckUtf8 gives it, or all
// of it where the pass does not check; where it marks, the marks of the
// bytes (XmlInput::marks) in words, size / 64 + 1 of them, as far as the
// text goes, the end's bit not yet set. Whole blocks of 64 bytes are looked
// at together; within a block that holds bytes needing care, each
// character that begins with one is checked.
template <Pass kPass>
size_t CheckBytes(const uint8_t* data, size_t size, int16_t* code, uint64_t* words) {
    *code = 0;
    size_t blocks = size / 64;
    size_t done = 0;  // bytes before it are checked
    for (size_t b = 0;; ++b) {
        uint64_t care = 0;
#if defined(XPS_HAVE_AVX2)
        b = kHasAvx2 ? PlainBlocksAvx2<kPass>(data, b, blocks, words, &care)
                     : PlainBlocks<kPass>(data, b, blocks, words, &care);
#else
        b = PlainBlocks<kPass>(data, b, blocks, words, &care);
#endif
        if (b == blocks) break;
        size_t base = 64 * b;
        // Past the bytes that a character from the block before took.
        auto from = [&](size_t at) { return at - base >= 64 ? 0 : ~uint64_t(0) << (at - base); };
        if (done > base) care &= from(done);
        while (care) {
            size_t at = base + static_cast<size_t>(__builtin_ctzll(care));
            size_t n = CharacterLength(data, at, size, code);
            if (n == 0) return at;
            done = at + n;
            care &= from(done);
        }
    }
    size_t tail = 64 * blocks;
    if (kPass & kMark) {
        uint64_t last = 0;
        for (size_t k = tail; k < size; ++k) last |= uint64_t(IsMarked(data[k])) << (k - tail);
        words[blocks] = last;
    }
    if (!(kPass & kCheck)) return size;
    for (size_t i = done > tail ? done : tail; i < size;) {
        if (data[i] >= 0x20 && data[i] < 0x80) {
            ++i;
            continue;
        }
        size_t n = CharacterLength(data, i, size, code);
        if (n == 0) return i;
        i += n;
    }
    return size;
}

}  // namespace

size_t CheckUtf8(const uint8_t* data, size_t size, int16_t* code) { return CheckBytes<kCheck>(data, size, code, nullptr); }

namespace {

// Fetches the I/O object's bytes, UTF-16 converted to UTF-8.
int16_t ReadInput(HIOFILE io, XmlInput& input) {
    if (!io) return UTXML_BADSTATE;
    const uint8_t* data = nullptr;
    size_t size = 0;
    std::unique_ptr<char[]> read;

    IOMEMORY memory{};
    if (io->Query && io->Query(io, IOQUERY_MEMORY, &memory) == IOERR_OK && (memory.data || memory.size == 0)) {
        if (memory.size > kMaxInput) return UTXML_LIMIT;
        data = memory.data;
        size = static_cast<size_t>(memory.size);
    } else {
        if (!io->Read) return UTXML_BADSTATE;
        if (io->Seek && io->Seek(io, IOSEEK_SET, 0) != IOERR_OK) return UTXML_IO;
        size_t capacity = 0;
        for (;;) {
            if (capacity - size < 65536) {
                size_t grown = capacity ? capacity * 2 : 131072;
                if (grown > kMaxInput + 65536) grown = kMaxInput + 65536;
                if (grown <= capacity) return UTXML_LIMIT;
                std::unique_ptr<char[]> bigger(new (std::nothrow) char[grown]);
                if (!bigger) return UTXML_NOMEMORY;
                if (size) std::memcpy(bigger.get(), read.get(), size);
                read = std::move(bigger);
                capacity = grown;
            }
            uint32_t want = static_cast<uint32_t>(capacity - size > 0x40000000 ? 0x40000000 : capacity - size);
            uint32_t got = 0;
            IOERR err = io->Read(io, reinterpret_cast<uint8_t*>(read.get()) + size, want, &got);
            if (got > want) return UTXML_IO;
            size += got;
            if (size > kMaxInput) return UTXML_LIMIT;
            if (err == IOERR_EOF || (err == IOERR_OK && got == 0)) break;
            if (err != IOERR_OK) return UTXML_IO;
        }
        data = reinterpret_cast<const uint8_t*>(read.get());
    }

    // Byte order marks, then the first characters of a declaration without one.
    if (size >= 4 && data[0] == 0xFF && data[1] == 0xFE && data[2] == 0 && data[3] == 0)
        return UTXML_ENCODING;  // UTF-32
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xFE) {
        input.utf16 = input.hadBom = true;
        return ConvertUtf16(data + 2, size - 2, false, input);
    }
    if (size >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        input.utf16 = input.hadBom = true;
        return ConvertUtf16(data + 2, size - 2, true, input);
    }
    if (size >= 2 && data[0] == '<' && data[1] == 0) {
        input.utf16 = true;
        return ConvertUtf16(data, size, false, input);
    }
    if (size >= 2 && data[0] == 0 && data[1] == '<') {
        input.utf16 = true;
        return ConvertUtf16(data, size, true, input);
    }
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        input.hadBom = true;
        data += 3;
        size -= 3;
    }
    input.begin = reinterpret_cast<const char*>(data);
    input.end = input.begin + size;
    input.owned = std::move(read);
    return 0;
}

// The blocks that held the marks of a large input, kept for the next one.
// Never destroyed, as ConvertedSpare.
xpsbuffers::Spare& MarksSpare() {
    static xpsbuffers::Spare* spare = new xpsbuffers::Spare;
    return *spare;
}

// Checks the input's bytes as UTF-8 XML text, its end then before the first
// that is not, and marks them (XmlInput::marks). Converted input was
// checked as it was converted: it is only marked.
int16_t CheckAndMark(XmlInput& input) {
    const uint8_t* data = reinterpret_cast<const uint8_t*>(input.begin);
    size_t size = static_cast<size_t>(input.end - input.begin);
    xpsbuffers::Block block = xpsbuffers::TakeBlock(MarksSpare(), (size / 64 + 1) * sizeof(uint64_t));
    if (!block.bytes) return UTXML_NOMEMORY;
    auto* words = reinterpret_cast<uint64_t*>(block.bytes);
    input.marks = MarksBlock(words, GiveBackMarks{block.capacity});
    int16_t code = 0;
    size_t good = input.utf16 ? CheckBytes<kMark>(data, size, &code, words)
                              : CheckBytes<kCheckAndMark>(data, size, &code, words);
    if (good < size) {
        input.end = input.begin + good;
        input.errorAtEnd = code;
    }
    words[good / 64] |= uint64_t(1) << (good % 64);
    return 0;
}

}  // namespace

void GiveBackMarks::operator()(uint64_t* words) const {
    xpsbuffers::GiveBack(MarksSpare(), xpsbuffers::Block{reinterpret_cast<uint8_t*>(words), capacity});
}

int16_t LoadXmlInput(HIOFILE io, XmlInput& input) {
    int16_t rc = ReadInput(io, input);
    return rc ? rc : CheckAndMark(input);
}

}  // namespace ut
