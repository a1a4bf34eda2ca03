// vector_path.h - which instruction-set form of the hot loops runs.
//
// The library is built for the baseline of its target (on x86-64: SSE2)
// and carries wider forms of a few hot loops, compiled for AVX2 with
// BMI2 and carry-less multiplication through target attributes.  The
// form is chosen once per process from what the processor reports, the
// widest it supports.  Tests pin a
// form with forceVectorPath to run the same inputs through every form
// that this build has and this processor can execute; the library itself
// never calls it and reads no environment.
#ifndef QXPACK_VECTOR_PATH_H
#define QXPACK_VECTOR_PATH_H

#include <cstdint>

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#define QX_HAVE_AVX2_PATH 1
#define QX_TARGET_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt,pclmul")))
#endif

namespace qx {

enum class VectorPath : uint8_t {
    Plain,  // no vector instructions
    Sse2,   // 16-byte vectors (the x86-64 baseline)
    Avx2,   // 32-byte vectors, BMI2 shifts
};

// The form in use: the forced one, else the widest this build has and the
// processor supports.
VectorPath vectorPath();

// True when this build has `path` and the processor can run it.
bool vectorPathAvailable(VectorPath path);

// For tests: runs `path` from now on (false, and no change, when it is not
// available); resetVectorPath goes back to the processor's choice.
bool forceVectorPath(VectorPath path);
void resetVectorPath();

}  // namespace qx

#endif
