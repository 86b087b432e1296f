// Basic types, unaligned little-endian memory access, bit scans and the
// macros that let one body be compiled as an ordinary and a BMI2 twin.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vexa {}

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;
typedef u8 byte;

#define VEXA_FORCE_INLINE inline __attribute__((always_inline))
#define VEXA_NOINLINE __attribute__((noinline))
#define VEXA_LIKELY(x) __builtin_expect(!!(x), 1)
#define VEXA_UNLIKELY(x) __builtin_expect(!!(x), 0)
#define VEXA_PREFETCH_L1(p) __builtin_prefetch((const void*)(p), 0, 3)
#define VEXA_PREFETCH_L2(p) __builtin_prefetch((const void*)(p), 0, 2)

// VEXA_STATIC_BMI2: the whole library is compiled for BMI2 (vexa-bmi2), so
// the run-time choice collapses to the BMI2 form.  Otherwise both forms are
// kept and picked by a context's flag.
#if defined(VEXA_STATIC_BMI2) && VEXA_STATIC_BMI2
#define VEXA_DYNAMIC_BMI2 0
#else
#undef VEXA_STATIC_BMI2
#define VEXA_STATIC_BMI2 0
#define VEXA_DYNAMIC_BMI2 1
#endif
#define VEXA_TARGET_BMI2 __attribute__((target("lzcnt,bmi,bmi2")))

// One spelling for every twin form: VEXA_TWIN_FORMS makes NAME_default and
// NAME_bmi2 from the single inline body NAME_body; VEXA_PICK_FORM(flag, NAME)
// names the form to call for a context's flag (always the BMI2 one when the
// whole library is built for BMI2).
#define VEXA_TWIN_FORMS(ret, name, params, args)                  \
    ret name##_default params { return name##_body args; }        \
    VEXA_TARGET_BMI2 ret name##_bmi2 params { return name##_body args; }
#define VEXA_PICK_FORM(flag, name) ((VEXA_DYNAMIC_BMI2 && !(flag)) ? name##_default : name##_bmi2)

static VEXA_FORCE_INLINE u16 MEM_read16(const void* p) { u16 v; memcpy(&v, p, 2); return v; }
static VEXA_FORCE_INLINE u32 MEM_read32(const void* p) { u32 v; memcpy(&v, p, 4); return v; }
static VEXA_FORCE_INLINE u64 MEM_read64(const void* p) { u64 v; memcpy(&v, p, 8); return v; }
static VEXA_FORCE_INLINE size_t MEM_readST(const void* p) { size_t v; memcpy(&v, p, sizeof v); return v; }
static VEXA_FORCE_INLINE u32 MEM_read24(const void* p) {
    const byte* b = (const byte*)p;
    return (u32)b[0] | ((u32)b[1] << 8) | ((u32)b[2] << 16);
}
static VEXA_FORCE_INLINE void MEM_write16(void* p, u16 v) { memcpy(p, &v, 2); }
static VEXA_FORCE_INLINE void MEM_write32(void* p, u32 v) { memcpy(p, &v, 4); }
static VEXA_FORCE_INLINE void MEM_write64(void* p, u64 v) { memcpy(p, &v, 8); }
static VEXA_FORCE_INLINE void MEM_write24(void* p, u32 v) {
    byte* b = (byte*)p;
    b[0] = (byte)v; b[1] = (byte)(v >> 8); b[2] = (byte)(v >> 16);
}

// Index of the highest set bit; v must not be 0.
static VEXA_FORCE_INLINE u32 VEXA_highbit32(u32 v) { return 31u - (u32)__builtin_clz(v); }
static VEXA_FORCE_INLINE u32 VEXA_highbit64(u64 v) { return 63u - (u32)__builtin_clzll(v); }
static VEXA_FORCE_INLINE u32 VEXA_ctz32(u32 v) { return (u32)__builtin_ctz(v); }
static VEXA_FORCE_INLINE u32 VEXA_ctz64(u64 v) { return (u32)__builtin_ctzll(v); }

#define VEXA_MIN(a, b) ((a) < (b) ? (a) : (b))
#define VEXA_MAX(a, b) ((a) > (b) ? (a) : (b))
#define VEXA_STATIC_ASSERT(c) static_assert(c, #c)
