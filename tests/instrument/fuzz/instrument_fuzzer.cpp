// libFuzzer harness of the instrument-file reader. Whatever the bytes: a file
// is either refused with one of the reader's messages, changing nothing, or
// read whole into values the engine can play, which then apply cleanly.
#include <cmath>
#include <cstdint>
#include <cstring>

#include <memory>

#include "engine/engine.h"
#include "engine/tables.h"
#include "fuzz_input.h"
#include "instrument/instrument_file.h"
#include "settings/settings_store.h"

namespace {

const char* const kCorrupted = "Import file corrupted!";
const char* const kNewer = "Newer file version, please upgrade to latest version!";

int32_t FieldAt(const uint8_t* data, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(data[at + i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzinput::InputFile input(".hmv");
  // One engine and one set of settings for the whole run: the files apply to
  // them as to the program's.
  static std::unique_ptr<waves::TEngine> engine = [] {
    waves::InitTables(waves::SlotCount);
    return std::make_unique<waves::TEngine>();
  }();
  static settings::TSettings settings;
  const std::string& path = input.Write(data, size);

  // Marks that a refused file must leave in place.
  instrument::TInstrumentFile file;
  file.MainSlot = -7;
  file.Spectrum[5] = -3.0f;
  if (const platform::TStatus read = instrument::ReadInstrumentFile(path, file); !read) {
    FUZZ_REQUIRE(read.Reason() == kCorrupted || read.Reason() == kNewer);
    FUZZ_REQUIRE(file.MainSlot == -7 && file.Spectrum[5] == -3.0f);
    return 0;
  }
  // Only a whole file of the right magic and an accepted version is read.
  FUZZ_REQUIRE(size >= instrument::HeaderBytes && std::memcmp(data, ".hmv", 4) == 0);
  FUZZ_REQUIRE(FieldAt(data, 4) <= instrument::FileVersion);
  const bool current = FieldAt(data, 8) == instrument::FileSlots;
  FUZZ_REQUIRE(size >= (current ? instrument::FileBytes : instrument::OldFileBytes));
  FUZZ_REQUIRE(!file.SetsMainSlot || (file.MainSlot >= 0 && file.MainSlot < waves::SlotCount));
  FUZZ_REQUIRE(std::isfinite(file.MasterGain));
  for (int s = 0; s < waves::SlotCount; ++s) FUZZ_REQUIRE(std::isfinite(file.Spectrum[s]));

  engine->SetMainSlot(5);
  instrument::ApplyInstrument(file, *engine, settings);
  FUZZ_REQUIRE(engine->MainSlot() == (file.SetsMainSlot ? file.MainSlot : 5));
  FUZZ_REQUIRE(engine->MasterGain() == file.MasterGain);
  for (int i = 0; i < settings::SettingCount; ++i) {
    const auto id = static_cast<settings::TSettingId>(i);
    FUZZ_REQUIRE(settings.Position(id) >= settings::Range(id).Min);
    FUZZ_REQUIRE(settings.Position(id) <= settings::Range(id).Max);
  }
  FUZZ_REQUIRE(settings.StandardToneRange() == (file.ToneRange == 1));
  for (int s = 0; s < waves::SlotCount; ++s) FUZZ_REQUIRE(engine->SpectrumValue(s) == file.Spectrum[s]);
  return 0;
}
