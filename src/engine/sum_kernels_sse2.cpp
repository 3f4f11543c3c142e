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
  static inline T LoadF(const float* p) { return _mm_loadu_ps(p); }
  static inline void StoreF(float* p, T a) { _mm_storeu_ps(p, a); }
  static inline T Sub(T a, T b) { return _mm_sub_ps(a, b); }
  // float(double(x) k) and float(double(s) + double(x) k), lane by lane.
  static inline T MulDouble(T x, double k) {
    const __m128d kk = _mm_set1_pd(k);
    return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(x), kk)),
                         _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), kk)));
  }
  static inline T AddMulDouble(T s, T x, double k) {
    const __m128d kk = _mm_set1_pd(k);
    const __m128d lo = _mm_add_pd(_mm_cvtps_pd(s), _mm_mul_pd(_mm_cvtps_pd(x), kk));
    const __m128d hi = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(s, s)), _mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), kk));
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
  }
  // Which of 4 slots sound: an amplitude or a step that is not zero (cmpneq is true for a NaN).
  static inline unsigned Sounding(const float* amp, const float* step) {
    const T zero = _mm_setzero_ps();
    return static_cast<unsigned>(
        _mm_movemask_ps(_mm_or_ps(_mm_cmpneq_ps(_mm_loadu_ps(amp), zero), _mm_cmpneq_ps(_mm_loadu_ps(step), zero))));
  }
  static constexpr bool kInterleaves = false;
  static inline void Interleave(const float*, const float*, int, waves::TSlotJob*) {}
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
  static inline T LoadF(const float* p) { return T{{p[0], p[1], p[2], p[3]}}; }
  static inline void StoreF(float* p, T a) {
    for (int j = 0; j < 4; ++j) p[j] = a.Lane[j];
  }
  static inline T Sub(T a, T b) {
    return T{{a.Lane[0] - b.Lane[0], a.Lane[1] - b.Lane[1], a.Lane[2] - b.Lane[2], a.Lane[3] - b.Lane[3]}};
  }
  static inline T MulDouble(T x, double k) {
    T r;
    for (int j = 0; j < 4; ++j) r.Lane[j] = static_cast<float>(static_cast<double>(x.Lane[j]) * k);
    return r;
  }
  static inline T AddMulDouble(T s, T x, double k) {
    T r;
    for (int j = 0; j < 4; ++j) r.Lane[j] = static_cast<float>(s.Lane[j] + static_cast<double>(x.Lane[j]) * k);
    return r;
  }
  static inline unsigned Sounding(const float* amp, const float* step) {
    unsigned m = 0;
    for (int j = 0; j < 4; ++j)
      if (!(amp[j] == 0.0f && step[j] == 0.0f)) m |= 1u << j;
    return m;
  }
  static constexpr bool kInterleaves = false;
  static inline void Interleave(const float*, const float*, int, waves::TSlotJob*) {}
};
    return count;
  }
};
}  // namespace
#endif

#define SUM_KERNEL_VECTOR Vec4
#include "engine/sum_kernels_impl.h"

namespace waves {
const TSumKernels* SumKernelsSse2() {
  static const TSumKernels kernels{SimdWidth::Sse2, StaticSlots, RampSlots, AddCurrent, AddLevels, AddSteps,
                                   AddStart, ListRampJobs};
  return &kernels;
}
}  // namespace waves
