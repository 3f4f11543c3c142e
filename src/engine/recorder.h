#pragma once
// Recording of what the voice-mode stream plays into a 48 kHz 16-bit mono WAV.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {
class TFileStream;
}

namespace waves {

// The most sample bytes a recording takes: whole blocks while the RIFF size
// (data + 36) still fits its 32-bit field.
constexpr uint32_t MaxRecordedBytes = (0xFFFFFFFFu - 36u) / 2048u * 2048u;

class TRecorder {
 public:
  TRecorder();
  ~TRecorder();  // completes a running recording, ignoring failures
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // User-interface thread. Creates (or empties) the file and writes the
  // header. Throws std::system_error with the system's reason if the file
  // cannot be created; the recorder then stays idle.
  void Start(const std::string& FileName);
  // User-interface thread. Completes the file. Throws std::system_error if
  // the sizes cannot be written or the file cannot be closed; the recording
  // has ended all the same.
  void Stop();
  // The sound thread: one played block. Never allocates and never waits:
  // when Stop holds the file, or the file is full, the block is not written
  // and not counted.
  void Append(const int16_t* Samples, int Frames) noexcept;

  bool Recording() const { return FRecording.load(std::memory_order_acquire); }
  uint64_t RecordedBytes() const { return FBytes.load(std::memory_order_relaxed); }
  // For tests: as if the recording had already run this long.
  void SetRecordedBytes(uint32_t Bytes) { FBytes.store(Bytes, std::memory_order_relaxed); }

 private:
  std::unique_ptr<platform::TFileStream> FStream;
  std::atomic<bool> FRecording{false};
  std::atomic<uint32_t> FBytes{0};
  // The short lock between Append and Start/Stop: Append only tries it.
  std::atomic<bool> FBusy{false};
};

}  // namespace waves
