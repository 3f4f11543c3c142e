// Reading a WAV recording into a sample for the analysis: the channels of
// every frame summed into one float, 8, 16, 20, 24 and 32-bit integer and
// 32-bit float samples.
#include "instrument/wave_import.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "platform/wave_reader.h"

namespace instrument {

using waves::MaxSampleFrames;
using waves::MinSampleFrames;

namespace {

const char* const kOpenError = "Error opening wave file.";
const char* const kTooShort = "Not enough samples! A 1.5 second sample is recommended";

// One sample's value by width. 20-bit samples are stored like 24-bit ones.
inline float Sample8(const unsigned char* p) { return static_cast<float>(static_cast<int>(p[0]) - 128); }
inline float Sample16(const unsigned char* p) {
  return static_cast<float>(static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8))));
}
// The 24 bits in the upper three bytes of an int32: the sample times 256.
inline float Sample24(const unsigned char* p) {
  const uint32_t u = (static_cast<uint32_t>(p[2]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
                     (static_cast<uint32_t>(p[0]) << 8);
  return static_cast<float>(static_cast<int32_t>(u));
}
inline uint32_t Raw32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline float SampleInt32(const unsigned char* p) { return static_cast<float>(static_cast<int32_t>(Raw32(p))); }
// A float sample that is NaN or infinite is no sound at all.
inline float SampleFloat32(const unsigned char* p) {
  const uint32_t u = Raw32(p);
  float f;
  std::memcpy(&f, &u, sizeof f);
  return std::isfinite(f) ? f : 0.0f;
}

// Adds the samples of the data chunk, in stored order, channel by channel into
// their frames. Samples the chunk does not hold stay 0.
template <typename Decode>
void DecodeInto(platform::WaveReader& reader, float* dest, uint64_t totalSamples, unsigned channels,
                unsigned bytes, Decode decode) {
  // A multiple of every sample width, so no sample straddles two reads.
  unsigned char chunk[12 * 4096];
  uint64_t done = 0;
  uint32_t frame = 0;
  unsigned channel = 0;
  while (done < totalSamples) {
    const uint64_t wantSamples = std::min<uint64_t>(totalSamples - done, sizeof chunk / bytes);
    const size_t got = reader.Read(chunk, static_cast<size_t>(wantSamples * bytes));
    const size_t samples = got / bytes;
    for (size_t k = 0; k < samples; ++k) {
      float sum = dest[frame] + decode(chunk + k * bytes);
      // Only float samples can add up past the float range; keep the frame finite.
      if (std::isinf(sum)) sum = std::copysign(FLT_MAX, sum);
      dest[frame] = sum;
      if (++channel == channels) {
        channel = 0;
        ++frame;
      }
    }
    done += samples;
    if (got < wantSamples * bytes) break;  // the chunk has run out
  }
}

}  // namespace

platform::TStatus LoadWaveSample(const std::string& FileName, waves::TSampleAnalysis& Analysis) {
  platform::WaveReader reader;
  // Without a block size there is no frame count, without a rate no bin frequency.
  if (!reader.Open(FileName) || reader.BlockAlign() == 0 || reader.SamplesPerSec() == 0) {
    reader.Close();
    // A file the system would not open also gets the system's reason.
    return platform::TStatus::Failure(reader.SystemRefused() ? std::string(kOpenError) + "\n" + reader.Error()
                                                             : kOpenError);
  }
  const float ratio = static_cast<float>(static_cast<double>(reader.SamplesPerSec()) / 48000.0);
  uint32_t frames = reader.DataSize() / reader.BlockAlign();
  if (frames < static_cast<uint32_t>(MinSampleFrames)) {
    reader.Close();
    return platform::TStatus::Failure(kTooShort);
  }
  if (frames > static_cast<uint32_t>(MaxSampleFrames)) frames = MaxSampleFrames;

  // Four zeroed floats follow the last frame.
  std::unique_ptr<float[]> buffer(new (std::nothrow) float[frames + 4]());
  if (!buffer) {
    reader.Close();
    return platform::TStatus::Failure(kOpenError);
  }

  const unsigned channels = reader.Channels();
  const uint64_t total = static_cast<uint64_t>(frames) * channels;
  switch (reader.BitsPerSample()) {
    case 8:
      DecodeInto(reader, buffer.get(), total, channels, 1, Sample8);
      break;
    case 16:
      DecodeInto(reader, buffer.get(), total, channels, 2, Sample16);
      break;
    case 20:
    case 24:
      DecodeInto(reader, buffer.get(), total, channels, 3, Sample24);
      break;
    case 32:
      // 32-bit samples are floats only when the format says so; 32-bit PCM is integer.
      if (reader.SampleFormat() == platform::WaveReader::FormatFloat)
        DecodeInto(reader, buffer.get(), total, channels, 4, SampleFloat32);
      else
        DecodeInto(reader, buffer.get(), total, channels, 4, SampleInt32);
      break;
    default:
      break;  // an unknown width loads as silence
  }
  reader.Close();

  Analysis.TakeSample(std::move(buffer), static_cast<int32_t>(frames), ratio);
  return {};
}

}  // namespace instrument
