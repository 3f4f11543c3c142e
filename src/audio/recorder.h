#pragma once
// Recording of what the voice-mode stream plays into a 48 kHz 16-bit mono WAV.
//
// The sound thread only copies samples into a ring allocated up front; a
// writer thread of the recorder drains the ring into the file, in order, and
// brings the header's sizes up to date twice a second, so a recording cut
// short by a crash or a kill reads as what it holds. When the disk cannot
// keep up the ring fills and whole appends are dropped and counted instead of
// holding up the sound.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/status.h"

namespace platform {
class TFileStream;
}

namespace audio {

// The most sample bytes a recording takes: whole blocks while the RIFF size
// (data + 36) still fits its 32-bit field.
constexpr uint32_t MaxRecordedBytes = (0xFFFFFFFFu - 36u) / 2048u * 2048u;

class TRecorder {
 public:
  // About 11 s of sound: a disk may stall that long before a block is lost.
  static constexpr uint32_t DefaultRingBytes = 1u << 20;
  // The most frames one append takes.
  static constexpr int MaxAppendFrames = 1024;

  // Preallocates the ring. RingBytes (a power of two, at least one append)
  // and LimitBytes are there for tests; the program uses the defaults.
  explicit TRecorder(uint32_t RingBytes = DefaultRingBytes, uint64_t LimitBytes = MaxRecordedBytes);
  // Completes a running recording; never throws.
  ~TRecorder();
  TRecorder(const TRecorder&) = delete;
  TRecorder& operator=(const TRecorder&) = delete;

  // User-interface thread. Creates (or empties) the file and writes the
  // header of an empty recording. Does nothing while recording. Fails with
  // the system's reason (and its code) if the file cannot be created or its
  // header written; then nothing is recording.
  platform::TStatus Start(const std::string& FileName);
  // User-interface thread. Writes what the ring still holds, the final sizes,
  // puts the file on the disk and closes it. Fails ("Cannot write file ...:
  // reason") when that fails, and on a write failure that WriteError() has
  // not yet handed out; the recording has ended all the same. Does nothing
  // when idle.
  platform::TStatus Stop();

  // Sound thread: never allocates, locks or makes a system call. Frames: any
  // count from 1 to MaxAppendFrames. Ignored unless recording; dropped (and
  // counted) when the ring has no room for all of it.
  void Append(const int16_t* Samples, int Frames) noexcept;

  // Between Start and Stop, also after a write failure or the size limit
  // ended the taking of samples.
  bool Recording() const { return FOpen.load(std::memory_order_acquire); }
  // Sample bytes the recording holds: taken from the sound thread and not
  // lost to a write failure. The file has them all once the writer has caught
  // up, at the latest after Stop. Kept after Stop until the next Start.
  uint64_t RecordedBytes() const;
  // Sample bytes in the file now, as its header counts them.
  uint64_t WrittenBytes() const { return FWritten.load(std::memory_order_acquire); }
  // Appends dropped because the ring was full (the disk too slow).
  uint64_t DroppedBlocks() const { return FDropped.load(std::memory_order_relaxed); }
  // The recording stopped taking samples at the WAV format's 4 GiB limit;
  // the window then stops it and says so.
  bool LimitReached() const { return FLimitReached.load(std::memory_order_acquire); }
  // The writer could not write the file (disk full, share gone): samples are
  // no longer taken, the file holds what was written before, and the window
  // stops the recording. Hands the failure out once; no value when none.
  std::error_code WriteError(std::string* Text = nullptr);
  // The file being recorded, or the last one.
  std::string FileName() const;

  // User-interface thread: waits until the writer has taken everything
  // appended so far. For the offline renders, which append faster than real
  // time and must not drop.
  void Drain();

 private:
  void StartOrThrow(const std::string& FileName);
  void Writer();
  void WriteSizes();
  void Fail(const std::error_code& Code, const std::string& Text);

  const uint32_t FRingBytes;
  const uint64_t FLimit;
  std::unique_ptr<unsigned char[]> FRing;

  // Head: bytes taken, advanced by the sound thread. Tail: bytes the writer
  // has taken out. Both count from the start of the recording.
  std::atomic<uint64_t> FHead{0};
  std::atomic<uint64_t> FTail{0};
  std::atomic<uint64_t> FWritten{0};
  std::atomic<uint64_t> FDropped{0};
  std::atomic<bool> FOpen{false};
  std::atomic<bool> FTaking{false};     // appends go into the ring
  std::atomic<bool> FAppending{false};  // an append is between its check and its publish
  std::atomic<bool> FFinish{false};     // the writer drains and ends
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FLimitReached{false};

  // The recorder's lock: the file and the failure, between the writer and
  // the user-interface thread.
  mutable std::mutex FLock;
  std::unique_ptr<platform::TFileStream> FStream;
  std::string FFileName;
  std::error_code FError;
  std::string FErrorText;
  bool FErrorHandedOut = false;
  uint64_t FSizesWritten = 0;  // data size the header holds
  std::thread FThread;
};

}  // namespace audio
