// XPS_UNDER_ASAN: 1 in a build with AddressSanitizer, which must see every
// block come from its own allocator to check the block's bounds, else 0.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define XPS_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define XPS_UNDER_ASAN 1
#endif
#endif
#ifndef XPS_UNDER_ASAN
#define XPS_UNDER_ASAN 0
#endif
