// The engine's stream of blocks to the sound device, in one of two ways.
// - The ring ("standard"): the device's notification thread is the sound
//   thread: each finished buffer is refilled with the last rendered block and
//   handed back, and the next block is rendered right there.
// - The pull model ("low", "lowest"): the device's own audio thread asks for
//   each period and the small blocks are rendered inside that call, so the
//   only buffering between a note and the server is the device's periods.
// Either way a render never overlaps another and nothing waits for a render
// on another thread.
#include <chrono>
#include <cstring>
#include <algorithm>
#include <exception>

#include "engine/engine.h"
#include "engine/messages.h"

namespace waves {

TEngine::~TEngine() {
  AudioStop();
  try {
    FRecorder.Stop();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  }
}

void TEngine::WaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header,
                          void* User) {
  if (Msg != platform::TWaveMessage::Done || !Header || !User) return;
  static_cast<TEngine*>(User)->Completion(Device, *Header);
}

void TEngine::Completion(platform::TAudioDevice& Device, platform::TWaveHeader& Header) noexcept {
  if (!FPlaying.load(std::memory_order_acquire)) return;
  // The block goes into the buffer first and is recorded from there, so the
  // file holds exactly what the device plays.
  CopyOutputBlock(Header.Data);
  if (FVoiceMode && FRecorder.Recording()) FRecorder.Append(Header.Data, FBlockFrames);
  Device.Queue(Header);
  RenderTimed();
}

void TEngine::RenderTimed() noexcept {
  const auto start = std::chrono::steady_clock::now();
  if (FVoiceMode)
    RenderVoiceBlock();
  else
    RenderStaticBlock();
  const auto took = std::chrono::steady_clock::now() - start;
  if (took > std::chrono::nanoseconds(int64_t{1000000000} * FBlockFrames / SampleRate))
    FLate.fetch_add(1, std::memory_order_relaxed);
}

void TEngine::PullProc(int16_t* Out, unsigned Frames, bool Underflow, void* User) noexcept {
  static_cast<TEngine*>(User)->Pull(Out, Frames, Underflow);
}

void TEngine::Pull(int16_t* Out, unsigned Frames, bool Underflow) noexcept {
  if (Underflow) FUnderruns.fetch_add(1, std::memory_order_relaxed);
  if (!FPlaying.load(std::memory_order_acquire)) {
    std::memset(Out, 0, Frames * sizeof(int16_t));
    return;
  }
  // The device's period need not be our block (JACK chooses its own): hand
  // out the rendered block piece by piece, rendering the next when it is used up.
  unsigned done = 0;
  while (done < Frames) {
    if (FPullOffset >= FBlockFrames) {
      RenderTimed();
      FPullOffset = 0;
    }
    const unsigned n = std::min<unsigned>(Frames - done, static_cast<unsigned>(FBlockFrames - FPullOffset));
    std::memcpy(Out + done, FOutput + FPullOffset, n * sizeof(int16_t));
    done += n;
    FPullOffset += static_cast<int32_t>(n);
  }
  if (FVoiceMode && FRecorder.Recording()) FRecorder.Append(Out, static_cast<int>(Frames));
}

bool TEngine::AudioStart(bool VoiceMode) {
  if (FPlaying.load()) return FDevice != nullptr;
  // The first sound needs the sine tables, which may still be filling.
  WaitTables();
  // Whatever was played while the stream was stopped is in place before the
  // first block.
  DrainNotes();
  ApplyLatency();
  FVoiceMode = VoiceMode;
  std::shared_ptr<platform::TAudioDevice> device;
  try {
    device = platform::CreateAudioDevice();
  } catch (const std::exception&) {
    device = nullptr;
  }
  std::memset(FWaveBuffers, 0, sizeof FWaveBuffers);
  std::memset(FOutput, 0, sizeof FOutput);
  FPulling = false;
  FSingleRange = false;
  if (device && FLatency != TLatency::Standard) {
    // Periods of one block each, PullPeriods of them: at "low" the server
    // holds at most 16 ms. With two, our runs lost more periods to a server
    // waking late (docs/latency.md); each render has a whole period to finish.
    FPullOffset = FBlockFrames;  // the first call renders
    FSingleRange = true;
    FPlaying.store(true, std::memory_order_release);
    if (device->OpenPull(&TEngine::PullProc, this, static_cast<unsigned>(FBlockFrames), PullPeriods)) {
      FPulling = true;
      if (!device->Notice().empty()) ShowMessage(device->Notice());
      FDevice = device;
      return true;
    }
    FPlaying.store(false, std::memory_order_release);
    FSingleRange = false;
    // A device without a pull model plays small blocks through the ring.
  }
  if (device && !device->Open(&TEngine::WaveOutProc, this)) device = nullptr;
  if (device) {
    if (!device->Notice().empty()) ShowMessage(device->Notice());
    for (platform::TWaveHeader& h : FWaveHeaders) {
      h.Flags.store(0);
      h.BufferLength = static_cast<uint32_t>(FBlockFrames) * sizeof(int16_t);
      device->Prepare(h);
    }
  }
  FPlaying.store(true, std::memory_order_release);
  if (device) {
    for (platform::TWaveHeader& h : FWaveHeaders) device->Queue(h);
  }
  FDevice = device;
  return device != nullptr;
}

void TEngine::AudioStop() {
  if (!FPlaying.load()) return;
  FPlaying.store(false, std::memory_order_release);
  std::shared_ptr<platform::TAudioDevice> device = std::move(FDevice);
  FDevice = nullptr;
  if (!device) return;
  if (FPulling) {
    // Closing stops the device's thread: no render runs after it.
    device->Close();
    FPulling = false;
    return;
  }
  // Reset returns every buffer through the notification thread and comes
  // back once those are delivered: a render in progress there has ended,
  // and no other starts.
  device->Reset();
  for (platform::TWaveHeader& h : FWaveHeaders) device->Unprepare(h);
  // The ring's device counted its own underruns; keep them past the stop.
  FUnderruns.fetch_add(device->Underruns(), std::memory_order_relaxed);
  device->Close();
}

}  // namespace waves
