// Whether the SSE2 paths are built. Every x86-64 compiler offers SSE2, so
// without a say the plain C++ fallbacks would never be compiled; configuring
// with -DKORVANE_SCALAR=ON builds those instead, so the tests can hold them
// to the same figures.
#pragma once

#if defined(__SSE2__) && !defined(KORVANE_SCALAR)
#define KORVANE_SSE2 1
#include <emmintrin.h>
#else
#define KORVANE_SSE2 0
#endif
