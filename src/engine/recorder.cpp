#include "engine/recorder.h"

#include <bit>
#include <memory>
#include <utility>

#include "engine/tables.h"
#include "platform/file_stream.h"
#include "platform/thread.h"

namespace waves {

static_assert(std::endian::native == std::endian::little, "samples are written as they lie in memory");

std::atomic<bool> Recording{false};
std::atomic<uint32_t> RecordedBytes{0};

namespace {

constexpr uint32_t BlockBytes = BlockSamples * sizeof(int16_t);

std::unique_ptr<platform::TFileStream> RecordStream;

// The short lock between the append (notification thread) and the start and
// stop (user-interface thread). The append only tries it; the other side
// waits, at most for one 2048-byte write.
std::atomic<bool> FileBusy{false};

class TFileLock {
 public:
  TFileLock() {
    while (FileBusy.exchange(true, std::memory_order_acquire)) platform::SleepMilliseconds(1);
  }
  ~TFileLock() { FileBusy.store(false, std::memory_order_release); }
};

void PutU16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void PutTag(unsigned char* p, const char (&tag)[5]) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(tag[i]);
}

}  // namespace

void WriteWavHeader(const std::string& FileName) {
  unsigned char h[44];
  PutTag(h + 0, "RIFF");
  // Until the stop fills in the sizes, the file reads as an empty recording.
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
  std::unique_ptr<platform::TFileStream> previous;
  {
    TFileLock lock;
    previous = std::exchange(RecordStream, std::move(stream));
  }
}

void RecordStart(const std::string& FileName) {
  if (Recording.load()) return;
  WriteWavHeader(FileName);
  RecordedBytes.store(0);
  Recording.store(true);
}

void RecordAppend(const int16_t* Block) {
  if (!Recording.load(std::memory_order_acquire)) return;
  if (FileBusy.exchange(true, std::memory_order_acquire)) return;
  // Checked again under the lock: RecordStop may have ended the recording
  // between the first look and the lock.
  if (Recording.load(std::memory_order_acquire) && RecordStream) {
    const uint32_t have = RecordedBytes.load(std::memory_order_relaxed);
    // The RIFF size (data + 36) must still fit in 32 bits after this block.
    if (have <= 0xFFFFFFFFu - 36u - BlockBytes) {
      const std::size_t written = RecordStream->Write(Block, BlockBytes);
      RecordedBytes.store(have + static_cast<uint32_t>(written), std::memory_order_relaxed);
    }
  }
  FileBusy.store(false, std::memory_order_release);
}

void RecordStop() {
  if (!Recording.load()) return;
  Recording.store(false);
  std::unique_ptr<platform::TFileStream> stream;
  uint32_t bytes;
  {
    // Waits for an append in progress; none starts after this.
    TFileLock lock;
    stream = std::move(RecordStream);
    bytes = RecordedBytes.load();
  }
  if (!stream) return;
  unsigned char size[4];
  stream->Seek(4);
  PutU32(size, bytes + 36);
  stream->WriteAll(size, 4);
  stream->Seek(40);
  PutU32(size, bytes);
  stream->WriteAll(size, 4);
  stream->Close();
}

}  // namespace waves
