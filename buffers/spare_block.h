// Large blocks kept for reuse: the package library reads large parts into
// them, and the utility library converts UTF-16 documents into them and
// keeps the marks of a document's bytes in them (a bit a byte). The
// parts and documents of a package are mostly read one after another, and a
// fresh block of a megabyte costs the kernel hundreds of page faults; a
// spare keeps the largest block given back for the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace xpsbuffers {

// Blocks from kSpareMinimum to kSpareMaximum bytes are rounded up to a power
// of two and kept; smaller and larger ones come from the C heap each time.
constexpr size_t kSpareMinimum = size_t(64) << 10;
constexpr size_t kSpareMaximum = size_t(32) << 20;

struct Block {
    uint8_t* bytes = nullptr;  // null when there was no memory
    size_t capacity = 0;
};

// The largest block given back so far, none at first.
struct Spare {
    std::mutex lock;
    Block kept;
    Spare() = default;
    Spare(const Spare&) = delete;
    Spare& operator=(const Spare&) = delete;
    ~Spare();
};

// A block of at least size bytes: the spare's when it is large enough, else
// a new one.
Block TakeBlock(Spare& spare, size_t size);

// Gives a block of TakeBlock's back: the spare keeps the larger of it and
// the one it holds, the other is freed.
void GiveBack(Spare& spare, Block block);

}  // namespace xpsbuffers
