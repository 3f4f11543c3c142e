#include "instrument/instrument_file.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/messages.h"

namespace instrument {
namespace {

const char* const kCorrupted = "Import file corrupted!";
const char* const kNewer = "Newer file version, please upgrade to latest version!";
constexpr unsigned char kMagic[4] = {'.', 'h', 'm', 'v'};

constexpr settings::TSettingId kSettingOrder[settings::SettingCount] = {
    settings::TrackBarAttackTime,         settings::TrackBarReleaseTime,    settings::TrackBarLowestPlayingNote,
    settings::TrackBarHighestPlayingNote, settings::TrackBarNoiseReduction, settings::TrackBarWebCam};

uint32_t GetU32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
int32_t GetI32(const unsigned char* p) { return static_cast<int32_t>(GetU32(p)); }
float GetF32(const unsigned char* p) {
  const uint32_t u = GetU32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return f;
}

void PutU32(std::vector<unsigned char>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void PutI32(std::vector<unsigned char>& out, int32_t v) { PutU32(out, static_cast<uint32_t>(v)); }
void PutF32(std::vector<unsigned char>& out, float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof u);
  PutU32(out, u);
}

bool Refuse(const char* message) {
  waves::ShowMessage(message);
  return false;
}

bool SystemError(const char* what, const std::string& fileName, int err) {
  waves::ShowMessage(std::string(what) + " \"" + fileName + "\": " + std::strerror(err));
  return false;
}

}  // namespace

bool ReadInstrumentFile(const std::string& FileName, TInstrumentFile& out) {
  std::FILE* f = std::fopen(FileName.c_str(), "rb");
  if (!f) return SystemError("Cannot open file", FileName, errno);
  // Nothing past the longer layout is ever used.
  std::vector<unsigned char> bytes(OldFileBytes);
  const std::size_t size = std::fread(bytes.data(), 1, bytes.size(), f);
  const bool failed = std::ferror(f) != 0;
  const int err = errno;
  std::fclose(f);
  if (failed) return SystemError("Cannot read file", FileName, err);
  const unsigned char* p = bytes.data();

  if (size < 4 || std::memcmp(p, kMagic, 4) != 0) return Refuse(kCorrupted);
  if (size < 8) return Refuse(kCorrupted);
  TInstrumentFile file;
  file.Version = GetI32(p + 4);
  if (file.Version > FileVersion) return Refuse(kNewer);

  // The whole layout has to be there before anything is taken from it.
  if (size < HeaderBytes) return Refuse(kCorrupted);
  file.Slots = GetI32(p + 8);
  const bool current = file.Slots == FileSlots;
  if (size < (current ? FileBytes : OldFileBytes)) return Refuse(kCorrupted);

  file.StoredMainSlot = GetI32(p + 12);
  file.SetsMainSlot = current || file.Slots == OldFileSlots;
  file.MainSlot = current ? file.StoredMainSlot : file.StoredMainSlot >> 1;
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
    if (!std::isfinite(v)) return Refuse(kCorrupted);
    file.Spectrum[s] = v;
  }
  out = file;
  return true;
}

void ApplyInstrument(const TInstrumentFile& file) {
  if (file.SetsMainSlot) waves::MainSlot.store(file.MainSlot);
  waves::MasterGain.store(file.MasterGain);
  for (int i = 0; i < settings::SettingCount; ++i) settings::SetPosition(kSettingOrder[i], file.Positions[i]);
  settings::SetStandardToneRange(file.ToneRange == 1);
  for (int s = 0; s < waves::SlotCount; ++s) waves::SetSpectrum(s, file.Spectrum[s]);
}

bool LoadInstrument(const std::string& FileName) {
  TInstrumentFile file;
  if (!ReadInstrumentFile(FileName, file)) return false;
  ApplyInstrument(file);
  return true;
}

bool SaveInstrument(const std::string& FileName) {
  std::vector<unsigned char> out;
  out.reserve(FileBytes);
  out.insert(out.end(), kMagic, kMagic + 4);
  PutI32(out, FileVersion);
  PutI32(out, FileSlots);
  PutI32(out, waves::MainSlot.load());
  PutF32(out, waves::MasterGain.load());
  for (settings::TSettingId id : kSettingOrder) PutI32(out, settings::Position(id));
  const int32_t tone = settings::StandardToneRange() ? 1 : 0;
  // The tone range, then the twelve reserved fields, which repeat it.
  for (int i = 0; i < 13; ++i) PutI32(out, tone);
  for (int s = 0; s < waves::SlotCount; ++s) PutF32(out, waves::SpectrumValue(s));

  std::FILE* f = std::fopen(FileName.c_str(), "wb");
  if (!f) return SystemError("Cannot create file", FileName, errno);
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (written && !closed) err = errno;
  if (!written || !closed) return SystemError("Cannot write file", FileName, err);
  return true;
}

bool WriteInstrumentFile(const std::string& FileName, const TInstrumentFile& data) {
  std::vector<unsigned char> out;
  out.reserve(FileBytes);
  out.insert(out.end(), kMagic, kMagic + 4);
  PutI32(out, FileVersion);
  PutI32(out, FileSlots);
  PutI32(out, data.MainSlot);
  PutF32(out, data.MasterGain);
  for (int32_t position : data.Positions) PutI32(out, position);
  const int32_t tone = data.ToneRange == 1 ? 1 : 0;
  for (int i = 0; i < 13; ++i) PutI32(out, tone);
  for (float v : data.Spectrum) PutF32(out, v);

  // Written beside the target and renamed over it, so a failed write never
  // leaves half a file where an instrument was.
  const std::string temporary = FileName + ".part";
  std::FILE* f = std::fopen(temporary.c_str(), "wb");
  if (!f) return SystemError("Cannot create file", FileName, errno);
  const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  int err = errno;
  const bool closed = std::fclose(f) == 0;
  if (written && !closed) err = errno;
  if (!written || !closed) {
    std::remove(temporary.c_str());
    return SystemError("Cannot write file", FileName, err);
  }
  if (std::rename(temporary.c_str(), FileName.c_str()) != 0) {
    err = errno;
    std::remove(temporary.c_str());
    return SystemError("Cannot write file", FileName, err);
  }
  return true;
}

}  // namespace instrument
