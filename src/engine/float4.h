#pragma once
// Four single-precision floats in one 16-byte unit: four consecutive samples
// (a group) or one value in all four lanes. SSE on x86, plain lanes elsewhere.
#include <cstdint>

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define HARMOVEN_SSE 1
#endif

namespace waves {

struct alignas(16) TFloat4 {
  float Lane[4];
};

// Register-side value for arithmetic; the operations round each lane to
// single precision exactly as a scalar float operation would.
#ifdef HARMOVEN_SSE
struct F4 {
  __m128 v;
};
inline F4 Load(const TFloat4& p) { return {_mm_load_ps(p.Lane)}; }
inline void Store(TFloat4& p, F4 a) { _mm_store_ps(p.Lane, a.v); }
inline F4 Splat(float x) { return {_mm_set1_ps(x)}; }
inline F4 Zero4() { return {_mm_setzero_ps()}; }
inline F4 Set4(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline F4 operator+(F4 a, F4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline F4 operator*(F4 a, F4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline void Prefetch(const void* p) { _mm_prefetch(static_cast<const char*>(p), _MM_HINT_T0); }
#else
struct F4 {
  float v[4];
};
inline F4 Load(const TFloat4& p) { return {{p.Lane[0], p.Lane[1], p.Lane[2], p.Lane[3]}}; }
inline void Store(TFloat4& p, F4 a) {
  for (int j = 0; j < 4; ++j) p.Lane[j] = a.v[j];
}
inline F4 Splat(float x) { return {{x, x, x, x}}; }
inline F4 Zero4() { return {{0.0f, 0.0f, 0.0f, 0.0f}}; }
inline F4 Set4(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline F4 operator+(F4 a, F4 b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline F4 operator*(F4 a, F4 b) {
  return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline void Prefetch(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}
#endif

// Sets Count consecutive groups at P to zero (Count >= 1).
void ClearFloat4s(void* P, int Count);

}  // namespace waves
