// libFuzzer entry of the path_data target; the work is in harness.cpp.
#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return xpsfuzz::FuzzPathData(data, size);
}
