#include "audio/recorder.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/audio_device.h"
#include "platform/file_stream.h"

namespace audio {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

// RIFF header 12, format chunk 24 and data chunk header 8 bytes; the samples start at this offset.
constexpr uint32_t HeaderBytes = 44;
// How often the writer looks into the ring. It cannot be woken: a wake-up
// would be a system call on the sound thread.
constexpr auto WriterPoll = std::chrono::milliseconds(5);
// How often the header's sizes follow the data: a killed recording misses at
// most this much (plus what the ring held) from its count.
constexpr auto SizeUpdate = std::chrono::milliseconds(500);

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutTag(unsigned char* p, const char (&tag)[5]) { std::memcpy(p, tag, 4); }

// The 44-byte header of a 48 kHz 16-bit mono PCM file holding DataBytes of samples.
void FillHeader(unsigned char* h, uint64_t DataBytes) {
  PutTag(h + 0, "RIFF");
  PutU32(h + 4, static_cast<uint32_t>(DataBytes + 36));
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);  // PCM
  PutU16(h + 22, 1);  // mono
  PutU32(h + 24, platform::AudioSampleRate);
  PutU32(h + 28, platform::AudioSampleRate * 2);
  PutU16(h + 32, 2);
  PutU16(h + 34, 16);
  PutTag(h + 36, "data");
  PutU32(h + 40, static_cast<uint32_t>(DataBytes));
}
}  // namespace

// The size is rounded up to a power of two because offsets are found by masking with FRingBytes -
// 1, and it is at least one largest append, which otherwise could never fit.
TRecorder::TRecorder(uint32_t RingBytes, uint64_t LimitBytes)
    : FRingBytes(std::bit_ceil(std::max<uint32_t>(RingBytes, MaxAppendFrames * sizeof(int16_t)))),
      FLimit(std::min<uint64_t>(LimitBytes, MaxRecordedBytes)),
      FRing(new unsigned char[FRingBytes]()) {}

TRecorder::~TRecorder() {
  try {
    Stop();
  } catch (...) {
  }
}

platform::TStatus TRecorder::Start(const std::string& FileName) {
  try {
    StartOrThrow(FileName);
  } catch (const std::system_error& e) {
    return platform::TStatus::Failure(e.what(), e.code());
  }
  return {};
}

void TRecorder::StartOrThrow(const std::string& FileName) {
  if (FOpen.load()) return;
  std::unique_ptr<platform::TFileStream> stream = platform::TFileStream::Create(FileName);
  unsigned char h[HeaderBytes];
  // An empty recording until the writer counts the first samples.
  FillHeader(h, 0);
  stream->WriteAll(h, sizeof h);

  FHead.store(0);
  FTail.store(0);
  FWritten.store(0);
  FDropped.store(0);
  FFinish.store(false);
  FFailed.store(false);
  FLimitReached.store(false);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStream = std::move(stream);
    FFileName = FileName;
    FError.clear();
    FErrorText.clear();
    FErrorHandedOut = false;
    FSizesWritten = 0;
  }
  try {
    FThread = std::thread(&TRecorder::Writer, this);
  } catch (...) {
    std::lock_guard<std::mutex> lock(FLock);
    FStream.reset();
    throw;
  }
  FOpen.store(true);
  FTaking.store(true);
}

void TRecorder::Append(const int16_t* Samples, int Frames) noexcept {
  if (!FTaking.load(std::memory_order_acquire)) return;
  // Announce the append, then look again: Stop clears FTaking first and then
  // waits for FAppending, so one of the two always sees the other.
  FAppending.store(true);
  // A count of zero, below zero or above MaxAppendFrames is ignored without being counted as
  // dropped.
  if (FTaking.load() && Frames > 0 && Frames <= MaxAppendFrames) {
    const uint32_t bytes = static_cast<uint32_t>(Frames) * sizeof(int16_t);
    const uint64_t head = FHead.load(std::memory_order_relaxed);
    // A block that would pass the limit is refused whole and ends the taking; the file stays open
    // until Stop.
    if (head + bytes > FLimit) {
      FLimitReached.store(true, std::memory_order_release);
      FTaking.store(false);
    } else if (head + bytes - FTail.load(std::memory_order_acquire) > FRingBytes) {
      // No room: the whole block is given up and counted, since waiting for the writer would hold
      // up the caller.
      FDropped.fetch_add(1, std::memory_order_relaxed);
    } else {
      const uint32_t at = static_cast<uint32_t>(head & (FRingBytes - 1));
      // With a ring of 65536 bytes, offset 65000 and 1024 bytes to store, 536 go to the end and
      // 488 to the start. Without a wrap the second copy has length zero.
      const uint32_t first = std::min(bytes, FRingBytes - at);
      const unsigned char* from = reinterpret_cast<const unsigned char*>(Samples);
      std::memcpy(FRing.get() + at, from, first);
      std::memcpy(FRing.get(), from + first, bytes - first);
      FHead.store(head + bytes, std::memory_order_release);
    }
  }
  FAppending.store(false, std::memory_order_release);
}

void TRecorder::Writer() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point lastSizes = Clock::now();
  for (;;) {
    // Finish is read before the head: once Stop has asked to finish, the
    // head read next is the last one.
    const bool finish = FFinish.load(std::memory_order_acquire);
    const uint64_t head = FHead.load(std::memory_order_acquire);
    uint64_t tail = FTail.load(std::memory_order_relaxed);
    while (tail < head) {
      const uint32_t at = static_cast<uint32_t>(tail & (FRingBytes - 1));
      // A write stops at the ring's end, so wrapped data takes two turns of the loop.
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(head - tail, FRingBytes - at));
      const std::size_t done = FStream->Write(FRing.get() + at, n);
      // With 1000 bytes written before and 501 from this call, 1500 are kept and the file is cut
      // to 1544 with its header.
      if (done < n) {
        // Only whole samples count; the file is cut back to them.
        const uint64_t kept = (FWritten.load() + done) & ~uint64_t{1};
        std::lock_guard<std::mutex> lock(FLock);
        Fail(FStream->LastError(), "Cannot write file \"" + FFileName + "\"");
        if (FStream->Seekable()) {
          try {
            FStream->Truncate(HeaderBytes + kept);
          } catch (const std::system_error&) {
            // The sizes below still count only whole samples.
          }
        }
        FWritten.store(kept, std::memory_order_release);
        break;
      }
      // Counted before FTail moves, so once Drain sees the tail catch up, FWritten includes those
      // bytes.
      FWritten.store(FWritten.load(std::memory_order_relaxed) + n, std::memory_order_release);
      tail += n;
      FTail.store(tail, std::memory_order_release);
    }
    if (FFailed.load()) {
      WriteSizes();
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now - lastSizes >= SizeUpdate) {
      WriteSizes();
      lastSizes = now;
    }
    if (finish && tail == head) return;
    if (tail == head) std::this_thread::sleep_for(WriterPoll);
  }
}

void TRecorder::WriteSizes() {
  std::lock_guard<std::mutex> lock(FLock);
  const uint64_t data = FWritten.load(std::memory_order_acquire);
  if (!FStream || !FStream->Seekable() || data == FSizesWritten) return;
  unsigned char head[HeaderBytes];
  try {
    // The data is in the file before the header counts it. Both sizes go in
    // one write, so a reader looking meanwhile never sees one without the other.
    FillHeader(head, data);
    FStream->WriteAt(4, head + 4, HeaderBytes - 4);
    FSizesWritten = data;
  } catch (const std::system_error& e) {
    Fail(e.code(), "Cannot write file \"" + FFileName + "\"");
  }
}

// Under the lock.
void TRecorder::Fail(const std::error_code& Code, const std::string& Text) {
  // The first error is kept. A missing code becomes io_error, because a zero code would read as no
  // error.
  if (!FError) {
    FError = Code ? Code : std::make_error_code(std::errc::io_error);
    FErrorText = Text;
  }
  FTaking.store(false);
  FFailed.store(true, std::memory_order_release);
}

platform::TStatus TRecorder::Stop() {
  if (!FOpen.load()) return {};
  FTaking.store(false);
  while (FAppending.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  // Only after the last append has ended, so the writer cannot leave before seeing its samples.
  FFinish.store(true, std::memory_order_release);
  if (FThread.joinable()) FThread.join();
  // Counts what was written since the last periodic update.
  WriteSizes();

  std::error_code code;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // An error already fetched through WriteError is not reported again here.
    if (FError && !FErrorHandedOut) {
      code = FError;
      text = FErrorText;
      FErrorHandedOut = true;
    }
    try {
      if (FStream) {
        FStream->Sync();
        FStream->Close();
      }
    } catch (const std::system_error& e) {
      if (!code) {
        code = e.code();
        text = "Cannot complete file \"" + FFileName + "\"";
      }
    }
    FStream.reset();
  }
  FOpen.store(false);
  if (code) return platform::TStatus::Failure(std::system_error(code, text).what(), code);
  return {};
}

// Counts samples still in the ring while all goes well, but after a failure only those the file
// holds.
uint64_t TRecorder::RecordedBytes() const {
  if (FFailed.load(std::memory_order_acquire)) return FWritten.load(std::memory_order_acquire);
  return FHead.load(std::memory_order_acquire);
}

std::error_code TRecorder::WriteError(std::string* Text) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FError || FErrorHandedOut) return {};
  FErrorHandedOut = true;
  if (Text) *Text = FErrorText;
  return FError;
}

std::string TRecorder::FileName() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFileName;
}

// FHead is read anew each turn, so blocks appended meanwhile are waited for too. A failure ends
// the wait, as the tail then stops moving.
void TRecorder::Drain() {
  while (FOpen.load() && !FFailed.load() && FTail.load(std::memory_order_acquire) < FHead.load())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace audio
