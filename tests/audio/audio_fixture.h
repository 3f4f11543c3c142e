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
#include "support/strict_wav.h"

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

// The strict reader's view of a WAV file (support/strict_wav.h).
using strictwav::ExpectProgramWav;
using strictwav::ReadWav;
using strictwav::TWav;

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
  bool PullsByItself() const override { return FDevice->PullsByItself(); }
  std::string SystemName() const override { return FDevice->SystemName(); }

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
    S = std::make_unique<audio::TAudioStream>(*E, [this](const std::vector<std::string>&) {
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
    for (int i = 0; i < 4000 && E->RenderedBlocks() < Blocks; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GE(E->RenderedBlocks(), Blocks) << "the ring's thread did not render";
  }

  // Steps for the ring's mode: each waits until the ring holds the period it
  // will pull, so that a slow machine (or a sanitizer) does not turn a step
  // into an underrun and the notes land where the test put them.
  void StepFed(int n, uint64_t MaxPeriod) {
    for (int i = 0; i < n; ++i) {
      for (int k = 0; k < 4000 && E->RenderedBlocks() * static_cast<uint64_t>(E->BlockFrames()) <
                                      FDevice->PlayedFrames() + MaxPeriod;
           ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
