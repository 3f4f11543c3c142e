// Sixteen floats per vector, one cache line; this file alone is built with
// -mavx512f and runs only where the processor has AVX-512F.
#include "engine/sum_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

namespace {

// Sixteen jobs are 48 lanes, three vectors: lane i of vector k holds job
// (16k + i) / 3's field (16k + i) % 3, the slot (from the slot vector, index
// job) or the amplitude (16 + job) from the first shuffle, the step from the
// second, masked one.
struct TJobLanes {
  alignas(64) int SlotOrAmp[3][16];
  alignas(64) int Job[3][16];
  __mmask16 FromStep[3];
};
constexpr TJobLanes MakeJobLanes() {
  TJobLanes l{};
  for (int k = 0; k < 3; ++k) {
    l.FromStep[k] = 0;
    for (int i = 0; i < 16; ++i) {
      const int lane = 16 * k + i, job = lane / 3, field = lane % 3;
      l.SlotOrAmp[k][i] = field == 0 ? job : 16 + job;
      l.Job[k][i] = job;
      if (field == 2) l.FromStep[k] = static_cast<__mmask16>(l.FromStep[k] | (1u << i));
    }
  }
  return l;
}
constexpr TJobLanes kJobLanes = MakeJobLanes();

struct Vec16 {
  static constexpr int kGroups = 4;
  using T = __m512;
  static inline T Load(const waves::TFloat4* p) { return _mm512_load_ps(p->Lane); }
  static inline T LoadU(const waves::TFloat4* p) { return _mm512_loadu_ps(p->Lane); }
  static inline void Store(waves::TFloat4* p, T a) { _mm512_store_ps(p->Lane, a); }
  static inline T Splat(float x) { return _mm512_set1_ps(x); }
  static inline T Add(T a, T b) { return _mm512_add_ps(a, b); }
  static inline T Mul(T a, T b) { return _mm512_mul_ps(a, b); }
  static inline T LoadF(const float* p) { return _mm512_loadu_ps(p); }
  static inline void StoreF(float* p, T a) { _mm512_storeu_ps(p, a); }
  static inline T Sub(T a, T b) { return _mm512_sub_ps(a, b); }
  // The two halves as doubles and back, in GCC's vector types: its 512-bit
  // conversion intrinsics pass an undefined vector through, which GCC 12
  // takes for an uninitialised value.
  typedef float F16 __attribute__((vector_size(64)));
  typedef float F8 __attribute__((vector_size(32)));
  typedef double D8 __attribute__((vector_size(64)));
  static inline __m512d Low(T a) {
    return reinterpret_cast<__m512d>(
        __builtin_convertvector(__builtin_shufflevector(F16(a), F16(a), 0, 1, 2, 3, 4, 5, 6, 7), D8));
  }
  static inline __m512d High(T a) {
    return reinterpret_cast<__m512d>(
        __builtin_convertvector(__builtin_shufflevector(F16(a), F16(a), 8, 9, 10, 11, 12, 13, 14, 15), D8));
  }
  static inline T Floats(__m512d lo, __m512d hi) {
    const F8 l = __builtin_convertvector(D8(lo), F8), h = __builtin_convertvector(D8(hi), F8);
    return reinterpret_cast<T>(__builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
  }
  // float(double(x) k) and float(double(s) + double(x) k), lane by lane.
  static inline T MulDouble(T x, double k) {
    const __m512d kk = _mm512_set1_pd(k);
    return Floats(_mm512_mul_pd(Low(x), kk), _mm512_mul_pd(High(x), kk));
  }
  static inline T AddMulDouble(T s, T x, double k) {
    const __m512d kk = _mm512_set1_pd(k);
    return Floats(_mm512_add_pd(Low(s), _mm512_mul_pd(Low(x), kk)), _mm512_add_pd(High(s), _mm512_mul_pd(High(x), kk)));
  }
  // Which of 16 slots sound: an amplitude or a step that is not zero (a NaN is not).
  static inline unsigned Sounding(const float* amp, const float* step) {
    return _mm512_cmp_ps_mask(_mm512_loadu_ps(amp), _mm512_setzero_ps(), _CMP_NEQ_UQ) |
           _mm512_cmp_ps_mask(_mm512_loadu_ps(step), _mm512_setzero_ps(), _CMP_NEQ_UQ);
  }
  // The jobs of 16 sounding slots from slot First on, interleaved as {slot,
  // amplitude, step} by lane shuffles.
  static constexpr bool kInterleaves = true;
  static inline void Interleave(const float* amp, const float* step, int first, waves::TSlotJob* jobs) {
    const T a = _mm512_loadu_ps(amp), t = _mm512_loadu_ps(step);
    const T slot = _mm512_castsi512_ps(_mm512_add_epi32(
        _mm512_set1_epi32(first), _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
    float* out = reinterpret_cast<float*>(jobs);
    for (int k = 0; k < 3; ++k) {
      const T st = _mm512_permutex2var_ps(slot, _mm512_load_si512(kJobLanes.SlotOrAmp[k]), a);
      _mm512_storeu_ps(out + 16 * k,
                       _mm512_mask_permutexvar_ps(st, kJobLanes.FromStep[k], _mm512_load_si512(kJobLanes.Job[k]), t));
    }
  }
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
  static const TSumKernels kernels{SimdWidth::Avx512, StaticSlots, RampSlots, AddCurrent, AddLevels, AddSteps,
                                   AddStart, ListRampJobs};
  return &kernels;
}
}  // namespace waves
#else
namespace waves {
const TSumKernels* SumKernelsAvx512() { return nullptr; }
}  // namespace waves
#endif
