#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_stream.h"
#include "engine/engine.h"
#include "platform/virtual_audio_device.h"
#include "support/bounded_wait.h"

namespace audiotest {

namespace fs = std::filesystem;

// A folder of its own for each test, removed afterwards.
class TTempDir {
 public:
  TTempDir() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("harmoven-audio-") + (info ? info->name() : "x") + "-" +
                       std::to_string(std::random_device{}());
    for (char& c : name)
      if (c == '/') c = '_';
    FPath = fs::temp_directory_path() / name;
    fs::create_directories(FPath);
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

 private:
  fs::path FPath;
};

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// A WAV file as Python's wave module reads it.
struct TWav {
  bool Read = false;
  int Channels = 0, SampleWidth = 0, Rate = 0;
  long Frames = 0;
  uint32_t RiffSize = 0, DataSize = 0;
  std::vector<int16_t> Samples;
};

inline TWav ReadWav(const std::string& path) {
  TWav w;
  const std::string raw = path + ".raw", info = path + ".info";
  const std::string cmd = std::string(PYTHON3) + " " + WAV_DUMP + " " + Quote(path) + " " + Quote(raw) + " > " +
                          Quote(info) + " 2>&1";
  if (testwait::System(cmd, 30.0) != 0) {
    std::ifstream err(info);
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "Python's wave module rejects " << path << ":\n" << text;
    return w;
  }
  std::ifstream in(info);
  in >> w.Channels >> w.SampleWidth >> w.Rate >> w.Frames >> w.RiffSize >> w.DataSize;
  std::ifstream r(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  w.Samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < w.Samples.size(); ++i)
    w.Samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  w.Read = in.good() || in.eof();
  std::filesystem::remove(raw);
  std::filesystem::remove(info);
  return w;
}

inline uintmax_t FileSize(const std::string& path) { return fs::file_size(path); }

inline bool IsSilent(const std::vector<int16_t>& block) {
  for (int16_t s : block)
    if (s != 0) return false;
  return true;
}

// The stream's device, kept by the test: the stream owns a handle that
// forwards to it, so the test can still look at it after a stop.
class TDeviceHandle final : public platform::TAudioDevice {
 public:
  explicit TDeviceHandle(std::shared_ptr<platform::TVirtualAudioDevice> Device) : FDevice(std::move(Device)) {}
  platform::TStatus Open(platform::TPullProc Proc, void* User, unsigned Frames, unsigned Periods) override {
    return FDevice->Open(Proc, User, Frames, Periods);
  }
  void Close() override { FDevice->Close(); }
  uint64_t Underruns() const override { return FDevice->Underruns(); }

 private:
  std::shared_ptr<platform::TVirtualAudioDevice> FDevice;
};

// A fresh engine and a stream whose every start opens a new virtual device
// (stepped unless a test says otherwise): a step pulls one period and returns
// once it has been filled.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
    Fresh();
  }
  // A new engine and stream, for a test that tries each setting in turn.
  void Fresh() {
    S.reset();
    E = std::make_unique<waves::TEngine>();
    S = std::make_unique<audio::TAudioStream>(*E, [this] {
      ++FDevicesMade;
      FDevice = std::make_shared<platform::TVirtualAudioDevice>(FOptions);
      return std::make_unique<TDeviceHandle>(FDevice);
    });
  }
  void TearDown() override {
    S.reset();
    E.reset();
  }

  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) ASSERT_TRUE(FDevice->Step()) << "the device is not open";
  }
  // The ring's thread works on its own: a test waits until the blocks it
  // means to play are made.
  void WaitForBlocks(uint64_t Blocks) {
    ASSERT_TRUE(testwait::WaitFor([&] { return E->RenderedBlocks() >= Blocks; }, 60.0))
        << "waited 60 s for the ring's thread to render " << Blocks << " blocks; it rendered "
        << E->RenderedBlocks();
  }

  // Steps for the ring's mode: each waits until the ring holds the period it
  // will pull, so that a slow machine (or a sanitizer) does not turn a step
  // into an underrun and the notes land where the test put them.
  void StepFed(int n, uint64_t MaxPeriod) {
    for (int i = 0; i < n; ++i) {
      ASSERT_TRUE(testwait::WaitFor(
          [&] {
            return E->RenderedBlocks() * static_cast<uint64_t>(E->BlockFrames()) >=
                   FDevice->PlayedFrames() + MaxPeriod;
          },
          60.0))
          << "waited 60 s for the ring to hold the next period";
      ASSERT_TRUE(FDevice->Step()) << "the device is not open";
    }
  }

  // The sine instrument: one slot at 1.0 on the main slot.
  void SineInstrument() { E->SetSpectrum(waves::DefaultMainSlot, 1.0f); }

  std::unique_ptr<waves::TEngine> E;
  std::unique_ptr<audio::TAudioStream> S;
  platform::TVirtualAudioDevice::TOptions FOptions;
  std::shared_ptr<platform::TVirtualAudioDevice> FDevice;
  int FDevicesMade = 0;
};

}  // namespace audiotest
