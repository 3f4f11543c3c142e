#pragma once
// The instrument file (".hmv"): the spectrum, its main slot, the master gain,
// the six settings positions and the tone-range mode, as little-endian 32-bit
// fields.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "platform/status.h"
#include "settings/settings_store.h"

namespace waves {
class TEngine;
}

namespace instrument {

class TInstrumentModel;

constexpr int32_t FileVersion = 1;
constexpr int32_t FileSlots = 4096;
constexpr int32_t OldFileSlots = 8192;  // an older layout: two stored slots per slot
constexpr std::size_t HeaderBytes = 96;
constexpr std::size_t FileBytes = HeaderBytes + 4 * FileSlots;        // 16480
constexpr std::size_t OldFileBytes = HeaderBytes + 4 * OldFileSlots;  // 32864

// A file read and checked, not yet applied.
struct TInstrumentFile {
  int32_t Version = 0;
  int32_t Slots = 0;           // slot count as stored
  int32_t StoredMainSlot = 0;  // main slot as stored
  bool SetsMainSlot = false;   // false for a slot count other than 4096 or 8192
  int32_t MainSlot = 0;        // what loading gives (halved for 8192 slots)
  float MasterGain = 0.0f;
  int32_t Positions[settings::SettingCount] = {};  // as stored, before clamping
  int32_t ToneRange = 0;                           // as stored; only 1 selects the standard range
  float Spectrum[waves::SlotCount] = {};           // one value per engine slot
};

// Reads and checks the whole file. On refusal the reason ("Import file
// corrupted!", "Newer file version, ...", or the system's "Cannot open file
// ...: ..."); nothing in the program changes either way.
platform::TStatus ReadInstrumentFile(const std::string& FileName, TInstrumentFile& out);
// The same check of a file's bytes held in memory (a plugin host's saved
// state); the same reasons but the system's.
platform::TStatus ParseInstrumentFile(const unsigned char* Bytes, std::size_t Size, TInstrumentFile& out);
// The bytes WriteInstrumentFile writes (FileBytes of them).
std::vector<unsigned char> InstrumentFileBytes(const TInstrumentFile& data);

// Puts a checked file into effect: main slot, master gain, settings (clamped,
// each telling the settings' listeners), tone range, spectrum.
void ApplyInstrument(const TInstrumentFile& file, TInstrumentModel& Instrument, settings::TSettings& Settings);
// Only the settings and the tone range of ApplyInstrument.
void ApplySettings(const TInstrumentFile& file, settings::TSettings& Settings);
void ApplyInstrument(const TInstrumentFile& file, waves::TEngine& Engine, settings::TSettings& Settings);

// ReadInstrumentFile, then ApplyInstrument.
platform::TStatus LoadInstrument(const std::string& FileName, TInstrumentModel& Instrument,
                                 settings::TSettings& Settings);
platform::TStatus LoadInstrument(const std::string& FileName, waves::TEngine& Engine, settings::TSettings& Settings);

// The instrument and the current settings, as a file would hold them.
void CurrentInstrument(const TInstrumentModel& Instrument, const settings::TSettings& Settings, TInstrumentFile& out);
void CurrentInstrument(const waves::TEngine& Engine, const settings::TSettings& Settings, TInstrumentFile& out);

// Writes data in the current layout (version 1, 4096 slots; the tone range
// as stored, repeated in the reserved fields; Slots, Version and
// StoredMainSlot are not consulted). The file is replaced whole or not at
// all: on failure the old file is as it was, no temporary file remains, and
// the reason says why ("Cannot write file ...: the system's reason").
platform::TStatus WriteInstrumentFile(const std::string& FileName, const TInstrumentFile& data);

// WriteInstrumentFile with the current instrument and settings.
platform::TStatus SaveInstrument(const std::string& FileName, const TInstrumentModel& Instrument,
                                 const settings::TSettings& Settings);
platform::TStatus SaveInstrument(const std::string& FileName, const waves::TEngine& Engine,
                                 const settings::TSettings& Settings);

// The engine plays with the player's attack and release times: they are set
// now and follow every change. Returns the settings listener's number, for
// RemoveListener before the engine goes.
int FollowSettings(waves::TEngine& Engine, settings::TSettings& Settings);

}  // namespace instrument
