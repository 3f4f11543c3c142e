#pragma once
// The oscillator bank: 4096 fixed sine oscillators ("slots") with their
// precomputed tables, the current instrument spectrum, the gains, the note
// table and the FFT twiddle tables. Built once by InitTables.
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
extern int32_t SlotReadGroup[SlotCount];

// All four lanes of an entry hold the same value. The draw tool writes entries
// while a render reads them, so entries are written through SetSpectrum and the
// renders read lane 0 only (SpectrumValue): a reader never sees a torn entry.
extern TFloat4 InstrumentSpectrum[SlotCount];
extern std::atomic<int32_t> MainSlot;
// The output gain (the volume bar's value); one value for all four lanes.
extern std::atomic<float> MasterGain;
// The gain at which the loudest clipped sample since the last reset would
// just have reached full scale. Lowered by the renders, reset by the volume bar.
extern std::atomic<float> ClipGain;
extern TFloat4 ZeroFloat4;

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
// the sine tables. Does nothing while a build runs.
void StartInitTables(int SlotCount);
// Returns once the sine tables are complete (at once if no build runs).
void WaitTables();
// True once every table, the sine tables included, is complete.
bool TablesBuilt();

float SpectrumValue(int slot);             // lane 0, read whole
void SetSpectrum(int slot, float value);   // all four lanes, each written whole
void ClearSpectrum();

// A fresh engine for tests and for the command-line tool: voices free,
// spectrum silent, default gains and main slot, the render state idle and the
// oscillator phases seeded as at start-up. Settings go back to their defaults.
void ResetEngineState();

}  // namespace waves
