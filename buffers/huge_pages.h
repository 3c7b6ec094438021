// Address space on huge-page boundaries that asks for huge pages: memory
// filled there costs a page fault per two megabytes instead of one per four
// kilobytes, which on a virtual machine costs more than the clearing. The
// heap layer reserves its ranges so, and the spare's large blocks are mapped
// so.
#pragma once

#include <cstddef>
#include <cstdint>

namespace xpsbuffers {

constexpr size_t kHugePageBytes = size_t(2) << 20;

#if !defined(_WIN32)
// bytes of address space from a huge page's boundary, readable and
// writable, or with reserveOnly reserved without access (and without swap
// set aside) until the caller makes parts of it usable; munmap gives it
// back. Null when the space cannot be had.
uint8_t* MapOnHugePages(size_t bytes, bool reserveOnly);
#endif

}  // namespace xpsbuffers
