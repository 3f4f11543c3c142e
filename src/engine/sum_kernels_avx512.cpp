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
