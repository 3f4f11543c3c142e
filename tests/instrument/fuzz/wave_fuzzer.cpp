// libFuzzer harness of the WAV reader and the sample import built on it.
// Whatever the bytes: the reader delivers exactly the data chunk it reports,
// never more than the file holds; the import either loads a sound sample
// without a word, or refuses with one of its messages and keeps the old one.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/analysis.h"
#include "fuzz_input.h"
#include "instrument/wave_import.h"
#include "platform/wave_reader.h"

namespace {

const char* const kOpenError = "Error opening wave file.";
const char* const kTooShort = "Not enough samples! A 1.5 second sample is recommended";

bool IsImportMessage(const std::string& m) {
  // A file the system refuses adds the system's reason on a second line.
  return m == kTooShort || m.rfind(kOpenError, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzzinput::InputFile input(".wav");
  static waves::TSampleAnalysis analysis;
  const std::string& path = input.Write(data, size);

  {
    platform::WaveReader reader;
    if (reader.Open(path)) {
      FUZZ_REQUIRE(reader.DataSize() <= size);
      unsigned char buf[8192];
      uint64_t total = 0;
      for (size_t n; (n = reader.Read(buf, sizeof buf)) > 0;) total += n;
      FUZZ_REQUIRE(total == reader.DataSize());
      FUZZ_REQUIRE(reader.Read(buf, 1) == 0);
    }
  }

  const float* before = analysis.Sample();
  const int32_t framesBefore = analysis.SampleFrames();
  const float ratioBefore = analysis.SampleRateRatio();
  if (const platform::TStatus loaded = instrument::LoadWaveSample(path, analysis); loaded) {
    const int32_t frames = analysis.SampleFrames();
    FUZZ_REQUIRE(frames >= waves::MinSampleFrames && frames <= waves::MaxSampleFrames);
    FUZZ_REQUIRE(std::isfinite(analysis.SampleRateRatio()) && analysis.SampleRateRatio() > 0.0f);
    for (int32_t i = 0; i < frames; ++i) FUZZ_REQUIRE(std::isfinite(analysis.Sample()[i]));
    // The zeroed tail the analysis reads past the last frame.
    static const unsigned char zeros[16] = {};
    FUZZ_REQUIRE(std::memcmp(analysis.Sample() + frames, zeros, 16) == 0);
  } else {
    FUZZ_REQUIRE(IsImportMessage(loaded.Reason()));
    FUZZ_REQUIRE(analysis.Sample() == before);
    FUZZ_REQUIRE(analysis.SampleFrames() == framesBefore);
    FUZZ_REQUIRE(analysis.SampleRateRatio() == ratioBefore);
  }
  return 0;
}
