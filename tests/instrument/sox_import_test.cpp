// Import and analysis of WAV files written by sox, an independent writer.
#include <cmath>

#include "engine/analysis.h"
#include "import_support.h"
#include "platform/wave_reader.h"
#include "support/bounded_wait.h"

using namespace importtest;

namespace {

using SoxImportTest = ImportTest;

// Writes a 440 Hz sine at half of full scale with sox; false if sox failed.
bool Sox(const std::string& path, const std::string& format, int rate, int channels, const std::string& seconds) {
  const std::string cmd = "sox -D -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " " + format +
                          " '" + path + "' synth " + seconds + " sine 440 vol 0.5 2>&1";
  return testwait::System(cmd, 30.0) == 0;
}

TEST_F(SoxImportTest, FormatsWidthsRatesAndChannels) {
  constexpr double k31 = 2147483648.0;
  const struct {
    const char* name;
    std::string format;
    int rate, channels;
    double fullScale;  // one channel's full scale as the import values it
    uint16_t formatTag;
    bool extraChunk;  // sox writes a "fact" chunk before the data
  } cases[] = {
      {"8-bit mono 48000", "-b 8 -e unsigned-integer", 48000, 1, 128, 1, false},
      {"16-bit stereo 44100", "-b 16 -e signed-integer", 44100, 2, 32768, 1, false},
      {"16-bit mono 96000", "-b 16 -e signed-integer", 96000, 1, 32768, 1, false},
      {"24-bit mono 96000, extensible", "-b 24 -e signed-integer", 96000, 1, k31, 0xFFFE, true},
      {"24-bit stereo 48000, plain", "-b 24 -e signed-integer -t wavpcm", 48000, 2, k31, 1, false},
      {"32-bit float mono 48000", "-b 32 -e floating-point", 48000, 1, 1, 3, true},
      {"32-bit float stereo 44100", "-b 32 -e floating-point", 44100, 2, 1, 3, true},
      {"32-bit integer mono 44100, extensible", "-b 32 -e signed-integer", 44100, 1, k31, 0xFFFE, true},
      {"32-bit integer stereo 48000, plain", "-b 32 -e signed-integer -t wavpcm", 48000, 2, k31, 1, false},
      {"16-bit 4 channels 48000, extensible", "-b 16 -e signed-integer", 48000, 4, 32768, 0xFFFE, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("sox.wav");
    ASSERT_TRUE(Sox(path, c.format, c.rate, c.channels, "1")) << "sox could not write " << c.name;

    platform::WaveReader reader;
    ASSERT_TRUE(reader.Open(path));
    EXPECT_EQ(reader.FormatTag(), c.formatTag);
    const Bytes bytes = ReadAll(path);
    const bool hasFact = std::search(bytes.begin(), bytes.end(), "fact", "fact" + 4) != bytes.end();
    EXPECT_EQ(hasFact, c.extraChunk);
    reader.Close();

    ASSERT_TRUE(LoadWave(path));
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(analysis.SampleFrames(), c.rate);
    EXPECT_EQ(analysis.SampleRateRatio(), static_cast<float>(c.rate / 48000.0));
    // The channels hold the same sine; their sum peaks at channels x half scale.
    double peak = 0;
    for (int i = 0; i < analysis.SampleFrames(); ++i) {
      ASSERT_TRUE(std::isfinite(analysis.Sample()[i])) << i;
      peak = std::max(peak, std::fabs(static_cast<double>(analysis.Sample()[i])));
    }
    EXPECT_NEAR(peak / (c.channels * 0.5 * c.fullScale), 1.0, 0.02);
    EXPECT_LT(std::fabs(analysis.Sample()[0]), 0.01 * c.channels * c.fullScale);  // the sine starts at 0

    // The main slot is the slot of one of the two bins around 440 Hz.
    Analyse();
    const float bin = c.rate / 32768.0f;
    EXPECT_LT(std::fabs(waves::SlotFrequency[mainSlot] - 440.0f), bin)
        << "main slot " << mainSlot << " at " << waves::SlotFrequency[mainSlot];
  }
}

TEST_F(SoxImportTest, FrameLimitsOnSoxFiles) {
  const std::string path = dir.File("len.wav");
  const struct {
    const char* length;
    bool loads;
    int frames;
  } cases[] = {{"32768s", true, 32768}, {"32767s", false, 0}, {"14", true, 655360}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    Messages().clear();
    ASSERT_TRUE(Sox(path, "-b 8 -e unsigned-integer", 48000, 1, c.length));
    analysis.ReleaseSample();
    EXPECT_EQ(LoadWave(path), c.loads);
    if (c.loads) {
      EXPECT_TRUE(Messages().empty());
      EXPECT_EQ(analysis.SampleFrames(), c.frames);
    } else {
      EXPECT_EQ(Messages(), std::vector<std::string>{kTooShort});
    }
  }
}

}  // namespace
