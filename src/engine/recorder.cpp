/*
 * Records 16-bit mono samples to a WAV file. Start writes a 44-byte header with an empty data
 * size, Append adds blocks and counts their bytes, and Stop goes back to fill in the sizes.
 * FRecording turns Append on and off, while FBusy guards the stream: Start and Stop wait for it,
 * but Append gives up its block instead.
 */
#include "engine/recorder.h"

#include <bit>
#include <utility>

#include "engine/tables.h"
#include "platform/file_stream.h"
#include "platform/thread.h"

namespace waves {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

namespace {

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// The fifth element is the literal's terminator, which is not written.
void PutTag(unsigned char* p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(tag[i]);
}

class TBusyLock {
 public:
  explicit TBusyLock(std::atomic<bool>& flag) : FFlag(flag) {
    while (FFlag.exchange(true, std::memory_order_acquire)) platform::SleepMilliseconds(1);
  }
  ~TBusyLock() { FFlag.store(false, std::memory_order_release); }

 private:
  std::atomic<bool>& FFlag;
};

}  // namespace

TRecorder::TRecorder() = default;

TRecorder::~TRecorder() {
  // An exception leaving a destructor would end the program.
  try {
    Stop();
  } catch (...) {
  }
}

void TRecorder::Start(const std::string& FileName) {
  if (Recording()) return;
  unsigned char h[44];
  PutTag(h + 0, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 with no data yet.
  PutU32(h + 4, 36);
  PutTag(h + 8, "WAVE");
  PutTag(h + 12, "fmt ");
  PutU32(h + 16, 16);
  PutU16(h + 20, 1);  // PCM
  PutU16(h + 22, 1);  // mono
  PutU32(h + 24, SampleRate);
  PutU32(h + 28, SampleRate * 2);
  PutU16(h + 32, 2);
  PutU16(h + 34, 16);
  PutTag(h + 36, "data");
  PutU32(h + 40, 0);
  std::unique_ptr<platform::TFileStream> stream = platform::TFileStream::Create(FileName);
  stream->WriteAll(h, sizeof h);
  {
    TBusyLock lock(FBusy);
    FStream = std::move(stream);
  }
  FBytes.store(0);
  // Set last, so an Append that sees it finds the stream and the zeroed count in place.
  FRecording.store(true, std::memory_order_release);
}

void TRecorder::Append(const int16_t* Samples, int Frames) noexcept {
  if (!Recording()) return;
  if (FBusy.exchange(true, std::memory_order_acquire)) return;
  const uint32_t bytes = static_cast<uint32_t>(Frames) * 2u;
  // Tested again because Stop may have taken the stream between the first test and the exchange.
  if (Recording() && FStream) {
    const uint32_t have = FBytes.load(std::memory_order_relaxed);
    // The RIFF size (data + 36) must still fit in 32 bits after this block.
    if (have <= 0xFFFFFFFFu - 36u - bytes) {
      // Counts what was really written, so a short write still leaves sizes that match the file.
      const std::size_t written = FStream->Write(Samples, bytes);
      FBytes.store(have + static_cast<uint32_t>(written), std::memory_order_relaxed);
    }
  }
  FBusy.store(false, std::memory_order_release);
}

void TRecorder::Stop() {
  if (!Recording()) return;
  // Cleared before the lock is taken, so later Appends turn back while one already writing is
  // waited for.
  FRecording.store(false);
  std::unique_ptr<platform::TFileStream> stream;
  uint32_t bytes;
  {
    TBusyLock lock(FBusy);
    stream = std::move(FStream);
    bytes = static_cast<uint32_t>(FBytes.load());
  }
  if (!stream) return;
  unsigned char size[4];
  stream->Seek(4);
  // 1000 frames make 2000 data bytes, so 2036 goes at offset 4 and 2000 at offset 40.
  PutU32(size, bytes + 36);
  stream->WriteAll(size, 4);
  stream->Seek(40);
  PutU32(size, bytes);
  stream->WriteAll(size, 4);
  stream->Close();
}

}  // namespace waves
