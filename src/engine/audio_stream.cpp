// The engine's stream of blocks to the sound device. The device's
// notification thread is the sound thread: each finished buffer is refilled
// with the last rendered block and handed back, and the next block is
// rendered right there, so a render never overlaps another and nothing
// waits for a render on another thread.
#include <cstring>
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
  if (FVoiceMode && FRecorder.Recording()) FRecorder.Append(Header.Data, BlockSamples);
  Device.Queue(Header);
  if (FVoiceMode)
    RenderVoiceBlock();
  else
    RenderStaticBlock();
}

bool TEngine::AudioStart(bool VoiceMode) {
  if (FPlaying.load()) return FDevice != nullptr;
  // The first sound needs the sine tables, which may still be filling.
  WaitTables();
  // Whatever was played while the stream was stopped is in place before the
  // first block.
  DrainNotes();
  FVoiceMode = VoiceMode;
  std::shared_ptr<platform::TAudioDevice> device;
  try {
    device = platform::CreateAudioDevice();
  } catch (const std::exception&) {
    device = nullptr;
  }
  if (device && !device->Open(&TEngine::WaveOutProc, this)) device = nullptr;
  if (device) {
    for (platform::TWaveHeader& h : FWaveHeaders) {
      h.Flags.store(0);
      h.BufferLength = BlockSamples * sizeof(int16_t);
      device->Prepare(h);
    }
  }
  std::memset(FWaveBuffers, 0, sizeof FWaveBuffers);
  std::memset(FOutput, 0, sizeof FOutput);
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
  // Reset returns every buffer through the notification thread and comes
  // back once those are delivered: a render in progress there has ended,
  // and no other starts.
  device->Reset();
  for (platform::TWaveHeader& h : FWaveHeaders) device->Unprepare(h);
  device->Close();
}

}  // namespace waves
