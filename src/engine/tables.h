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

// Builds every table; SlotCount must be 4096, anything else throws
// std::logic_error before any slot table is built.
void InitTables(int SlotCount);
// The same, but only the cheap part before it returns (frequencies, lengths,
// phases, note and FFT tables); the sine tables are filled on other threads.
// For a program start: the window needs the bank, only the first sound needs
// the sine tables. Does nothing while a build runs. Each filling thread
// first calls OnWorkerStart (the program lowers its priority there).
void StartInitTables(int SlotCount, void (*OnWorkerStart)() = nullptr);
// Returns once the sine tables are complete (at once if no build runs).
void WaitTables();
// True once every table, the sine tables included, is complete.
bool TablesBuilt();
// True once the bank (frequencies, table lengths) is known, the sine tables
// perhaps still filling.
bool BankBuilt();

// The oscillators' start phases (the group each slot reads first), the same
// for every engine so that renders repeat exactly. Needs the sine tables'
// lengths (InitTables or StartInitTables).
void SeedPhases(int32_t* ReadGroup);

}  // namespace waves
