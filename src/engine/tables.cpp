#include "engine/tables.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace waves {

float SlotFrequency[SlotCount];
TFloat4* SineTable = nullptr;
int32_t SlotLastGroup[SlotCount];
float NoteFrequency[NoteCount];
double FftCos[FftTableSize];
double FftSin[FftTableSize];
double FftNegSin[FftTableSize];

const char* const NoteName[NoteCount] = {
    "A0",  "A#0", "B0",  "C1",  "C#1", "D1",  "D#1", "E1",  "F1",  "F#1", "G1",  "G#1", "A1",  "A#1", "B1",
    "C2",  "C#2", "D2",  "D#2", "E2",  "F2",  "F#2", "G2",  "G#2", "A2",  "A#2", "B2",  "C3",  "C#3", "D3",
    "D#3", "E3",  "F3",  "F#3", "G3",  "G#3", "A3",  "A#3", "B3",  "C4",  "C#4", "D4",  "D#4", "E4",  "F4",
    "F#4", "G4",  "G#4", "A4",  "A#4", "B4",  "C5",  "C#5", "D5",  "D#5", "E5",  "F5",  "F#5", "G5",  "G#5",
    "A5",  "A#5", "B5",  "C6",  "C#6", "D6",  "D#6", "E6",  "F6",  "F#6", "G6",  "G#6", "A6",  "A#6", "B6",
    "C7",  "C#7", "D7",  "D#7", "E7",  "F7",  "F#7", "G7",  "G#7", "A7",  "A#7", "B7",  "C8",  "C#8", "D8",
    "D#8", "E8",  "F8",  "F#8", "G8",  "G#8", "A8",  "A#8", "B8"};

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;
constexpr long double kTwoPi = 2 * kPi;
constexpr float kSlotRatio = 1.0014851093292236f;
constexpr uint64_t kPhaseSeed = 0x48617276656e5379ull;

// The sine tables are filled by workers that take 16 slots at a time; the
// one that completes the last slot marks the bank built.
enum : int { kNotBuilt, kBuilding, kBuilt };
std::atomic<int> gTableState{kNotBuilt};
std::atomic<int> gNextSlot{0};
std::atomic<int> gSlotsFilled{0};
// Never destroyed: a filler may still finish while the program exits.
std::mutex& gBuiltMutex = *new std::mutex;
std::condition_variable& gBuilt = *new std::condition_variable;

struct SlotShape {
  int32_t cycles;
  int32_t groups;
  float step;
};
SlotShape gShape[SlotCount];
int32_t gCycles[SlotCount];
TRateBank gBank48{};
// Set once the cheap part of the bank is known (InitBank, InitTables, StartInitTables).
std::atomic<bool> gBankReady{false};

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}


int32_t GroupsFor(int32_t cycles, float period) {
  const float product = static_cast<float>(cycles) * period;
  return static_cast<int32_t>(std::nearbyint(product * 0.25f));
}

// 100 x sin(phase), computed in extended precision and rounded to single. The
// double sine gives the same single except within a hair of a rounding
// midpoint, where the extended sine decides; this keeps start-up fast.
float TableSample(float phase) {
  const double d = 100.0 * std::sin(static_cast<double>(phase));
  const float f = static_cast<float>(d);
  const double err = std::fabs(d - static_cast<double>(f));
  const double halfUlp = (static_cast<double>(std::nextafter(std::fabs(f), INFINITY)) - std::fabs(f)) * 0.5;
  if (std::fabs(err - halfUlp) <= 1e-14 * std::fabs(d) + 1e-300)
    return static_cast<float>(100.0L * std::sin(static_cast<long double>(phase)));
  return f;
}

void FillSlot(int s) {
  const SlotShape& sh = gShape[s];
  TFloat4* table = SineTable + static_cast<std::size_t>(s) * TableGroups;
  ClearFloat4s(table, TableGroups);
  float phase = 0.0f;
  for (int g = sh.groups - 1; g >= 0; --g) {
    for (int j = 0; j < 4; ++j) {
      table[g].Lane[j] = TableSample(phase);
      phase = phase + sh.step;
      if (static_cast<long double>(phase) >= kTwoPi) phase = static_cast<float>(phase - kTwoPi);
    }
  }
}

void FillSlots() {
  for (int s; (s = gNextSlot.fetch_add(16)) < SlotCount;) {
    const int end = std::min(s + 16, SlotCount);
    for (int k = s; k < end; ++k) FillSlot(k);
    if (gSlotsFilled.fetch_add(end - s, std::memory_order_acq_rel) + (end - s) == SlotCount) {
      std::lock_guard<std::mutex> lock(gBuiltMutex);
      gTableState.store(kBuilt, std::memory_order_release);
      gBuilt.notify_all();
    }
  }
}

// The frequencies, lengths, note and FFT tables. The same values whenever
// they are worked out, so once known they are not written again: an engine
// of another rate may be reading them.
void BuildShapes() {
  if (gBankReady.load(std::memory_order_acquire)) return;
  FftCos[0] = FftSin[0] = FftNegSin[0] = 0.0;
  for (int k = 1; k < FftTableSize; ++k) {
    FftCos[k] = static_cast<double>(std::cos(kPi / k));
    FftSin[k] = static_cast<double>(std::sin(kPi / k));
    FftNegSin[k] = -FftSin[k];
  }
  const long double ln2 = std::log(2.0L);
  for (int n = 0; n < NoteCount; ++n)
    NoteFrequency[n] = static_cast<float>(440.0L * std::exp((n - 48) * ln2 * (1.0L / 12)));

  // The shape of every slot, from the top down: each slot keeps as many whole
  // cycles as fit into at most 1023 groups, never more than the slot above.
  float period = 4.0f;
  int32_t cycles = 1022;
  int32_t groups = 1022;
  for (int s = SlotCount - 1; s >= 0; --s) {
    gShape[s].cycles = gCycles[s] = cycles;
    gShape[s].groups = groups;
    gShape[s].step = static_cast<float>(cycles * kTwoPi / (4.0L * groups));
    SlotFrequency[s] = static_cast<float>(static_cast<double>(cycles * 48000) / static_cast<double>(4 * groups));
    SlotLastGroup[s] = groups - 1;
    period = period * kSlotRatio;
    groups = GroupsFor(cycles, period);
    while (groups >= TableGroups) {
      --cycles;
      groups = GroupsFor(cycles, period);
    }
  }
  gBankReady.store(true, std::memory_order_release);
}

void CheckSlotCount(int SlotCount_) {
  if (SlotCount_ != SlotCount) throw std::logic_error("InitTables: the oscillator bank has exactly 4096 slots");
}

// Everything but the sine tables: a few milliseconds.
void BuildBank(int SlotCount_) {
  CheckSlotCount(SlotCount_);
  gTableState.store(kNotBuilt);
  BuildShapes();
  if (!SineTable) {
    // On 2 MiB pages where the system has them: a block reads 4 KiB from each
    // of 4096 tables, and with 4 KiB pages nearly every one is a TLB miss.
    constexpr std::size_t kBytes = static_cast<std::size_t>(SlotCount) * TableGroups * sizeof(TFloat4);
    SineTable = static_cast<TFloat4*>(std::aligned_alloc(std::size_t{2} << 20, kBytes));
    if (!SineTable) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(SineTable, kBytes, MADV_HUGEPAGE);
#endif
    gBank48 = {SampleRate, TableGroups, SineTable, SlotLastGroup, gCycles};
  }
  gNextSlot.store(0);
  gSlotsFilled.store(0);
}

unsigned FillThreads() { return std::clamp(std::thread::hardware_concurrency(), 1u, 8u); }

// A bank for a rate other than 48 kHz, kept for the process's life.
struct TOwnedBank {
  TRateBank Bank;
  TFloat4* Tables;
  int32_t LastGroup[SlotCount];
  int32_t Cycles[SlotCount];
};

// The banks built so far; a host plays at one or two rates.
constexpr int kMaxRateBanks = 8;
std::mutex& gRateMutex = *new std::mutex;
TOwnedBank* gRateBanks[kMaxRateBanks] = {};

// The whole cycles in whole groups (1024 up to the stride) that come nearest
// the slot's 48 kHz frequency at this rate; the longer table wins a tie.
void ShapeFor(double Frequency, int Rate, int32_t& Cycles, int32_t& Groups) {
  double best = INFINITY;
  for (int32_t g = RateTableGroups - 1; g >= BlockSamples; --g) {
    const double c = std::max(1.0, std::nearbyint(Frequency * 4.0 * g / Rate));
    const double error = std::fabs(std::log(c * Rate / (4.0 * g) / Frequency));
    if (error < best) {
      best = error;
      Cycles = static_cast<int32_t>(c);
      Groups = g;
    }
  }
}

// Each sample from its exact phase, (n x cycles mod samples) / samples of a
// turn, so the table closes on itself without a step whatever its length.
void FillRateSlot(TOwnedBank& b, int s) {
  TFloat4* table = b.Tables + static_cast<std::size_t>(s) * RateTableGroups;
  ClearFloat4s(table, RateTableGroups);
  const int64_t samples = 4 * (static_cast<int64_t>(b.LastGroup[s]) + 1);
  const int64_t cycles = b.Cycles[s];
  int64_t n = 0;
  for (int g = b.LastGroup[s]; g >= 0; --g)
    for (int j = 0; j < 4; ++j, ++n) {
      const double turn = static_cast<double>((n * cycles) % samples) / static_cast<double>(samples);
      table[g].Lane[j] = static_cast<float>(100.0 * std::sin(static_cast<double>(kTwoPi) * turn));
    }
}

TOwnedBank* BuildRateBank(int Rate) {
  auto* b = new TOwnedBank;
  constexpr std::size_t kBytes = static_cast<std::size_t>(SlotCount) * RateTableGroups * sizeof(TFloat4);
  b->Tables = static_cast<TFloat4*>(std::aligned_alloc(std::size_t{2} << 20, kBytes));
  if (!b->Tables) {
    delete b;
    throw std::bad_alloc();
  }
#ifdef MADV_HUGEPAGE
  madvise(b->Tables, kBytes, MADV_HUGEPAGE);
#endif
  for (int s = 0; s < SlotCount; ++s) {
    int32_t groups = 0;
    ShapeFor(SlotFrequency[s], Rate, b->Cycles[s], groups);
    b->LastGroup[s] = groups - 1;
  }
  std::atomic<int> next{0};
  auto fill = [&] {
    for (int s; (s = next.fetch_add(16)) < SlotCount;)
      for (int k = s; k < std::min(s + 16, SlotCount); ++k) FillRateSlot(*b, k);
  };
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < FillThreads(); ++i) pool.emplace_back(fill);
  fill();
  for (auto& t : pool) t.join();
  b->Bank = {Rate, RateTableGroups, b->Tables, b->LastGroup, b->Cycles};
  return b;
}

}  // namespace

const TRateBank& RateBank(int Rate) {
  if (Rate == SampleRate) {
    if (!BankBuilt() || !SineTable) throw std::logic_error("RateBank: the tables are not built (InitTables)");
    return gBank48;
  }
  if (Rate < MinBankRate || Rate > MaxBankRate)
    throw std::invalid_argument("RateBank: the sample rate must be from 32000 to 192000 Hz");
  if (!BankBuilt()) throw std::logic_error("RateBank: the bank is not built (InitBank)");
  std::lock_guard<std::mutex> lock(gRateMutex);
  for (TOwnedBank* b : gRateBanks)
    if (b && b->Bank.Rate == Rate) return b->Bank;
  for (TOwnedBank*& b : gRateBanks)
    if (!b) {
      b = BuildRateBank(Rate);
      return b->Bank;
    }
  throw std::invalid_argument("RateBank: banks for eight sample rates are built already");
}

void InitBank(int SlotCount_) {
  CheckSlotCount(SlotCount_);
  BuildShapes();
}

void InitTables(int SlotCount_) {
  WaitTables();
  BuildBank(SlotCount_);
  // Slots are independent: fill them on every processor.
  std::vector<std::thread> pool;
  for (unsigned i = 1; i < FillThreads(); ++i) pool.emplace_back(FillSlots);
  FillSlots();
  for (auto& t : pool) t.join();
}

void StartInitTables(int SlotCount_, void (*OnWorkerStart)()) {
  if (gTableState.load() == kBuilding) return;
  BuildBank(SlotCount_);
  gTableState.store(kBuilding);
  // One processor stays with the caller, which has a window to show.
  const unsigned workers = std::max(1u, FillThreads() - 1);
  // Below the window's thread, which has the first paint to make.
  for (unsigned i = 0; i < workers; ++i)
    std::thread([OnWorkerStart] {
      if (OnWorkerStart) OnWorkerStart();
      FillSlots();
    }).detach();
}

void WaitTables() {
  if (gTableState.load(std::memory_order_acquire) != kBuilding) return;
  std::unique_lock<std::mutex> lock(gBuiltMutex);
  gBuilt.wait(lock, [] { return gTableState.load(std::memory_order_acquire) != kBuilding; });
}

bool TablesBuilt() { return gTableState.load(std::memory_order_acquire) == kBuilt; }

bool BankBuilt() { return gBankReady.load(std::memory_order_acquire); }

// Random start phases so the oscillators do not all start together; a fixed
// seed keeps renders repeatable from one run to the next.
void SeedPhases(int32_t* ReadGroup) { SeedPhases(ReadGroup, RateBank(SampleRate)); }

void SeedPhases(int32_t* ReadGroup, const TRateBank& Bank) {
  uint64_t state = kPhaseSeed;
  for (int s = 0; s < SlotCount; ++s) {
    const uint64_t len = static_cast<uint64_t>(Bank.LastGroup[s]) + 1;
    ReadGroup[s] = static_cast<int32_t>(((SplitMix(state) >> 32) * len) >> 32);
  }
}

}  // namespace waves
