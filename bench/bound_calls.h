// The calls that the module and the XML reader make between their two
// libraries, with nothing behind them but handing out what the reader
// found: a tag record for each start and end tag, and for each attribute its
// namespace id, its name and value (zero-terminated UTF-16) and the value's
// length, one call each and one more that finds none left.
// xpstextbound-calls makes them, to measure what they cost any module
// beyond what xpstextbound does.
#pragma once
#include <cstdint>

struct BoundTag {
    uint32_t match, tagId, flags, namespaceId;
};
struct BoundAttribute {
    const char16_t* name;
    const char16_t* value;
    uint32_t length;  // the value's, with its zero
};
// What the reader hands out next.
struct BoundReader {
    BoundTag tag;
    const BoundAttribute* next;  // the start tag's attributes not handed out yet
    const BoundAttribute* end;
};

extern "C" {
// 0, and the tag record.
int16_t BoundReadNextTag(void* state, BoundTag* tag);
// 0 and the next attribute; non-zero when none is left.
int16_t BoundGetNextAttribute(void* state, uint32_t* namespaceId, const char16_t** name, const char16_t** value,
                              uint64_t* reserved, uint32_t* length);
}
