/*
 * Turns instrument file bytes into a checked TInstrumentFile and back, and moves such a record to
 * and from the live instrument and the settings. Loading reads, parses and then applies: the
 * parser fills a record of its own and hands it over after the last check, so a refused file
 * changes neither the caller's record nor the instrument. Saving goes the other way: the current
 * state is gathered into a record, laid out as bytes and handed to the platform's atomic write.
 * The engine overloads wrap the engine in a TEngineInstrument and share the model code.
 */
#include "instrument/instrument_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "instrument/instrument_model.h"
#include "platform/file_io.h"

namespace instrument {
namespace {

const char* const kCorrupted = "Import file corrupted!";
const char* const kNewer = "Newer file version, please upgrade to latest version!";
constexpr unsigned char kMagic[4] = {'.', 'h', 'm', 'v'};

// Position i in the file belongs to entry i here, on reading and on writing alike. Reordering the
// entries would put the positions of existing files on the wrong settings.
constexpr settings::TSettingId kSettingOrder[settings::SettingCount] = {
    settings::AttackTime, settings::ReleaseTime,    settings::LowestNote,
    settings::HighestNote, settings::NoiseReduction, settings::WebcamSensitivity};

// Built byte by byte, lowest first, so neither the host's byte order nor the alignment of p
// matters: 00 10 00 00 gives 0x1000, which is 4096. Each byte is widened before its shift, since
// an int shifted by 24 could reach the sign bit.
uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t GetI32(const unsigned char* p) { return static_cast<int32_t>(GetU32(p)); }
float GetF32(const unsigned char* p) {
  const uint32_t u = GetU32(p);
  float f;
  // The bits are copied, not converted; reading them through a cast pointer would break the
  // aliasing rules.
  std::memcpy(&f, &u, sizeof f);
  return f;
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  // The cast keeps the low eight bits of each shift, so 4096 goes out as 00 10 00 00, the order
  // GetU32 reads.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void PutI32(std::vector<unsigned char>& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutF32(std::vector<unsigned char>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  PutU32(out, u);
}

platform::TStatus Refuse(const char* message) { return platform::TStatus::Failure(message); }

platform::TStatus SystemError(const char* what, const std::string& fileName, int err) {
  return platform::TStatus::Failure(std::string(what) + " \"" + fileName + "\": " + std::strerror(err),
                                    std::error_code(err, std::generic_category()));
}

}  // namespace

platform::TStatus ReadInstrumentFile(const std::string& FileName, TInstrumentFile& out) {
  std::FILE* f = platform::OpenFile(FileName, "rb");
  if (!f) return SystemError("Cannot open file", FileName, errno);
  // Nothing past the longer layout is ever used.
  std::vector<unsigned char> bytes(OldFileBytes);
  // A file in the current layout fills only 16480 of the 32864 bytes, so the parser gets the count
  // really read, not the buffer's size.
  const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  // Kept before fclose, which may set errno itself.
  const int err = errno;
  std::fclose(f);
  if (failed) return SystemError("Cannot read file", FileName, err);
  return ParseInstrumentFile(bytes.data(), size, out);
}

platform::TStatus ParseInstrumentFile(const unsigned char* p, std::size_t size, TInstrumentFile& out) {
  // The length is tested first, so memcmp cannot run past a short buffer, and p is not touched
  // when size is 0.
  if (size < 4 || std::memcmp(p, kMagic, 4) != 0) return Refuse(kCorrupted);
  if (size < 8) return Refuse(kCorrupted);
  TInstrumentFile file;
  file.Version = GetI32(p + 4);
  // Judged before the length, so a newer file gets the upgrade message even when it is shorter
  // than this layout.
  if (file.Version > FileVersion) return Refuse(kNewer);

  // The whole layout has to be there before anything is taken from it.
  if (size < HeaderBytes) return Refuse(kCorrupted);
  file.Slots = GetI32(p + 8);
  const bool current = file.Slots == FileSlots;
  // Any count other than 4096 is held to the longer layout, because the loop below then reads two
  // floats for each slot.
  if (size < (current ? FileBytes : OldFileBytes)) return Refuse(kCorrupted);

  file.StoredMainSlot = GetI32(p + 12);
  file.SetsMainSlot = current || file.Slots == OldFileSlots;
  // Old slots 2k and 2k + 1 share slot k, so a stored 6001 becomes 3000, in step with the pairing
  // of the spectrum below.
  file.MainSlot = current ? file.StoredMainSlot : file.StoredMainSlot >> 1;
  // For other slot counts the number is kept but not checked, as ApplyInstrument then leaves the
  // main slot alone.
  if (file.SetsMainSlot && (file.MainSlot < 0 || file.MainSlot >= waves::SlotCount)) return Refuse(kCorrupted);

  file.MasterGain = GetF32(p + 16);
  if (!std::isfinite(file.MasterGain)) return Refuse(kCorrupted);
  for (int i = 0; i < settings::SettingCount; ++i) file.Positions[i] = GetI32(p + 20 + 4 * i);
  file.ToneRange = GetI32(p + 44);
  // Offsets 48..95 are reserved and ignored.

  const unsigned char* spectrum = p + HeaderBytes;
  for (int s = 0; s < waves::SlotCount; ++s) {
    float v;
    if (current) {
      v = GetF32(spectrum + 4 * s);
    } else {
      // The older layout had twice the slots: each pair becomes one slot.
      const float a = GetF32(spectrum + 8 * s);
      const float b = GetF32(spectrum + 8 * s + 4);
      if (!std::isfinite(a) || !std::isfinite(b)) return Refuse(kCorrupted);
      v = a + b;
    }
    // Two finite halves can still add up past the float range, as 3e38 + 3e38 does, so the sum is
    // tested too.
    if (!std::isfinite(v)) return Refuse(kCorrupted);
    file.Spectrum[s] = v;
  }
  out = file;
  return {};
}

void ApplySettings(const TInstrumentFile& file, settings::TSettings& Settings) {
  for (int i = 0; i < settings::SettingCount; ++i) Settings.SetPosition(kSettingOrder[i], file.Positions[i]);
  Settings.SetStandardToneRange(file.ToneRange == 1);
}

// Expects a checked record: slot and values go to the model without another test. FollowSpectrum
// is not called here; a caller whose held notes should glide to the new instrument calls it
// afterwards, as the instrument window does.
void ApplyInstrument(const TInstrumentFile& file, TInstrumentModel& Instrument, settings::TSettings& Settings) {
  if (file.SetsMainSlot) Instrument.SetMainSlot(file.MainSlot);
  Instrument.SetMasterGain(file.MasterGain);
  ApplySettings(file, Settings);
  for (int s = 0; s < waves::SlotCount; ++s) Instrument.SetSpectrum(s, file.Spectrum[s]);
}

void ApplyInstrument(const TInstrumentFile& file, waves::TEngine& Engine, settings::TSettings& Settings) {
  TEngineInstrument instrument(Engine);
  ApplyInstrument(file, instrument, Settings);
}

platform::TStatus LoadInstrument(const std::string& FileName, TInstrumentModel& Instrument,
                                 settings::TSettings& Settings) {
  // The record carries the whole spectrum, some 16 KB, and is kept off the stack.
  auto file = std::make_unique<TInstrumentFile>();
  if (platform::TStatus read = ReadInstrumentFile(FileName, *file); !read) return read;
  ApplyInstrument(*file, Instrument, Settings);
  return {};
}

platform::TStatus LoadInstrument(const std::string& FileName, waves::TEngine& Engine, settings::TSettings& Settings) {
  TEngineInstrument instrument(Engine);
  return LoadInstrument(FileName, instrument, Settings);
}

// The order of the fields must mirror the offsets in ParseInstrumentFile: version at 4, slots at
// 8, main slot at 12, gain at 16, positions from 20, tone range at 44. The header comes to 4 + 4 x
// 4 + 6 x 4 + 13 x 4 = 96 bytes, where the spectrum begins.
std::vector<unsigned char> InstrumentFileBytes(const TInstrumentFile& data) {
  std::vector<unsigned char> out;
  out.reserve(FileBytes);
  out.insert(out.end(), kMagic, kMagic + 4);
  PutI32(out, FileVersion);
  PutI32(out, FileSlots);
  PutI32(out, data.MainSlot);
  PutF32(out, data.MasterGain);
  for (int32_t position : data.Positions) PutI32(out, position);
  // The tone range, then the twelve reserved fields, which repeat it.
  for (int i = 0; i < 13; ++i) PutI32(out, data.ToneRange);
  for (float value : data.Spectrum) PutF32(out, value);
  return out;
}

platform::TStatus WriteInstrumentFile(const std::string& FileName, const TInstrumentFile& data) {
  const std::vector<unsigned char> out = InstrumentFileBytes(data);
  // Written beside the file and renamed over it: a failed save leaves the
  // old instrument as it was.
  if (const std::error_code error = platform::WriteFileAtomically(FileName, out.data(), out.size()))
    return platform::TStatus::Failure("Cannot write file \"" + FileName + "\": " + error.message(), error);
  return {};
}

void CurrentInstrument(const TInstrumentModel& Instrument, const settings::TSettings& Settings, TInstrumentFile& out) {
  out.Version = FileVersion;
  out.Slots = FileSlots;
  // In the current layout nothing is halved, so the stored and the effective main slot are the
  // same.
  out.StoredMainSlot = out.MainSlot = Instrument.MainSlot();
  out.SetsMainSlot = true;
  out.MasterGain = Instrument.MasterGain();
  for (int i = 0; i < settings::SettingCount; ++i) out.Positions[i] = Settings.Position(kSettingOrder[i]);
  out.ToneRange = Settings.StandardToneRange() ? 1 : 0;
  for (int s = 0; s < waves::SlotCount; ++s) out.Spectrum[s] = Instrument.SpectrumValue(s);
}

void CurrentInstrument(const waves::TEngine& Engine, const settings::TSettings& Settings, TInstrumentFile& out) {
  // Read only: the adapter's setters are never called here.
  const TEngineInstrument instrument(const_cast<waves::TEngine&>(Engine));
  CurrentInstrument(instrument, Settings, out);
}

platform::TStatus SaveInstrument(const std::string& FileName, const TInstrumentModel& Instrument,
                                 const settings::TSettings& Settings) {
  auto data = std::make_unique<TInstrumentFile>();
  CurrentInstrument(Instrument, Settings, *data);
  return WriteInstrumentFile(FileName, *data);
}

platform::TStatus SaveInstrument(const std::string& FileName, const waves::TEngine& Engine,
                                 const settings::TSettings& Settings) {
  auto data = std::make_unique<TInstrumentFile>();
  CurrentInstrument(Engine, Settings, *data);
  return WriteInstrumentFile(FileName, *data);
}

int FollowSettings(waves::TEngine& Engine, settings::TSettings& Settings) {
  Engine.SetAttackBlocks(Settings.Position(settings::AttackTime));
  Engine.SetReleaseBlocks(Settings.Position(settings::ReleaseTime));
  // The listener holds references, so both the engine and the settings have to outlive it. The
  // call carries only the setting's id; the new position is read back from Settings.
  return Settings.AddListener([&Engine, &Settings](settings::TSettingId id) {
    if (id == settings::AttackTime) Engine.SetAttackBlocks(Settings.Position(settings::AttackTime));
    if (id == settings::ReleaseTime) Engine.SetReleaseBlocks(Settings.Position(settings::ReleaseTime));
  });
}

}  // namespace instrument
