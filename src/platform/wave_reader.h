#pragma once
// Reader of RIFF WAVE files: finds the format and data chunks and reads the
// sample bytes of the data chunk in order. It knows nothing of the samples'
// meaning; the importer decodes them.
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

class WaveReader {
 public:
  // WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT and WAVE_FORMAT_EXTENSIBLE.
  static constexpr uint16_t FormatPcm = 1;
  static constexpr uint16_t FormatFloat = 3;
  static constexpr uint16_t FormatExtensible = 0xFFFE;

  WaveReader() = default;
  WaveReader(const WaveReader&) = delete;
  WaveReader& operator=(const WaveReader&) = delete;
  ~WaveReader() { Close(); }

  // Opens a RIFF file of form "WAVE" holding a "fmt " chunk of at least 16
  // bytes and a "data" chunk, and positions the reads at the start of the
  // data. False (and closed) otherwise; Error() then says why.
  bool Open(const std::string& fileName);
  void Close();
  bool IsOpen() const { return File != nullptr; }

  // The format chunk's fields (WAVEFORMATEX layout).
  uint16_t FormatTag() const { return Tag; }
  uint16_t Channels() const { return NumChannels; }
  uint32_t SamplesPerSec() const { return SampleRate; }
  uint16_t BlockAlign() const { return Align; }
  uint16_t BitsPerSample() const { return Bits; }
  // The format tag the samples are really in: for the extensible format the
  // tag carried by its sub-format GUID (0 when it carries none), else FormatTag().
  uint16_t SampleFormat() const { return SubFormat; }

  // Bytes of the data chunk that the file holds (a chunk whose header claims
  // more than the file contains is cut at the end of the file).
  uint32_t DataSize() const { return DataBytes; }

  // Reads up to n bytes of the data chunk from the current position; returns
  // the number read, which is less than n only at the end of the chunk (or on
  // a read error).
  size_t Read(void* buffer, size_t n);

  // The system's reason when Open failed on the file itself, else a short
  // description of what is wrong with its content.
  const std::string& Error() const { return Why; }
  // True when the system refused to open the file (missing, no permission).
  bool SystemRefused() const { return Refused; }

 private:
  bool Fail(const std::string& why);

  std::FILE* File = nullptr;
  uint16_t Tag = 0;
  uint16_t NumChannels = 0;
  uint32_t SampleRate = 0;
  uint16_t Align = 0;
  uint16_t Bits = 0;
  uint16_t SubFormat = 0;
  uint32_t DataBytes = 0;
  uint32_t DataLeft = 0;
  std::string Why;
  bool Refused = false;
};

}  // namespace platform
