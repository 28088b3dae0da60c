#pragma once
// Whether the build runs under AddressSanitizer or ThreadSanitizer, as 1 or 0, whichever compiler
// built it: GCC says so by its own macros, clang through __has_feature.

#if defined(__SANITIZE_ADDRESS__)
#define MOX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOX_ADDRESS_SANITIZER 1
#endif
#endif
#if !defined(MOX_ADDRESS_SANITIZER)
#define MOX_ADDRESS_SANITIZER 0
#endif

#if defined(__SANITIZE_THREAD__)
#define MOX_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MOX_THREAD_SANITIZER 1
#endif
#endif
#if !defined(MOX_THREAD_SANITIZER)
#define MOX_THREAD_SANITIZER 0
#endif
