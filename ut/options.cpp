// Process-wide options that the host sets and the filter module reads.
#include <cstring>
#include <mutex>

#include "host/ut.h"

namespace {

constexpr uint32_t kMaxOptionSize = 16;
constexpr size_t kMaxOptions = 64;

struct Option {
    uint32_t id;
    uint32_t size;  // 0: the slot is free
    unsigned char value[kMaxOptionSize];
};

std::mutex gLock;
Option gOptions[kMaxOptions];

Option* FindOption(uint32_t id) {
    for (Option& o : gOptions)
        if (o.size && o.id == id) return &o;
    return nullptr;
}

}  // namespace

UT_API int32_t UTGetGlobalOption(uint32_t id, void* area, uint32_t* size) {
    if (!area || !size) return 2;
    std::lock_guard<std::mutex> hold(gLock);
    const Option* o = FindOption(id);
    if (!o) return 1;
    std::memcpy(area, o->value, o->size < *size ? o->size : *size);
    *size = o->size;
    return 0;
}

UT_API int32_t UTSetGlobalOption(uint32_t id, const void* value, uint32_t size) {
    if (size > kMaxOptionSize || (size && !value)) return 2;
    std::lock_guard<std::mutex> hold(gLock);
    Option* o = FindOption(id);
    if (size == 0) {
        if (o) o->size = 0;
        return 0;
    }
    if (!o) {
        for (Option& free : gOptions)
            if (!free.size) {
                o = &free;
                break;
            }
        if (!o) return 3;
    }
    o->id = id;
    o->size = size;
    std::memcpy(o->value, value, size);
    return 0;
}
