#include "engine/analysis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "engine/messages.h"
#include "platform/wave_reader.h"

namespace waves {

void TSampleAnalysis::ReleaseSample() {
  FSampleFrames = 0;
  FSample.reset();
}

void TSampleAnalysis::SetSample(const float* Samples, int32_t Frames, float RateRatio) {
  const int32_t frames = std::clamp<int32_t>(Frames, 0, MaxSampleFrames);
  std::unique_ptr<float[]> buffer(new float[frames + 4]());
  std::copy(Samples, Samples + frames, buffer.get());
  FSample = std::move(buffer);
  FSampleFrames = frames;
  FSampleRateRatio = RateRatio;
}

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

bool TSampleAnalysis::LoadWaveSample(const std::string& FileName) {
  platform::WaveReader reader;
  // Without a block size there is no frame count, without a rate no bin frequency.
  if (!reader.Open(FileName) || reader.BlockAlign() == 0 || reader.SamplesPerSec() == 0) {
    reader.Close();
    // A file the system would not open also gets the system's reason.
    ShowMessage(reader.SystemRefused() ? std::string(kOpenError) + "\n" + reader.Error() : kOpenError);
    return false;
  }
  const float ratio = static_cast<float>(static_cast<double>(reader.SamplesPerSec()) / 48000.0);
  uint32_t frames = reader.DataSize() / reader.BlockAlign();
  if (frames < static_cast<uint32_t>(MinSampleFrames)) {
    reader.Close();
    ShowMessage(kTooShort);
    return false;
  }
  if (frames > static_cast<uint32_t>(MaxSampleFrames)) frames = MaxSampleFrames;

  // Four zeroed floats follow the last frame.
  std::unique_ptr<float[]> buffer(new (std::nothrow) float[frames + 4]());
  if (!buffer) {
    reader.Close();
    ShowMessage(kOpenError);
    return false;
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

  FSample = std::move(buffer);
  FSampleFrames = static_cast<int32_t>(frames);
  FSampleRateRatio = ratio;
  return true;
}

}  // namespace waves
