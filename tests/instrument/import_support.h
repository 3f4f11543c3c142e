#pragma once
// Shared helpers of the instrument tests: a fresh engine per test, a
// temporary folder, captured messages, and builders of WAV and instrument
// file bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "instrument/instrument_file.h"
#include "instrument/wave_import.h"
#include "platform/status.h"
#include "engine/analysis.h"
#include "engine/tables.h"
#include "settings/settings_store.h"

namespace importtest {

using Bytes = std::vector<unsigned char>;

inline void Put16(Bytes& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}
inline void PutF(Bytes& b, float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  Put32(b, u);
}
inline void PutTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<unsigned char>(tag[i]));
}
inline void Set32(Bytes& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void AddChunk(Bytes& b, const char* tag, const Bytes& body) {
  PutTag(b, tag);
  Put32(b, static_cast<uint32_t>(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() & 1) b.push_back(0);  // pad byte
}

// The format chunk's body: 16 bytes of PCM fields, or 18 with a zero cbSize,
// or the 40-byte extensible form with the given sub-format tag.
struct Format {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  uint16_t blockAlign = 0;  // 0: channels x bytes per sample
  bool extensible = false;
  uint16_t subTag = 1;
  bool cbSizeField = false;  // an 18-byte format chunk
};

inline Bytes FormatBody(const Format& f) {
  Bytes b;
  const uint16_t align = f.blockAlign ? f.blockAlign : static_cast<uint16_t>(f.channels * ((f.bits + 7) / 8));
  Put16(b, f.extensible ? 0xFFFE : f.tag);
  Put16(b, f.channels);
  Put32(b, f.rate);
  Put32(b, f.rate * align);
  Put16(b, align);
  Put16(b, f.bits);
  if (f.extensible) {
    Put16(b, 22);
    Put16(b, f.bits);
    Put32(b, 0);
    const unsigned char guidTail[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    Put16(b, f.subTag);
    b.insert(b.end(), guidTail, guidTail + 14);
  } else if (f.cbSizeField) {
    Put16(b, 0);
  }
  return b;
}

// A RIFF WAVE file: the format chunk, any extra chunks, then the data chunk.
inline Bytes Wave(const Format& f, const Bytes& data, const std::vector<std::pair<std::string, Bytes>>& extra = {}) {
  Bytes body;
  PutTag(body, "WAVE");
  AddChunk(body, "fmt ", FormatBody(f));
  for (const auto& [tag, content] : extra) AddChunk(body, tag.c_str(), content);
  AddChunk(body, "data", data);
  Bytes file;
  PutTag(file, "RIFF");
  Put32(file, static_cast<uint32_t>(body.size()));
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Data of `frames` frames of 16-bit samples, every channel holding value(frame, channel).
template <typename F>
Bytes Pcm16(int frames, int channels, F value) {
  Bytes b;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) Put16(b, static_cast<uint16_t>(static_cast<int16_t>(value(i, c))));
  return b;
}

class TempDir {
 public:
  TempDir() {
    // Memory-backed when there is one: the fuzzer writes thousands of files.
    std::vector<std::filesystem::path> bases;
    if (const char* env = std::getenv("TMPDIR"); env && *env) bases.emplace_back(env);
    bases.emplace_back("/dev/shm");
    bases.push_back(std::filesystem::temp_directory_path());
    for (const auto& base : bases) {
      std::string tmpl = (base / "harmoven-import-XXXXXX").string();
      if (mkdtemp(tmpl.data())) {
        path_ = tmpl;
        return;
      }
    }
    throw std::runtime_error("no temporary folder");
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Write(const std::string& name, const Bytes& bytes) const {
    const std::string p = File(name);
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every test: tables built once, a fresh engine and settings, and every
// refusal's reason kept in the order the calls gave them.
class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    ResetEngine();
  }
  std::vector<std::string>& Messages() { return messages; }
  // A fresh engine, the settings at their defaults.
  void ResetEngine() {
    Settings.ResetDefaults();
    E = std::make_unique<waves::TEngine>();
  }
  // Analyses the loaded sample at the settings' noise threshold into
  // spectrum and mainSlot.
  void Analyse() { analysis.AnalyseSample(Settings.NoiseThreshold(), spectrum, mainSlot); }

  // The file calls, their reasons kept.
  bool Kept(const platform::TStatus& Status) {
    if (!Status) messages.push_back(Status.Reason());
    return Status.Ok();
  }
  bool LoadWave(const std::string& Path) { return Kept(instrument::LoadWaveSample(Path, analysis)); }
  bool Load(const std::string& Path) { return Kept(instrument::LoadInstrument(Path, *E, Settings)); }
  bool Save(const std::string& Path) { return Kept(instrument::SaveInstrument(Path, *E, Settings)); }
  bool Read(const std::string& Path, instrument::TInstrumentFile& File) {
    return Kept(instrument::ReadInstrumentFile(Path, File));
  }
  bool Write(const std::string& Path, const instrument::TInstrumentFile& File) {
    return Kept(instrument::WriteInstrumentFile(Path, File));
  }

  settings::TSettings Settings;
  std::unique_ptr<waves::TEngine> E;
  std::vector<std::string> messages;
  TempDir dir;
  waves::TSampleAnalysis analysis;
  float spectrum[waves::SlotCount] = {};
  int32_t mainSlot = -1;
};

inline const char* const kOpenError = "Error opening wave file.";
inline const char* const kTooShort = "Not enough samples! A 1.5 second sample is recommended";
inline const char* const kCorrupted = "Import file corrupted!";
inline const char* const kNewer = "Newer file version, please upgrade to latest version!";

}  // namespace importtest
