// The reader's side of the calls, in a library of its own as the XML
// reader is: each call checks its state and copies out what is ready.
#include "bound_calls.h"

#define BOUND_API __attribute__((visibility("default")))

namespace {
constexpr int16_t kBadState = 207, kNoAttribute = 208;
constexpr uint32_t kXpsNamespace = 1024;
}  // namespace

extern "C" BOUND_API int16_t BoundReadNextTag(void* state, BoundTag* tag) {
    if (state == nullptr || tag == nullptr) return kBadState;
    *tag = static_cast<const BoundReader*>(state)->tag;
    return 0;
}

extern "C" BOUND_API int16_t BoundGetNextAttribute(void* state, uint32_t* namespaceId, const char16_t** name,
                                                   const char16_t** value, uint64_t* reserved, uint32_t* length) {
    auto* reader = static_cast<BoundReader*>(state);
    if (reader == nullptr) return kBadState;
    if (reserved) *reserved = 0;
    if (reader->next == reader->end) return kNoAttribute;
    const BoundAttribute& a = *reader->next++;
    if (namespaceId) *namespaceId = kXpsNamespace;
    if (name) *name = a.name;
    if (value) *value = a.value;
    if (length) *length = a.length;
    return 0;
}
