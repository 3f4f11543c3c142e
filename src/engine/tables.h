#pragma once
// The oscillator bank: 4096 fixed sine oscillators ("slots") with their
// precomputed tables, the note table and the FFT twiddle tables. Built once
// per process and never changed after; every engine shares them.
#include <atomic>
#include <cstdint>

#include "engine/float4.h"

namespace waves {

constexpr int SlotCount = 4096;
constexpr int SampleRate = 48000;
constexpr int BlockSamples = 1024;
constexpr int BlockGroups = 256;
constexpr int TableGroups = 1024;  // stride of one slot's table, in groups
constexpr int NoteCount = 99;      // A0..B8
constexpr int FftTableSize = 32769;
constexpr float DefaultMasterGain = 63.998046875f;
constexpr int DefaultMainSlot = 1024;

extern float SlotFrequency[SlotCount];
// SlotCount x TableGroups groups, 64 MiB; slot s starts at SineTable + s * TableGroups.
extern TFloat4* SineTable;
extern int32_t SlotLastGroup[SlotCount];

extern float NoteFrequency[NoteCount];
extern const char* const NoteName[NoteCount];

extern double FftCos[FftTableSize];
extern double FftSin[FftTableSize];
extern double FftNegSin[FftTableSize];

// The oscillator bank as one sample rate plays it. Every slot keeps the
// frequency it has at 48 kHz (SlotFrequency: the slot grid, NearestSlot and
// the analysis know only those); at another rate a slot's table holds the
// whole number of cycles in whole groups that comes nearest that frequency,
// within a cent (at worst 0.48 cent at 44.1 kHz, 0.62 at 88.2 kHz, exact at
// 96 kHz; the engine tests hold every slot of those rates to a cent).
// Immutable once built, shared by every engine of that rate.
struct TRateBank {
  int32_t Rate;           // frames per second
  int32_t Stride;         // groups from one slot's table to the next
  const TFloat4* Tables;  // slot s at Tables + s * Stride, played from its top down
  const int32_t* LastGroup;
  const int32_t* Cycles;  // each table's cycles: it plays Cycles x Rate / (4 x (LastGroup + 1)) Hz
};

// The rates a bank is built for; 48000 is the shared tables.
constexpr int MinBankRate = 32000, MaxBankRate = 192000;
// Groups per slot in the banks of other rates: twice the 48 kHz stride, so
// that a slot near 27 Hz still finds a whole number of cycles within a cent.
constexpr int RateTableGroups = 2048;

// The bank for a sample rate. 48000: the shared tables (which InitTables or
// StartInitTables build; their sine tables may still be filling). Any other
// rate from MinBankRate to MaxBankRate: built on the first call for it (128
// MiB, filled on every processor), then kept for the process's life; needs
// the bank (InitBank). Any thread, never on a sound thread: a first call
// allocates and takes a second or so. Throws std::invalid_argument for a rate
// outside the range.
const TRateBank& RateBank(int Rate);

// Builds every table; SlotCount must be 4096, anything else throws
// std::logic_error before any slot table is built.
void InitTables(int SlotCount);
// The same, but only the cheap part before it returns (frequencies, lengths,
// phases, note and FFT tables); the sine tables are filled on other threads.
// For a program start: the window needs the bank, only the first sound needs
// the sine tables. Does nothing while a build runs. Each filling thread
// first calls OnWorkerStart (the program lowers its priority there).
void StartInitTables(int SlotCount, void (*OnWorkerStart)() = nullptr);
// Only the cheap part (frequencies, lengths, note and FFT tables), for a
// host that plays at another rate and never needs the 48 kHz sine tables.
// Does nothing once the bank is known.
void InitBank(int SlotCount);
// Returns once the sine tables are complete (at once if no build runs).
void WaitTables();
// True once every table, the sine tables included, is complete.
bool TablesBuilt();
// True once the bank (frequencies, table lengths) is known, the sine tables
// perhaps still filling.
bool BankBuilt();

// The oscillators' start phases (the group each slot reads first), the same
// for every engine so that renders repeat exactly. Needs the sine tables'
// lengths (InitTables or StartInitTables). At another rate the same draws
// over that bank's lengths.
void SeedPhases(int32_t* ReadGroup);
void SeedPhases(int32_t* ReadGroup, const TRateBank& Bank);

}  // namespace waves
