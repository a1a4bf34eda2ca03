// bit_ops.h - big-endian loads and stores and the few machine helpers the
// hot loops use (trailing-zero count, byte swap, prefetch, forced
// inlining), each behind one compiler guard.
//
// GCC and clang get their builtins, MSVC its intrinsics, and any other
// compiler a portable version (shifts, <bit>, or nothing for a prefetch,
// which is only a hint).  Loads and stores go through memcpy, so they are
// safe at any alignment; the byte swap happens only on little-endian
// hosts, which is what makes the loaded words order like the byte strings
// they hold.  Helpers of <bit> (std::countl_zero, std::countr_zero) are
// standard and need no guard; countTrailingZeros32 exists because the
// builtin skips the zero test that std::countr_zero must make.
#ifndef QXPACK_BIT_OPS_H
#define QXPACK_BIT_OPS_H

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#include <stdlib.h>
#if defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#endif
#define QX_MSVC_INTRINSICS 1
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QX_ALWAYS_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define QX_ALWAYS_INLINE __forceinline
#else
#define QX_ALWAYS_INLINE inline
#endif

namespace qx {

inline uint32_t byteSwap32(uint32_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap32(v);
#elif defined(QX_MSVC_INTRINSICS)
    return _byteswap_ulong(v);
#else
    return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
#endif
}

inline uint64_t byteSwap64(uint64_t v) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#elif defined(QX_MSVC_INTRINSICS)
    return _byteswap_uint64(v);
#else
    return (uint64_t{byteSwap32(static_cast<uint32_t>(v))} << 32) | byteSwap32(static_cast<uint32_t>(v >> 32));
#endif
}

// Eight bytes with the first as the most significant byte: as unsigned
// numbers these words order like the byte strings they hold.
inline uint64_t loadBig64(const uint8_t *p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = byteSwap64(v);
    return v;
}

// Stores v as four bytes, most significant first.
inline void storeBig32(uint8_t *p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) v = byteSwap32(v);
    std::memcpy(p, &v, 4);
}

// Stores v as eight bytes, most significant first.
inline void storeBig64(uint8_t *p, uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) v = byteSwap64(v);
    std::memcpy(p, &v, 8);
}

// Number of zero bits below the lowest set bit; x must not be 0.
inline int32_t countTrailingZeros32(uint32_t x) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctz(x);
#elif defined(QX_MSVC_INTRINSICS)
    unsigned long index;
    _BitScanForward(&index, x);
    return static_cast<int32_t>(index);
#else
    return std::countr_zero(x);
#endif
}

// Hints that p will soon be read (prefetchRead) or written (prefetchWrite).
// p need not point into an object: a prefetch never faults.
inline void prefetchRead(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p);
#elif defined(QX_MSVC_INTRINSICS) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

inline void prefetchWrite(const void *p) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(p, 1);
#elif defined(QX_MSVC_INTRINSICS) && (defined(_M_X64) || defined(_M_IX86))
    _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0);
#else
    (void)p;
#endif
}

}  // namespace qx

#endif
