// Which sanitizers the test was built with, the same way for GCC and clang.
#pragma once

// ZEL_TEST_ADDRESS_SANITIZER is 1 under AddressSanitizer: GCC says so with
// __SANITIZE_ADDRESS__, clang (before 15) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_TEST_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef ZEL_TEST_ADDRESS_SANITIZER
#define ZEL_TEST_ADDRESS_SANITIZER 0
#endif
