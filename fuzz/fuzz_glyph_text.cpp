// libFuzzer entry of the glyph_text target; the work is in harness.cpp.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return xpsfuzz::FuzzGlyphText(data, size);
}
