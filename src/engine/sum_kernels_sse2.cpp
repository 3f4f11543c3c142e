// The baseline kernels: four floats per vector (SSE2 on x86-64, plain lanes
// elsewhere). Built with the project's ordinary flags.
#include "engine/sum_kernels.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>

namespace {
struct Vec4 {
  static constexpr int kGroups = 1;
  using T = __m128;
  static inline T Load(const waves::TFloat4* p) { return _mm_load_ps(p->Lane); }
  static inline T LoadU(const waves::TFloat4* p) { return _mm_load_ps(p->Lane); }
  static inline void Store(waves::TFloat4* p, T a) { _mm_store_ps(p->Lane, a); }
  static inline T Splat(float x) { return _mm_set1_ps(x); }
  static inline T Add(T a, T b) { return _mm_add_ps(a, b); }
  static inline T Mul(T a, T b) { return _mm_mul_ps(a, b); }
  static inline T RampStart(float x1, float x2, float x3, float x4, float) { return _mm_setr_ps(x1, x2, x3, x4); }
};
}  // namespace
#else
namespace {
struct Vec4 {
  static constexpr int kGroups = 1;
  using T = waves::TFloat4;
  static inline T Load(const waves::TFloat4* p) { return *p; }
  static inline T LoadU(const waves::TFloat4* p) { return *p; }
  static inline void Store(waves::TFloat4* p, T a) { *p = a; }
  static inline T Splat(float x) { return T{{x, x, x, x}}; }
  static inline T Add(T a, T b) {
    return T{{a.Lane[0] + b.Lane[0], a.Lane[1] + b.Lane[1], a.Lane[2] + b.Lane[2], a.Lane[3] + b.Lane[3]}};
  }
  static inline T Mul(T a, T b) {
    return T{{a.Lane[0] * b.Lane[0], a.Lane[1] * b.Lane[1], a.Lane[2] * b.Lane[2], a.Lane[3] * b.Lane[3]}};
  }
  static inline T RampStart(float x1, float x2, float x3, float x4, float) { return T{{x1, x2, x3, x4}}; }
};
}  // namespace
#endif

#define SUM_KERNEL_VECTOR Vec4
#include "engine/sum_kernels_impl.h"

namespace waves {
const TSumKernels* SumKernelsSse2() {
  static const TSumKernels kernels{SimdWidth::Sse2, StaticSlots, RampSlots};
  return &kernels;
}
}  // namespace waves
