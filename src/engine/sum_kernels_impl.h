// The summation kernels as one template over the vector width. Included once
// by each sum_kernels_*.cpp, which is compiled for its own instruction set and
// defines SUM_KERNEL_VECTOR (the vector operations, below) first.
//
// Everything here has internal linkage, and nothing from the standard library
// is called: an inline function compiled for AVX-512 in one file must never be
// the copy that the linker keeps for a file built for the baseline.
//
// Layout. A slot plays its table downwards, so four played groups g..g+3 lie
// in memory as g+3, g+2, g+1, g. The accumulator is kept in the same reversed
// order, so one contiguous load of the table lines up with one contiguous
// load of the accumulator and no lane has to be shuffled; the block is turned
// round once at the end. The work goes in units of four groups, one cache line
// of the table, with one prefetch of the next job's table per unit.
#include <cstdint>

namespace {

using waves::TFloat4;
using waves::TSlotBank;
using waves::TSlotJob;

using Vec = SUM_KERNEL_VECTOR;
constexpr int kVecGroups = Vec::kGroups;  // groups per vector: 1, 2 or 4
constexpr int kUnitVectors = 4 / kVecGroups;
constexpr int kMaxGroups = 256;

// Walks a coming job's table the way it will be played, one cache line per
// unit, wrapping like the slot itself; the hardware prefetchers stop at page
// edges and every slot starts a new stream.
struct Cursor {
  const TFloat4* p;
  const TFloat4* base;
  const TFloat4* top;
  inline void Step() {
    __builtin_prefetch(p);
    p -= 4;
    if (p < base) p = top;
  }
};

inline Cursor CursorFor(const TSlotBank& bank, int32_t slot) {
  const TFloat4* table = bank.Tables + static_cast<intptr_t>(slot) * bank.Stride;
  return {table + bank.Read[slot], table, table + bank.Last[slot]};
}

// The scale of a static slot: one amplitude in every lane.
struct Flat {
  typename Vec::T amp;
  inline void Start(float a, float) { amp = Vec::Splat(a); }
  inline void Unit(TFloat4* acc, const TFloat4* table) {
    for (int v = 0; v < kUnitVectors; ++v) {
      const int o = v * kVecGroups;
      Vec::Store(acc + o, Vec::Add(Vec::Load(acc + o), Vec::Mul(amp, Vec::LoadU(table + o))));
    }
  }
  // Several slots' units into one accumulator unit, the slots in order.
  template <int N>
  static inline void Many(Flat* s, TFloat4* acc, const TFloat4* const* t) {
    for (int v = 0; v < kUnitVectors; ++v) {
      const int o = v * kVecGroups;
      typename Vec::T x = Vec::Load(acc + o);
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i) x = Vec::Add(x, Vec::Mul(s[i].amp, Vec::LoadU(t[i] + o)));
      Vec::Store(acc + o, x);
    }
  }
};

// The scale of a voice slot: a ramp whose every group is the group before
// plus 4t, lane by lane, exactly as played one group at a time. `cur` holds
// the unit's lowest played groups (its last vector in memory).
struct Ramp {
  typename Vec::T cur;
  typename Vec::T step;
  inline void Start(float a, float t) {
    // Played groups 0..kVecGroups-1; lane j of group 0 is a + (j+1)t built lane
    // from lane, each later group the one before plus 4t. Built in registers:
    // a short piece sums few units per slot, and a vector loaded from scalar
    // stores would wait for them to leave the store buffer.
    const float x1 = a + t, x2 = x1 + t, x3 = x2 + t, x4 = x3 + t;
    const float t4 = 4 * t;
    cur = Vec::RampStart(x1, x2, x3, x4, t4);
    step = Vec::Splat(t4);
  }
  inline void Unit(TFloat4* acc, const TFloat4* table) {
    for (int v = kUnitVectors - 1; v >= 0; --v) {
      const int o = v * kVecGroups;
      Vec::Store(acc + o, Vec::Add(Vec::Load(acc + o), Vec::Mul(cur, Vec::LoadU(table + o))));
      for (int k = 0; k < kVecGroups; ++k) cur = Vec::Add(cur, step);
    }
  }
  template <int N>
  static inline void Many(Ramp* s, TFloat4* acc, const TFloat4* const* t) {
    for (int v = kUnitVectors - 1; v >= 0; --v) {
      const int o = v * kVecGroups;
      typename Vec::T x = Vec::Load(acc + o);
#pragma GCC unroll 4
      for (int i = 0; i < N; ++i) x = Vec::Add(x, Vec::Mul(s[i].cur, Vec::LoadU(t[i] + o)));
      Vec::Store(acc + o, x);
#pragma GCC unroll 4
      for (int k = 0; k < kVecGroups; ++k)
#pragma GCC unroll 4
        for (int i = 0; i < N; ++i) s[i].cur = Vec::Add(s[i].cur, s[i].step);
    }
  }
};

// One slot over `groups` groups into the reversed accumulator; returns the
// new read group. Units that lie wholly before the wrap read straight down
// from `read`, those after it straight down from `last`; the one unit that
// straddles the wrap, if any, is gathered group by group.
template <class Scale>
inline int32_t SumSlot(TFloat4* acc, int groups, const TFloat4* table, int32_t read, int32_t last, Scale& scale,
                       Cursor& next, int played) {
  const int units = groups >> 2;
  const int32_t length = last + 1;
  TFloat4* unitAcc = acc + groups - 4;  // unit k at unitAcc - 4k
  int k = 0;
  int before = read >= 3 ? (read - 3) / 4 + 1 : 0;
  if (before > units) before = units;
  const TFloat4* p = table + read - 3;
  for (; k < before; ++k, p -= 4, unitAcc -= 4) {
    next.Step();
    scale.Unit(unitAcc, p);
  }
  if (k < units && read - 4 * k >= 0) {
    alignas(64) TFloat4 straddle[4];
    for (int b = 0; b < 4; ++b) {
      int32_t i = read - 4 * k - 3 + b;
      if (i < 0) i += length;
      straddle[b] = table[i];
    }
    next.Step();
    scale.Unit(unitAcc, straddle);
    ++k;
    unitAcc -= 4;
  }
  p = table + read + length - 3 - 4 * k;
  for (; k < units; ++k, p -= 4, unitAcc -= 4) {
    next.Step();
    scale.Unit(unitAcc, p);
  }
  // A unit lies across two cache lines unless it starts on one, so the
  // slot's lowest unit may reach into one line more than it has units.
  next.Step();
  const int32_t after = read - played;
  return after < 0 ? after + length : after;
}

// Where each unit of one slot's block lies: straight down from the read
// group before the wrap, the gathered unit that straddles it, straight down
// from the table's top after it.
struct Walk {
  const TFloat4* before;  // unit k at before - 4k, for k < split
  const TFloat4* after;   // unit k at after - 4k, for k > split (k >= split without a straddle)
  int split;
  bool straddles;
  alignas(64) TFloat4 gathered[4];
  inline void Start(int groups, const TFloat4* table, int32_t read, int32_t last) {
    const int units = groups >> 2;
    const int32_t length = last + 1;
    split = read >= 3 ? (read - 3) / 4 + 1 : 0;
    if (split > units) split = units;
    before = table + read - 3;
    after = table + read + length - 3;
    straddles = split < units && read - 4 * split >= 0;
    if (straddles)
      for (int b = 0; b < 4; ++b) {
        int32_t i = read - 4 * split - 3 + b;
        if (i < 0) i += length;
        gathered[b] = table[i];
      }
  }
  inline const TFloat4* Unit(int k) const {
    if (k < split) return before - 4 * k;
    if (straddles && k == split) return gathered;
    return after - 4 * k;
  }
};

// A slot's read group after a block of `groups`.
inline void Advance(const TSlotBank& bank, int32_t slot, int groups) {
  const int32_t after = bank.Read[slot] - groups;
  bank.Read[slot] = after < 0 ? after + bank.Last[slot] + 1 : after;
}

// Four (or two) slots unit by unit. A ramp's every step waits for the one
// before it, so one slot at a time leaves the adder idle; independent ramps
// fill it, and the accumulator is loaded and stored once for all of them.
// Each sample still adds the slots one after the other, in order, as when
// they are summed one at a time, so the bits are the same.
template <class Scale, int N>
inline void SumMany(TFloat4* acc, int groups, const TSlotBank& bank, const TSlotJob* job, Cursor* next, int played) {
  Walk walk[N];
  Scale scale[N];
#pragma GCC unroll 4
  for (int i = 0; i < N; ++i) {
    const TFloat4* table = bank.Tables + static_cast<intptr_t>(job[i].Slot) * bank.Stride;
    walk[i].Start(groups, table, bank.Read[job[i].Slot], bank.Last[job[i].Slot]);
    scale[i].Start(job[i].Amp, job[i].Step);
  }
  const int units = groups >> 2;
  TFloat4* unitAcc = acc + groups - 4;
  for (int k = 0; k < units; ++k, unitAcc -= 4) {
    const TFloat4* t[N];
#pragma GCC unroll 4
    for (int i = 0; i < N; ++i) {
      next[i].Step();
      t[i] = walk[i].Unit(k);
    }
    Scale::template Many<N>(scale, unitAcc, t);
  }
  for (int i = 0; i < N; ++i) {
    next[i].Step();  // the line below the last unit, as in SumSlot
    Advance(bank, job[i].Slot, played);
  }
}

// How many jobs ahead a slot's table is prefetched: about 260 cache lines in
// flight, whatever the block's length (four jobs at 1024 samples, 48 at 64).
// A short piece plays only a few lines of each table, so the tables of more
// slots have to be on their way for the memory to be kept busy (measured,
// bench/engine_bench.cpp; a plugin host's 64-frame calls sum 16 groups at a
// time, bench/lv2_bench.cpp).
inline int AheadFor(int groups) {
  const int ahead = 260 / ((groups >> 2) + 1);
  return ahead < 3 ? 3 : ahead > 48 ? 48 : ahead;
}

template <class Scale>
void SumSlots(TFloat4* out, int played, const TSlotBank& bank, const TSlotJob* jobs, int count) {
  const int groups = (played + 3) & ~3;
  alignas(64) TFloat4 acc[kMaxGroups];
  for (int g = 0; g < groups; ++g) acc[g] = TFloat4{{0.0f, 0.0f, 0.0f, 0.0f}};
  const int ahead = AheadFor(groups);
  // The first jobs' tables, each as far as the block plays it, before any is summed.
  for (int i = 1; i < ahead && i < count; ++i) {
    Cursor c = CursorFor(bank, jobs[i].Slot);
    for (int k = 0; k <= groups >> 2; ++k) c.Step();
  }
  int i = 0;
  auto cursors = [&](Cursor* c, int n) {
    for (int q = 0; q < n; ++q) c[q] = CursorFor(bank, jobs[i + q + ahead < count ? i + q + ahead : i + q].Slot);
  };
  for (; i + 3 < count; i += 4) {
    Cursor next[4];
    cursors(next, 4);
    SumMany<Scale, 4>(acc, groups, bank, jobs + i, next, played);
  }
  for (; i + 1 < count; i += 2) {
    Cursor next[2];
    cursors(next, 2);
    SumMany<Scale, 2>(acc, groups, bank, jobs + i, next, played);
  }
  for (; i < count; ++i) {
    const int32_t s = jobs[i].Slot;
    // The last jobs walk their own table again: it is in cache already.
    Cursor next = CursorFor(bank, jobs[i + ahead < count ? i + ahead : i].Slot);
    Scale scale;
    scale.Start(jobs[i].Amp, jobs[i].Step);
    const TFloat4* table = bank.Tables + static_cast<intptr_t>(s) * bank.Stride;
    bank.Read[s] = SumSlot(acc, groups, table, bank.Read[s], bank.Last[s], scale, next, played);
  }
  for (int g = 0; g < played; ++g) out[g] = acc[groups - 1 - g];
}

// The voice render's preparation, a vector of slots at a time; the slots
// left over one at a time, with the same roundings.
constexpr int kLanes = 4 * kVecGroups;

void AddCurrent(float* amp, const float* cur, int first, int last) {
  int s = first;
  for (; s + kLanes - 1 <= last; s += kLanes) Vec::StoreF(amp + s, Vec::Add(Vec::LoadF(amp + s), Vec::LoadF(cur + s)));
  for (; s <= last; ++s) amp[s] = amp[s] + cur[s];
}

void AddLevels(float* amp, const float* cur, const float* next, int first, int last, double part) {
  int s = first;
  for (; s + kLanes - 1 <= last; s += kLanes) {
    const typename Vec::T c = Vec::LoadF(cur + s);
    const typename Vec::T come = Vec::MulDouble(Vec::Sub(Vec::LoadF(next + s), c), part);
    Vec::StoreF(amp + s, Vec::Add(Vec::LoadF(amp + s), Vec::Add(c, come)));
  }
  for (; s <= last; ++s) {
    const double diff = static_cast<double>(next[s] - cur[s]);
    amp[s] = amp[s] + (cur[s] + static_cast<float>(diff * part));
  }
}

void AddSteps(float* step, const float* cur, const float* next, int first, int last, double perSample) {
  int s = first;
  for (; s + kLanes - 1 <= last; s += kLanes) {
    const typename Vec::T d = Vec::Sub(Vec::LoadF(next + s), Vec::LoadF(cur + s));
    Vec::StoreF(step + s, Vec::AddMulDouble(Vec::LoadF(step + s), d, perSample));
  }
  for (; s <= last; ++s) {
    const float diff = next[s] - cur[s];
    step[s] = static_cast<float>(step[s] + static_cast<double>(diff) * perSample);
  }
}

void AddStart(float* amp, float* step, const float* cur, const float* next, int first, int last, double perSample) {
  int s = first;
  for (; s + kLanes - 1 <= last; s += kLanes) {
    const typename Vec::T c = Vec::LoadF(cur + s);
    Vec::StoreF(amp + s, Vec::Add(Vec::LoadF(amp + s), c));
    Vec::StoreF(step + s, Vec::AddMulDouble(Vec::LoadF(step + s), Vec::Sub(Vec::LoadF(next + s), c), perSample));
  }
  for (; s <= last; ++s) {
    const float diff = next[s] - cur[s];
    amp[s] = amp[s] + cur[s];
    step[s] = static_cast<float>(step[s] + static_cast<double>(diff) * perSample);
  }
}

int ListRampJobs(const float* amp, const float* step, int first, int last, TSlotJob* jobs) {
  int count = 0;
  int s = first;
  for (; s + kLanes - 1 <= last; s += kLanes) {
    const unsigned sounding = Vec::Sounding(amp + s, step + s);
    if (Vec::kInterleaves && sounding == (1u << kLanes) - 1) {
      Vec::Interleave(amp + s, step + s, s, jobs + count);
      count += kLanes;
      continue;
    }
    for (unsigned m = sounding; m; m &= m - 1) {
      const int j = __builtin_ctz(m);
      jobs[count++] = {s + j, amp[s + j], step[s + j]};
    }
  }
  for (; s <= last; ++s) {
    const float a = amp[s], t = step[s];
    if (!(a == 0.0f && t == 0.0f)) jobs[count++] = {s, a, t};
  }
  return count;
}

void StaticSlots(TFloat4* out, int groups, const TSlotBank& bank, const TSlotJob* jobs, int count) {
  SumSlots<Flat>(out, groups, bank, jobs, count);
}

void RampSlots(TFloat4* out, int groups, const TSlotBank& bank, const TSlotJob* jobs, int count) {
  SumSlots<Ramp>(out, groups, bank, jobs, count);
}

}  // namespace
