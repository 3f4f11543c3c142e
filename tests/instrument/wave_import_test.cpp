// The RIFF WAVE reader and the sample import, on hand-built files.
#include <cerrno>
#include <cstring>
#include <cfloat>
#include <cmath>
#include <limits>

#include "import_support.h"
#include "platform/wave_reader.h"

using namespace importtest;
using platform::WaveReader;

namespace {

using WaveReaderTest = ImportTest;

// Reads the data in two calls to show that Read counts bytes, need not stop at a frame, and
// continues where the last call ended.
TEST_F(WaveReaderTest, WalksPastOtherChunksPadBytesAndALongFormatChunk) {
  Format f;
  f.tag = 3;
  f.channels = 2;
  f.rate = 44100;
  f.bits = 32;
  f.cbSizeField = true;  // 18-byte format chunk
  const Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  // The LIST body has 5 bytes, and RIFF pads odd chunks to an even length. A reader that skipped
  // only 5 would look for the next chunk header one byte too early.
  Bytes file = Wave(f, data, {{"LIST", {'a', 'b', 'c', 'd', 'e'}}, {"fact", {0, 0, 0, 0}}});
  AddChunk(file, "junk", Bytes(10, 0xEE));  // after the data: never read
  WaveReader r;
  ASSERT_TRUE(r.Open(dir.Write("a.wav", file))) << r.Error();
  EXPECT_EQ(r.FormatTag(), 3);
  EXPECT_EQ(r.SampleFormat(), 3);
  EXPECT_EQ(r.Channels(), 2);
  EXPECT_EQ(r.SamplesPerSec(), 44100u);
  // Two channels of 4 bytes each.
  EXPECT_EQ(r.BlockAlign(), 8);
  EXPECT_EQ(r.BitsPerSample(), 32);
  EXPECT_EQ(r.DataSize(), 16u);
  unsigned char buf[64];
  ASSERT_EQ(r.Read(buf, 5), 5u);
  ASSERT_EQ(r.Read(buf + 5, sizeof buf - 5), 11u);  // stops at the end of the chunk
  EXPECT_EQ(Bytes(buf, buf + 16), data);
  // At the end of the data Read gives 0 and does not run on into the junk chunk.
  EXPECT_EQ(r.Read(buf, sizeof buf), 0u);
}

TEST_F(WaveReaderTest, ExtensibleFormatGivesTheSubFormatsTag) {
  const struct {
    uint16_t subTag;
    bool wellFormed;
    uint16_t expected;
  } cases[] = {{3, true, 3}, {1, true, 1}, {3, false, 0}};
  for (const auto& c : cases) {
    Format f;
    f.extensible = true;
    f.subTag = c.subTag;
    f.bits = 32;
    Bytes file = Wave(f, Bytes(8, 0));
    // The format body starts at byte 20, after the 12-byte RIFF header and the 8-byte chunk
    // header. The sub-format GUID starts 24 bytes into it with the tag, so byte 27 lies in the
    // part that is the same for all wave formats. With that changed the tag means nothing and the
    // sample format is 0.
    if (!c.wellFormed) file[20 + 27] ^= 0xFF;  // a foreign GUID
    WaveReader r;
    ASSERT_TRUE(r.Open(dir.Write("x.wav", file)));
    // The file's own tag stays readable as it is; only SampleFormat looks into the extension.
    EXPECT_EQ(r.FormatTag(), WaveReader::FormatExtensible);
    EXPECT_EQ(r.SampleFormat(), c.expected) << c.subTag << " " << c.wellFormed;
  }
}

TEST_F(WaveReaderTest, DataChunkLongerThanTheFileIsCutAtTheEnd) {
  Bytes file = Wave(Format{}, Bytes(100, 7));
  // With a 16-byte format chunk the data header starts at byte 36, so its size field is at 40.
  Set32(file, 40, 1000000);  // the data chunk's size
  WaveReader r;
  ASSERT_TRUE(r.Open(dir.Write("cut.wav", file)));
  EXPECT_EQ(r.DataSize(), 100u);
  Bytes buf(2000);
  EXPECT_EQ(r.Read(buf.data(), buf.size()), 100u);
}

TEST_F(WaveReaderTest, RefusesWhatIsNotAWaveFileWithFormatAndData) {
  const Bytes good = Wave(Format{}, Bytes(4, 0));
  Bytes shortFormat;
  PutTag(shortFormat, "RIFF");
  Put32(shortFormat, 0);
  PutTag(shortFormat, "WAVE");
  const Bytes format = FormatBody(Format{});
  // The bits per sample are the last two of the 16 bytes, so a body of 14 ends just before them.
  AddChunk(shortFormat, "fmt ", Bytes(format.begin(), format.begin() + 14));
  AddChunk(shortFormat, "data", Bytes(4, 0));
  Bytes noData;
  PutTag(noData, "RIFF");
  Put32(noData, 0);
  PutTag(noData, "WAVE");
  AddChunk(noData, "fmt ", FormatBody(Format{}));
  Bytes noFormat;
  PutTag(noFormat, "RIFF");
  Put32(noFormat, 0);
  PutTag(noFormat, "WAVE");
  AddChunk(noFormat, "data", Bytes(4, 0));
  // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 bytes the chunk promises.
  Bytes formatCut(good.begin(), good.begin() + 30);  // the format chunk runs past the end
  Bytes riffx = good;
  // RIFX marks the big-endian variant of the format, which is not accepted.
  riffx[3] = 'X';
  Bytes avi = good;
  std::memcpy(avi.data() + 8, "AVI ", 4);
  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {{"empty", {}},          {"RIFX", riffx},         {"AVI", avi},
               {"format 14", shortFormat}, {"no data", noData}, {"no format", noFormat},
               {"format cut", formatCut}, {"header only", Bytes(good.begin(), good.begin() + 12)}};
  for (const auto& c : cases) {
    // A new reader for each case, so that an error text left by an earlier one cannot satisfy the
    // check.
    WaveReader r;
    EXPECT_FALSE(r.Open(dir.Write("bad.wav", c.bytes))) << c.name;
    EXPECT_FALSE(r.IsOpen()) << c.name;
    EXPECT_FALSE(r.Error().empty()) << c.name;
  }
  WaveReader r;
  EXPECT_FALSE(r.Open(dir.File("missing.wav")));
  EXPECT_EQ(r.Error(), std::strerror(ENOENT));
}

using SampleImportTest = ImportTest;

// 32768 frames whose first frame(s) hold the given sample bytes and the rest
// silence.
Bytes Frames(const Format& f, const Bytes& head, unsigned char silence = 0) {
  // Sample widths round up to whole bytes: 12 bits take 2, and 20 bits take 3 like 24.
  const int bytes = (f.bits + 7) / 8;
  // 32768 frames is the shortest length the import accepts. The silence byte is a parameter
  // because unsigned 8-bit samples rest at 128.
  Bytes data(static_cast<std::size_t>(32768) * f.channels * bytes, silence);
  std::copy(head.begin(), head.end(), data.begin());
  return Wave(f, data);
}

Bytes F32(std::initializer_list<float> values) {
  Bytes b;
  for (float v : values) PutF(b, v);
  return b;
}

// Channels are added, not averaged, and values keep the scale of their width. 24-bit samples are
// raised to the 32-bit scale, so the largest, 8388607, becomes 8388607 * 256 = 2147483392. A float
// that is not finite counts as 0, so NaN + 1 gives 1, and a sum beyond the float range stops at
// FLT_MAX. 12-bit samples load as silence.
TEST_F(SampleImportTest, DecodesEveryWidthAndSumsTheChannels) {
  auto fmt = [](uint16_t bits, uint16_t channels, uint16_t tag = 1) {
    Format f;
    f.bits = bits;
    f.channels = channels;
    f.tag = tag;
    return f;
  };
  Format extFloat = fmt(32, 1);
  extFloat.extensible = true;
  extFloat.subTag = 3;
  // Copied once the extensible flag is set, so the two formats differ in the sub-format tag alone.
  Format extPcm = extFloat;
  extPcm.subTag = 1;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    Format format;
    Bytes head;
    unsigned char silence;
    std::vector<float> expected;  // the first frames
  } cases[] = {
      {"16-bit stereo", fmt(16, 2), {0xE8, 0x03, 0x38, 0xFF, 0x00, 0x80, 0xFF, 0x7F}, 0, {800, -32768 + 32767}},
      {"8-bit", fmt(8, 1), {128, 255, 0}, 128, {0, 127, -128}},
      {"24-bit", fmt(24, 1), {0x01, 0x00, 0x80, 0xFF, 0xFF, 0x7F}, 0, {-2147483392.0f, 2147483392.0f}},
      {"20-bit", fmt(20, 1), {0x01, 0x00, 0x80, 0x10, 0x00, 0x00}, 0, {-2147483392.0f, 4096}},
      {"32-bit PCM", fmt(32, 1), {0x00, 0x00, 0x00, 0x80, 0x15, 0xCD, 0x5B, 0x07}, 0, {-2147483648.0f, 123456789.0f}},
      {"32-bit float", fmt(32, 2, 3), F32({0.25f, 0.5f, nan, 1.0f, -inf, 2.0f}), 0, {0.75f, 1.0f, 2.0f}},
      {"float sum kept finite", fmt(32, 2, 3), F32({FLT_MAX, FLT_MAX, -FLT_MAX, -FLT_MAX}), 0, {FLT_MAX, -FLT_MAX}},
      {"extensible float", extFloat, F32({-0.5f, inf}), 0, {-0.5f, 0.0f}},
      {"extensible PCM", extPcm, {0x00, 0x00, 0x80, 0x3F}, 0, {1065353216.0f}},
      // 0x3F800000 is 1.0 as a float: a PCM file is not read as floats.
      {"32-bit PCM, not float", fmt(32, 1), {0x00, 0x00, 0x80, 0x3F}, 0, {1065353216.0f}},
      {"12-bit", fmt(12, 1), {0xFF, 0x7F, 0xFF, 0x7F}, 0x55, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages().clear();
    // Loading succeeds without a message for each of these widths, including the one that comes
    // out silent.
    ASSERT_TRUE(LoadWave(dir.Write("s.wav", Frames(c.format, c.head, c.silence))));
    EXPECT_TRUE(Messages().empty());
    ASSERT_EQ(analysis.SampleFrames(), 32768);
    for (std::size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(analysis.Sample()[i], c.expected[i]) << i;
    // The rest is silence, and 16 zero bytes follow the last frame.
    for (int i = static_cast<int>(c.expected.size()); i < 32768 + 4; ++i)
      ASSERT_EQ(analysis.Sample()[i], 0.0f) << i;
  }
}

TEST_F(SampleImportTest, FrameLimits) {
  // Exactly 32768 frames load; the frame index is the sample value.
  ASSERT_TRUE(LoadWave(dir.Write("min.wav", Wave(Format{}, Pcm16(32768, 1, [](int i, int) {
                                                           // The remainder keeps the value within 16 bits; the
                                                           // last frame, 32767, holds 2767.
                                                           return i % 30000;
                                                         })))));
  EXPECT_EQ(analysis.SampleFrames(), 32768);
  EXPECT_EQ(analysis.Sample()[32767], 2767.0f);
  EXPECT_TRUE(Messages().empty());

  // 1,000,000 frames: the first 655360 load, without a message.
  Format f8;
  f8.bits = 8;
  Bytes data(1000000);
  // With a period of 251 neighbouring frames differ. Frame 655359 holds 249 - 128 = 121 and the
  // next would hold 122, so the zero checked after the end cannot come from the file.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i % 251);
  ASSERT_TRUE(LoadWave(dir.Write("long.wav", Wave(f8, data))));
  EXPECT_EQ(analysis.SampleFrames(), 655360);
  EXPECT_EQ(analysis.Sample()[655359], static_cast<float>(655359 % 251 - 128));
  EXPECT_EQ(analysis.Sample()[655360], 0.0f);  // the zero padding, not frame 655360
  EXPECT_TRUE(Messages().empty());

  // 32767 frames are refused, and the loaded sample stays as it was.
  const float* before = analysis.Sample();
  Format f441;
  // The refused file has another rate than the loaded one, so a ratio stored before the length
  // check would show as 0.91875 and not 1.
  f441.rate = 44100;
  EXPECT_FALSE(LoadWave(dir.Write("short.wav", Wave(f441, Pcm16(32767, 1, [](int, int) { return 1; })))));
  EXPECT_EQ(Messages(), std::vector<std::string>{kTooShort});
  // The same pointer means that the buffer was not even replaced.
  EXPECT_EQ(analysis.Sample(), before);
  EXPECT_EQ(analysis.SampleFrames(), 655360);
  EXPECT_EQ(analysis.SampleRateRatio(), 1.0f);
}

TEST_F(SampleImportTest, RateRatioOfTheFile) {
  const struct {
    uint32_t rate;
    // The ratio is the file's rate over 48000. 8000 / 48000 has no exact float, so the expected
    // value is worked out in double and then narrowed.
    float ratio;
  } cases[] = {{48000, 1.0f}, {44100, 0.91875f}, {96000, 2.0f}, {8000, static_cast<float>(8000.0 / 48000.0)}};
  for (const auto& c : cases) {
    Format f;
    f.rate = c.rate;
    ASSERT_TRUE(LoadWave(dir.Write("r.wav", Wave(f, Pcm16(32768, 1, [](int, int) { return 0; })))));
    EXPECT_EQ(analysis.SampleRateRatio(), c.ratio) << c.rate;
  }
}

TEST_F(SampleImportTest, UnreadableFilesAreRefusedAndChangeNothing) {
  auto withFormat = [](auto change) {
    Format f;
    change(f);
    // 40000 frames are above the minimum, so none of these files can be refused for being too
    // short.
    return Wave(f, Pcm16(40000, 1, [](int, int) { return 5; }));
  };
  Bytes noAlign = withFormat([](Format& f) { f.blockAlign = 0; });
  // Bytes 12 and 13 of the format body, which starts at byte 20, are the block align.
  noAlign[20 + 12] = noAlign[20 + 13] = 0;  // the builder computes one for 0
  Bytes noRate = withFormat([](Format& f) { f.rate = 0; });
  Bytes notWave = withFormat([](Format&) {});
  std::memcpy(notWave.data() + 8, "WAVX", 4);
  // Only the file that does not exist adds the system's reason on a second line. The others, the
  // folder included, give the general text alone.
  const std::string missing = std::string(kOpenError) + "\n" + std::strerror(ENOENT);
  const struct {
    const char* name;
    std::string path;
    std::string message;
  } cases[] = {{"block align 0", dir.Write("a.wav", noAlign), kOpenError},
               {"rate 0", dir.Write("b.wav", noRate), kOpenError},
               {"not WAVE", dir.Write("c.wav", notWave), kOpenError},
               {"missing", dir.File("none.wav"), missing},
               {"folder", dir.Path().string(), kOpenError}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Messages().clear();
    // A sample that is already loaded stays.
    const std::vector<float> loaded(40000, 2.0f);
    // The refused files have 40000 frames too, so it is the value 2 and the ratio 0.5 that tell
    // the old sample from a new one.
    analysis.SetSample(loaded.data(), 40000, 0.5f);
    const float* before = analysis.Sample();
    EXPECT_FALSE(LoadWave(c.path));
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_EQ(analysis.Sample(), before);
    EXPECT_EQ(analysis.SampleFrames(), 40000);
    EXPECT_EQ(analysis.SampleRateRatio(), 0.5f);
    EXPECT_EQ(analysis.Sample()[39999], 2.0f);
  }
}

TEST_F(SampleImportTest, SamplesBeyondTheDataChunkAreZero) {
  // A block align of 1 for 16-bit stereo: 40000 "frames" from 40000 bytes,
  // but the samples run out after 10000 real frames.
  Format f;
  f.channels = 2;
  // The frame count is the data size divided by the block align, while decoding goes by the real
  // sample width. 10000 stereo frames are 40000 bytes, so a block align of 1 gives 40000 frames.
  f.blockAlign = 1;
  Bytes file = Wave(f, Pcm16(10000, 2, [](int i, int c) { return c == 0 ? i % 1000 : 1; }));
  ASSERT_TRUE(LoadWave(dir.Write("align.wav", file)));
  EXPECT_EQ(analysis.SampleFrames(), 40000);
  // 9999 % 1000 = 999 from the left channel plus 1 from the right.
  EXPECT_EQ(analysis.Sample()[9999], 1000.0f);
  for (int i = 10000; i < 40000; ++i) ASSERT_EQ(analysis.Sample()[i], 0.0f) << i;

  // A data chunk whose size claims more than the file holds: the frames that are there.
  Bytes cut = Wave(Format{}, Pcm16(35000, 1, [](int, int) { return -3; }));
  // 35000 frames take 70000 bytes. Taken at its word, the size would give 100000 frames.
  Set32(cut, 40, 200000);
  ASSERT_TRUE(LoadWave(dir.Write("cut.wav", cut)));
  EXPECT_EQ(analysis.SampleFrames(), 35000);
  EXPECT_EQ(analysis.Sample()[34999], -3.0f);

  // An odd data size: the half sample at the end is not a sample.
  Format one;
  one.blockAlign = 1;
  Bytes odd = Wave(one, Pcm16(32768, 1, [](int, int) { return 9; }));
  // The data chunk comes last and has an even length, so the extra byte directly follows the
  // samples. The size field then has to be raised to 65537 to include it.
  odd.push_back(0x7F);
  Set32(odd, 40, 65537);
  ASSERT_TRUE(LoadWave(dir.Write("odd.wav", odd)));
  EXPECT_EQ(analysis.SampleFrames(), 65537);
  EXPECT_EQ(analysis.Sample()[32767], 9.0f);
  // Sample 32768 would need two bytes and only one is left, so it reads as 0 and is not made up
  // from half a value.
  EXPECT_EQ(analysis.Sample()[32768], 0.0f);
}

}  // namespace
