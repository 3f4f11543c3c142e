#pragma once
// Writes a take as a Standard MIDI File (midi_file.h) while it is played,
// beside the recorder's WAV and as safely.
//
// The sound thread only copies each applied note operation into a ring
// allocated up front; a writer thread of its own takes them out, encodes
// them and, at least twice a second and at the end, appends the new events
// to the file. The file is written in place, since it grows while
// recording; every step leaves it readable:
//   1. the new events, then a provisional End of Track, go after the
//      track's end (readers go by the track's length and do not see them);
//   2. the track's length field grows to take them in (the old provisional
//      End of Track is now inside the track; readers go on past it);
//   3. the old provisional End of Track becomes padding (one byte).
// So a killed program leaves a file that reads up to its last update, and
// a stopped take ends with note offs and the End of Track at its last frame.
// On a file that cannot seek (a pipe) the length field says 0xFFFFFFFF and
// only the final End of Track is written.
// When the disk cannot keep up the ring fills and operations are dropped
// and counted instead of holding up the sound.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "midi/midi_file.h"
#include "engine/lockfree_queue.h"

namespace platform {
class TFileStream;
}

namespace midi {

class TTakeWriter {
 public:
  // Operations the ring holds: a disk may stall for seconds of ten fingers
  // moving before one is lost.
  static constexpr std::size_t RingEvents = std::size_t{1} << 14;

  TTakeWriter();
  // Completes a running take (at the last frame it holds); never throws.
  ~TTakeWriter();
  TTakeWriter(const TTakeWriter&) = delete;
  TTakeWriter& operator=(const TTakeWriter&) = delete;

  // User-interface thread. Creates (or empties) the file and writes the
  // take's opening (header chunk, tempo, Header, MPE configuration). Does
  // nothing while recording. Throws std::system_error with the system's
  // reason if the file cannot be created or written; then nothing records.
  void Start(const std::string& FileName, const TTakeHeader& Header);
  // The same for a take that begins later, at a frame only the sound thread
  // knows: the file is made now, and the writer writes the opening with
  // Header() (on its own thread) once Begin has been called, or at Stop.
  void Start(const std::string& FileName, std::function<TTakeHeader()> Header);
  // Any thread, never waits: the take has begun; Header() may be called.
  void Begin() noexcept { FBegun.store(true, std::memory_order_release); }
  // User-interface thread. Writes what the ring still holds, note offs for
  // what still sounds and the End of Track at EndFrame (frames from the
  // take's start; an earlier one than the last event's counts as that),
  // puts the file on the disk and closes it. Throws std::system_error on
  // failure and on a write failure WriteError() has not handed out; the take
  // has ended all the same. Does nothing when idle.
  void Stop(uint64_t EndFrame);

  // Sound thread: never allocates, locks or makes a system call. Ignored
  // unless recording; dropped (and counted) when the ring is full.
  void Append(const TTakeEvent& Event) noexcept;

  // Between Start and Stop, also after a write failure.
  bool Recording() const { return FOpen.load(std::memory_order_acquire); }
  // Operations taken from the ring and encoded; kept until the next Start.
  uint64_t Events() const { return FTaken.load(std::memory_order_acquire); }
  uint64_t DroppedEvents() const { return FDropped.load(std::memory_order_relaxed); }
  // The writer could not write the file: operations are no longer taken,
  // the file reads as it was at the last update. Hands the failure out
  // once; no value when none.
  std::error_code WriteError(std::string* Text = nullptr);
  std::string FileName() const;

  // User-interface thread: waits until the writer has taken everything
  // appended so far (offline renders append faster than real time).
  void Drain();

 private:
  void Open(const std::string& FileName);
  void WriteOpening(const TTakeHeader& Header);
  void Run(const std::string& FileName);
  void Writer();
  void Commit(bool Final);
  void Fail(const std::error_code& Code);

  std::unique_ptr<waves::TLockFreeQueue<TTakeEvent, RingEvents>> FRing;
  std::atomic<uint64_t> FPushed{0};
  std::atomic<uint64_t> FTaken{0};
  std::atomic<uint64_t> FDropped{0};
  std::atomic<bool> FOpen{false};
  std::atomic<bool> FTaking{false};     // appends go into the ring
  std::atomic<bool> FAppending{false};  // an append is between its check and its push
  std::atomic<bool> FFinish{false};     // the writer drains, ends the take and returns
  std::atomic<bool> FFailed{false};
  std::atomic<bool> FBegun{false};
  std::function<TTakeHeader()> FHeader;  // the opening still to write; empty once written
  uint64_t FEndFrame = 0;  // set before FFinish

  // The writer thread's, and Start's and Stop's while it does not run.
  TTakeEncoder FEncoder;
  std::unique_ptr<platform::TFileStream> FStream;
  uint64_t FFileEnd = 0;   // bytes in the file
  uint64_t FEndOfTrack = 0;  // where the provisional End of Track lies; 0 for none

  // The failure and the name, between the writer and the user-interface thread.
  mutable std::mutex FLock;
  std::string FFileName;
  std::error_code FError;
  bool FErrorHandedOut = false;
  std::thread FThread;
};

}  // namespace midi
