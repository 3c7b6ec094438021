// The readers made for one package check each page as UTF-8 XML text with
// the XML reader's own check: a reader that hands out UTF-16 must know the
// bytes it converts. XPS_BOUND_UNCHECKED=1 leaves the check out, for what it
// costs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ut/xml_input.h"

namespace bound {
namespace {

// Whether the page passes, or the check is left out; a message where not.
bool PageIsXmlText(const char* program, const char* bytes, size_t size) {
    static const bool check = std::getenv("XPS_BOUND_UNCHECKED") == nullptr;
    int16_t error = 0;
    if (!check || ut::CheckUtf8(reinterpret_cast<const uint8_t*>(bytes), size, &error) == size) return true;
    std::fprintf(stderr, "%s: a page is not UTF-8 XML text (%d)\n", program, error);
    return false;
}

}  // namespace
}  // namespace bound
