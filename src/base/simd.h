// Which hand-written SIMD paths are compiled. Every unit that has them keeps
// a plain C++ twin that gives the same results; a build with BLOCKFIT_SCALAR
// defined (cmake -DBLOCKFIT_SCALAR=ON, `make test-scalar`) compiles the
// twins instead, so that they are built and tested on x86-64 too.
#pragma once

#if defined(__SSE2__) && !defined(BLOCKFIT_SCALAR)
#define BLOCKFIT_SSE2 1
#include <emmintrin.h>
#else
#define BLOCKFIT_SSE2 0
#endif

#if BLOCKFIT_SSE2 && defined(__SSE4_1__)
#define BLOCKFIT_SSE41 1
#include <smmintrin.h>
#else
#define BLOCKFIT_SSE41 0
#endif
