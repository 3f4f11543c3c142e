// Sixteen floats per vector, one cache line; this file alone is built with
// -mavx512f and runs only where the processor has AVX-512F.
#include "engine/sum_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace {
struct Vec16 {
  static constexpr int kGroups = 4;
  using T = __m512;
  static inline T Load(const waves::TFloat4* p) { return _mm512_load_ps(p->Lane); }
  static inline T LoadU(const waves::TFloat4* p) { return _mm512_loadu_ps(p->Lane); }
  static inline void Store(waves::TFloat4* p, T a) { _mm512_store_ps(p->Lane, a); }
  static inline T Splat(float x) { return _mm512_set1_ps(x); }
  static inline T Add(T a, T b) { return _mm512_add_ps(a, b); }
  static inline T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
  // Group 0 holds x1..x4 and each later group adds t4 to the one before; in
  // memory the later group comes first.
  static inline T RampStart(float x1, float x2, float x3, float x4, float t4) {
    const __m128 k = _mm_set1_ps(t4);
    const __m128 g0 = _mm_setr_ps(x1, x2, x3, x4), g1 = _mm_add_ps(g0, k), g2 = _mm_add_ps(g1, k),
                 g3 = _mm_add_ps(g2, k);
    T v = _mm512_castps128_ps512(g3);
    v = _mm512_insertf32x4(v, g2, 1);
    v = _mm512_insertf32x4(v, g1, 2);
    return _mm512_insertf32x4(v, g0, 3);
  }
};
}  // namespace

#define SUM_KERNEL_VECTOR Vec16
#include "engine/sum_kernels_impl.h"

namespace waves {
const TSumKernels* SumKernelsAvx512() {
  static const TSumKernels kernels{SimdWidth::Avx512, StaticSlots, RampSlots};
  return &kernels;
}
}  // namespace waves
#else
namespace waves {
const TSumKernels* SumKernelsAvx512() { return nullptr; }
}  // namespace waves
#endif
