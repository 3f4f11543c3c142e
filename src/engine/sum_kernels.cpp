/*
 * Picks the summing kernels from what the processor supports and what was built. A width is usable
 * when SumKernelsFor returns a table for it; the default is the widest usable one, unless the
 * environment names another that is usable too.
 */
#include "engine/sum_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace waves {

// Each in its own file, built for its own instruction set; nullptr when the
// compiler could not build it.
const TSumKernels* SumKernelsSse2();
const TSumKernels* SumKernelsAvx2();
const TSumKernels* SumKernelsAvx512();

namespace {

bool Supported(SimdWidth width) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_cpu_init();  // may run before the library's own constructors
  switch (width) {
    case SimdWidth::Sse2:
      return true;
    case SimdWidth::Avx2:
      return __builtin_cpu_supports("avx2");
    case SimdWidth::Avx512:
      return __builtin_cpu_supports("avx512f");
  }
  return false;
#else
  // Without the builtin processor test only SSE2 is offered, so wider kernels are not picked even
  // if they were built.
  return width == SimdWidth::Sse2;
#endif
}

const TSumKernels* Build(SimdWidth width) {
  switch (width) {
    case SimdWidth::Sse2:
      return SumKernelsSse2();
    case SimdWidth::Avx2:
      return SumKernelsAvx2();
    case SimdWidth::Avx512:
      return SumKernelsAvx512();
  }
  return nullptr;
}

SimdWidth Widest() {
  // Tried widest first; SSE2 is the fallback and is returned without a test.
  for (SimdWidth w : {SimdWidth::Avx512, SimdWidth::Avx2})
    if (SumKernelsFor(w)) return w;
  return SimdWidth::Sse2;
}

const TSumKernels* Initial() {
  SimdWidth w = Widest();
  SimdWidth asked;
  // An unknown name or an unusable width is ignored: avx512 asked for on a processor that stops at
  // AVX2 still gives the widest usable kernels.
  if (const char* env = std::getenv("HARMOVEN_SIMD"); env && ParseSimdWidth(env, asked) && SumKernelsFor(asked))
    w = asked;
  return SumKernelsFor(w);
}

}  // namespace

const TSumKernels* SumKernelsFor(SimdWidth Width) { return Supported(Width) ? Build(Width) : nullptr; }

SimdWidth WidestSimdWidth() { return Widest(); }

const TSumKernels& DefaultSumKernels() {
  // Decided once, on first use, and never changed after.
  static const TSumKernels* const chosen = Initial();
  return *chosen;
}

const char* SimdWidthName(SimdWidth Width) {
  switch (Width) {
    case SimdWidth::Sse2:
      return "sse2";
    case SimdWidth::Avx2:
      return "avx2";
    case SimdWidth::Avx512:
      return "avx512";
  }
  return "?";
}

bool ParseSimdWidth(const char* Text, SimdWidth& Width) {
  // The match is exact and case-sensitive, so "AVX2" is refused; Width is then left unset.
  for (SimdWidth w : {SimdWidth::Sse2, SimdWidth::Avx2, SimdWidth::Avx512})
    if (std::strcmp(Text, SimdWidthName(w)) == 0) {
      Width = w;
      return true;
    }
  return false;
}

}  // namespace waves
