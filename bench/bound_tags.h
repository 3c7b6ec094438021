// The calls between the module and its XML reader as the readers made for
// one package make them when built with XPS_BOUND_CALLS: the reader hands
// each element's tags and attributes out through the calls of
// bound_calls.h, in a library of their own, every name and value widened
// with its zero into the tag's text; the module pushes each element on its
// stack and pops it at the end tag, tells the attributes apart by their
// names in UTF-16 up to the zero (a name comes without its length), and
// copies the texts it keeps out of the reader's.
#pragma once
#include "bound_calls.h"
#include "bound_common.h"

namespace bound {
namespace {

constexpr uint32_t kXpsNamespace = 1024, kEndTag = 0x1000, kMaxAttributes = 16, kMaxDepth = 64;

struct Calls {
    BoundReader reader{};
    BoundAttribute attributes[kMaxAttributes];
    std::vector<char16_t> text = std::vector<char16_t>(4096);
    BoundTag stack[kMaxDepth];
    uint32_t depth = 0;
    uint32_t serial = 0;
};
Calls gCalls;

// The reader's side of the start tag at at (skip bytes of '<', name and
// space): the stretch from its first name to its last value's quote widened
// at once, each name's '=' and each value's closing quote made its zero, and
// the tag and its attributes ready to hand out. Returns the mark after the
// element, as ReadValues does.
const char* ReadStartTag(MarkScan& scan, const char* at, size_t skip, uint32_t tagId) {
    Calls& c = gCalls;
    struct Span {
        const char* name;
        size_t nameLength;
        const char* value;
        size_t length;
    } spans[kMaxAttributes];
    uint32_t count = 0;
    const char* next = ReadValues(scan, at, skip, [&](const char* name, size_t nameLength, const char* value, size_t length) {
        if (count < kMaxAttributes) spans[count++] = {name, nameLength, value, length};
    });
    c.reader.tag = {++c.serial, tagId, 0, kXpsNamespace};
    c.reader.next = c.reader.end = c.attributes;
    if (count == 0) return next;
    const char* from = spans[0].name;
    size_t stretch = size_t(spans[count - 1].value + spans[count - 1].length + 1 - from);
    if (c.text.size() < stretch + 16) c.text.resize(stretch + 16);
    char16_t* text = c.text.data();
    if (stretch >= 16)
        Widen(text, from, stretch);
    else
        for (size_t i = 0; i < stretch; i++) text[i] = uint8_t(from[i]);
    for (uint32_t i = 0; i < count; i++) {
        BoundAttribute& a = c.attributes[i];
        char16_t* name = text + (spans[i].name - from);
        char16_t* value = text + (spans[i].value - from);
        name[spans[i].nameLength] = 0;
        value[spans[i].length] = 0;
        a = {name, value, uint32_t(spans[i].length + 1)};
    }
    c.reader.end = c.attributes + count;
    return next;
}

// The module's side of a start tag: read and pushed.
void PushStartTag() {
    Calls& c = gCalls;
    BoundTag tag;
    if (BoundReadNextTag(&c.reader, &tag) == 0 && c.depth < kMaxDepth) c.stack[c.depth++] = tag;
}

// The end tag of the empty element on top, handed out and popped against it.
void PopEndTag() {
    Calls& c = gCalls;
    c.reader.tag.flags = kEndTag;
    BoundTag tag;
    if (BoundReadNextTag(&c.reader, &tag) == 0 && c.depth > 0 && c.stack[c.depth - 1].match == tag.match) c.depth--;
}

// Whether units [agreed, N) of the name are the known one's, its zero the
// last: with a literal, each unit one compare with a constant, as the
// module matches its names.
template <size_t N>
bool NameIs(const char16_t* name, const char (&known)[N], size_t agreed) {
    for (size_t i = agreed; i < N; i++)
        if (name[i] != char16_t(uint8_t(known[i]))) return false;
    return true;
}

// A handed-out value and its zero in a heap block of just that size.
Text CopyValue(HANDLE heap, const char16_t* value, uint32_t length) {
    auto* units = static_cast<char16_t*>(HeapAlloc(heap, 0, 2 * size_t(length)));
    std::memcpy(units, value, 2 * size_t(length));
    return {length, units};
}

}  // namespace
}  // namespace bound
