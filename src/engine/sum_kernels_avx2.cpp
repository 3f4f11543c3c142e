// Eight floats per vector; this file alone is built with -mavx2 and runs only
// where the processor has AVX2 (no FMA: every product is rounded).
#include "engine/sum_kernels.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {
struct Vec8 {
  static constexpr int kGroups = 2;
  using T = __m256;
  static inline T Load(const waves::TFloat4* p) { return _mm256_load_ps(p->Lane); }
  static inline T LoadU(const waves::TFloat4* p) { return _mm256_loadu_ps(p->Lane); }
  static inline void Store(waves::TFloat4* p, T a) { _mm256_store_ps(p->Lane, a); }
  static inline T Splat(float x) { return _mm256_set1_ps(x); }
  static inline T Add(T a, T b) { return _mm256_add_ps(a, b); }
  static inline T Mul(T a, T b) { return _mm256_mul_ps(a, b); }
  // Group 0 holds x1..x4, group 1 adds t4; in memory the later group comes first.
  static inline T RampStart(float x1, float x2, float x3, float x4, float t4) {
    const __m128 g0 = _mm_setr_ps(x1, x2, x3, x4), g1 = _mm_add_ps(g0, _mm_set1_ps(t4));
    return _mm256_set_m128(g0, g1);
  }
};
}  // namespace

#define SUM_KERNEL_VECTOR Vec8
#include "engine/sum_kernels_impl.h"

namespace waves {
const TSumKernels* SumKernelsAvx2() {
  static const TSumKernels kernels{SimdWidth::Avx2, StaticSlots, RampSlots};
  return &kernels;
}
}  // namespace waves
#else
namespace waves {
const TSumKernels* SumKernelsAvx2() { return nullptr; }
}  // namespace waves
#endif
