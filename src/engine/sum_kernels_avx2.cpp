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
  static inline T LoadF(const float* p) { return _mm256_loadu_ps(p); }
  static inline void StoreF(float* p, T a) { _mm256_storeu_ps(p, a); }
  static inline T Sub(T a, T b) { return _mm256_sub_ps(a, b); }
  static inline __m256d Low(T a) { return _mm256_cvtps_pd(_mm256_castps256_ps128(a)); }
  static inline __m256d High(T a) { return _mm256_cvtps_pd(_mm256_extractf128_ps(a, 1)); }
  static inline T Floats(__m256d lo, __m256d hi) { return _mm256_set_m128(_mm256_cvtpd_ps(hi), _mm256_cvtpd_ps(lo)); }
  // float(double(x) k) and float(double(s) + double(x) k), lane by lane.
  static inline T MulDouble(T x, double k) {
    const __m256d kk = _mm256_set1_pd(k);
    return Floats(_mm256_mul_pd(Low(x), kk), _mm256_mul_pd(High(x), kk));
  }
  static inline T AddMulDouble(T s, T x, double k) {
    const __m256d kk = _mm256_set1_pd(k);
    return Floats(_mm256_add_pd(Low(s), _mm256_mul_pd(Low(x), kk)), _mm256_add_pd(High(s), _mm256_mul_pd(High(x), kk)));
  }
  // Which of 8 slots sound: an amplitude or a step that is not zero (a NaN is not).
  static inline unsigned Sounding(const float* amp, const float* step) {
    const T zero = _mm256_setzero_ps();
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_or_ps(_mm256_cmp_ps(_mm256_loadu_ps(amp), zero, _CMP_NEQ_UQ),
                                                                 _mm256_cmp_ps(_mm256_loadu_ps(step), zero, _CMP_NEQ_UQ))));
  }
  static constexpr bool kInterleaves = false;
  static inline void Interleave(const float*, const float*, int, waves::TSlotJob*) {}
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
  static const TSumKernels kernels{SimdWidth::Avx2, StaticSlots, RampSlots, AddCurrent, AddLevels, AddSteps,
                                   AddStart, ListRampJobs};
  return &kernels;
}
}  // namespace waves
#else
namespace waves {
const TSumKernels* SumKernelsAvx2() { return nullptr; }
}  // namespace waves
#endif
