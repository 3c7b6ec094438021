// libFuzzer entry of the font target; the work is in harness.cpp.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return xpsfuzz::FuzzFont(data, size);
}
