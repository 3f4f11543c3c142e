/*
 * Walks the chunk list of a WAVE file until it has both the format and the data chunk, then hands
 * out the data bytes in sequence. Open copies the format fields into members, cuts the data length
 * to what the file holds and leaves the file position on the first data byte; Read goes on from
 * there and counts down what is left. Each failure in Open goes through Fail, so the reader ends
 * up either open and positioned or closed with a reason.
 */
#include "platform/wave_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace platform {
namespace {

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would not fit
// after << 24.
uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The tail shared by every KSDATAFORMAT_SUBTYPE_* GUID that wraps a plain
// format tag: xxxx0000-0000-0010-8000-00AA00389B71, bytes 2..15 as stored.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool ReadAt(std::FILE* f, int64_t pos, void* dst, size_t n) {
  if (!SeekFile(f, pos, SEEK_SET)) return false;
  return std::fread(dst, 1, n, f) == n;
}

}  // namespace

// The reason is already a finished string when Close runs, so an errno changed by fclose cannot
// alter it.
bool WaveReader::Fail(const std::string& why) {
  Close();
  Why = why;
  return false;
}

void WaveReader::Close() {
  if (File) std::fclose(File);
  File = nullptr;
  DataBytes = DataLeft = 0;
}

bool WaveReader::Open(const std::string& fileName) {
  Close();
  Why.clear();
  Refused = false;
  File = OpenFile(fileName, "rb");
  if (!File) {
    const int err = errno;
    Refused = true;
    return Fail(std::strerror(err));
  }
  if (!SeekFile(File, 0, SEEK_END)) return Fail(std::strerror(errno));
  const int64_t fileSize = TellFile(File);
  if (fileSize < 0) return Fail(std::strerror(errno));

  unsigned char head[12];
  if (fileSize < 12 || !ReadAt(File, 0, head, 12)) return Fail("not a RIFF file");
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    return Fail("not a RIFF WAVE file");

  // Walk the chunk list up to the end of the file. The RIFF size is not
  // trusted: writers that stream leave it 0 or too large.
  bool haveFormat = false;
  bool haveData = false;
  int64_t dataStart = 0;
  int64_t pos = 12;
  // A header needs 8 bytes, so a shorter tail is ignored. The two chunks may come in either order.
  while (pos + 8 <= fileSize && !(haveFormat && haveData)) {
    unsigned char ck[8];
    if (!ReadAt(File, pos, ck, 8)) return Fail("unreadable chunk header");
    const uint32_t size = Le32(ck + 4);
    const int64_t body = pos + 8;
    if (!haveFormat && std::memcmp(ck, "fmt ", 4) == 0) {
      if (size < 16) return Fail("format chunk too short");
      // WAVEFORMATEXTENSIBLE is 40 bytes; anything beyond is read past.
      unsigned char fmt[40] = {};
      const size_t want = std::min<uint32_t>(size, sizeof fmt);
      if (!ReadAt(File, body, fmt, want)) return Fail("format chunk cut short");
      Tag = Le16(fmt);
      NumChannels = Le16(fmt + 2);
      SampleRate = Le32(fmt + 4);
      Align = Le16(fmt + 12);
      Bits = Le16(fmt + 14);
      SubFormat = Tag;
      if (Tag == FormatExtensible) {
        // The extension must hold 22 bytes: the GUID starts at offset 24, with the tag in its
        // first two bytes and the fixed tail from 26 to 39.
        const bool full = want >= 40 && Le16(fmt + 16) >= 22;
        SubFormat = full && std::memcmp(fmt + 26, kGuidTail, sizeof kGuidTail) == 0 ? Le16(fmt + 24) : 0;
      }
      haveFormat = true;
    } else if (!haveData && std::memcmp(ck, "data", 4) == 0) {
      dataStart = body;
      // A claimed size of 1000 with 600 bytes left in the file gives 600.
      DataBytes = static_cast<uint32_t>(std::min<int64_t>(size, fileSize - body));
      haveData = true;
    }
    // Chunks are word aligned: an odd-sized chunk is followed by a pad byte.
    pos = body + static_cast<int64_t>(size) + (size & 1);
  }
  if (!haveFormat) return Fail("no format chunk");
  if (!haveData) return Fail("no data chunk");
  // The walk may have gone past the data to find a later format chunk.
  if (!SeekFile(File, dataStart, SEEK_SET)) return Fail(std::strerror(errno));
  DataLeft = DataBytes;
  return true;
}

size_t WaveReader::Read(void* buffer, size_t n) {
  if (!File) return 0;
  const size_t want = std::min<size_t>(n, DataLeft);
  if (want == 0) return 0;
  const size_t got = std::fread(buffer, 1, want, File);
  // After a short read nothing counts as left, so later calls return 0 without touching the file.
  DataLeft = got < want ? 0 : DataLeft - static_cast<uint32_t>(got);
  return got;
}

}  // namespace platform
