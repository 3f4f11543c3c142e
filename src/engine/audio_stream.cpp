#include "engine/audio_stream.h"

#include <cstring>
#include <exception>
#include <memory>

#include "engine/calc_thread.h"
#include "engine/messages.h"
#include "engine/recorder.h"
#include "engine/render.h"
#include "engine/sample_import.h"
#include "engine/tables.h"
#include "platform/thread.h"

namespace waves {

std::atomic<bool> AudioPlaying{false};

namespace {

constexpr int WaveBufferCount = 3;
constexpr uint32_t WaveBufferBytes = BlockSamples * sizeof(int16_t);

// Allocated by EngineInit, freed by EngineDone.
int16_t* WaveBuffers[WaveBufferCount] = {};
platform::TWaveHeader WaveHeaders[WaveBufferCount];

// The open device while the stream runs; nullptr when it could not be opened.
// Used on the user-interface thread only: the handlers get the device with
// each message.
std::shared_ptr<platform::TAudioDevice> Device;
// True during AudioStop's waits, in which pending messages are processed.
bool Stopping = false;
TProcessMessagesHook ProcessMessages = nullptr;

void ProcessPendingMessages() {
  if (ProcessMessages) ProcessMessages();
}

void Completion(platform::TAudioDevice& device, platform::TWaveMessage msg, platform::TWaveHeader* header,
                bool voiceMode) {
  if (msg != platform::TWaveMessage::Done || !header || !AudioPlaying.load()) return;
  for (int i = 0; i < 8 && RenderBusy.load() != 0; ++i) platform::SleepMilliseconds(1);
  // The block goes into the buffer first and is recorded from there: when a
  // late render is still writing OutputBlock, the file gets exactly the mixed
  // samples that the device plays, not a second, different mix.
  CopyOutputBlock(header->Data);
  if (voiceMode && Recording()) RecordAppend(header->Data);
  device.Queue(*header);
  // The claim is a compare-and-swap, which sees the flag's latest value (a
  // fence would add nothing), and it makes the test and the start one step
  // for the note operations: they find the flag taken before the thread runs.
  if (TryClaimRender()) {
    if (!TCalcThread::Create(0, voiceMode ? cmVoiceBlock : cmStaticBlock, 0, 0)) RenderBusy.store(0);
  }
}

}  // namespace

void StaticWaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header) {
  Completion(Device, Msg, Header, false);
}

void VoiceWaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header) {
  Completion(Device, Msg, Header, true);
}

void SetProcessMessagesHook(TProcessMessagesHook Hook) { ProcessMessages = Hook; }

void EngineInit() {
  MainSlot.store(DefaultMainSlot);
  ThreadCount.store(GetThreadCount());
  AudioPlaying.store(false);
  MasterGain.store(DefaultMasterGain);
  ClipGain.store(DefaultMasterGain);
  ClearFloat4s(&ZeroFloat4, 1);
  SampleImportInit();
  for (int i = 0; i < WaveBufferCount; ++i) {
    if (!WaveBuffers[i]) WaveBuffers[i] = new int16_t[BlockSamples]();
    WaveHeaders[i].Data = WaveBuffers[i];
    WaveHeaders[i].BufferLength = WaveBufferBytes;
    WaveHeaders[i].Flags.store(0);
  }
}

void EngineDone() {
  AudioStop();
  try {
    RecordStop();
  } catch (const std::exception& e) {
    ShowMessage(e.what());
  }
  SampleImportDone();
  AudioPlaying.store(false);
  for (int i = 0; i < WaveBufferCount; ++i) {
    delete[] WaveBuffers[i];
    WaveBuffers[i] = nullptr;
    WaveHeaders[i].Data = nullptr;
  }
}

bool AudioStart(bool VoiceMode) {
  if (AudioPlaying.load()) return Device != nullptr;
  if (Stopping || !WaveBuffers[0]) return false;
  RenderBusy.store(0);
  std::shared_ptr<platform::TAudioDevice> device;
  try {
    device = platform::CreateAudioDevice();
  } catch (const std::exception&) {
    device = nullptr;
  }
  if (device && !device->Open(VoiceMode ? VoiceWaveOutProc : StaticWaveOutProc)) device = nullptr;
  if (device) {
    for (platform::TWaveHeader& h : WaveHeaders) {
      h.Flags.store(0);
      h.BufferLength = WaveBufferBytes;
      device->Prepare(h);
    }
  }
  AudioPlaying.store(true);
  for (int i = 0; i < WaveBufferCount; ++i) std::memset(WaveBuffers[i], 0, WaveBufferBytes);
  for (int i = 0; i < BlockSamples; ++i) SetOutputSample(i, 0);
  if (device) {
    for (platform::TWaveHeader& h : WaveHeaders) device->Queue(h);
  }
  Device = device;
  return device != nullptr;
}

void AudioStop() {
  if (!AudioPlaying.load()) return;
  AudioPlaying.store(false);
  Stopping = true;
  ProcessPendingMessages();
  platform::SleepMilliseconds(150);
  ProcessPendingMessages();
  std::shared_ptr<platform::TAudioDevice> device = std::move(Device);
  Device = nullptr;
  if (device) device->Reset();
  platform::SleepMilliseconds(100);
  if (device) {
    for (platform::TWaveHeader& h : WaveHeaders) device->Unprepare(h);
    device->Close();
  }
  Stopping = false;
}

void ResetAudioState() {
  AudioStop();
  try {
    RecordStop();
  } catch (const std::exception&) {
  }
}

}  // namespace waves
