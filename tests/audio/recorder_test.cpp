// The WAV recorder on its own: files checked with Python's wave module.
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "audio_fixture.h"

namespace {

using audiotest::AudioTest;
using audiotest::FileSize;
using audiotest::ReadWav;
using audiotest::TTempDir;

std::vector<int16_t> Pattern(int block) {
  std::vector<int16_t> b(1024);
  for (int i = 0; i < 1024; ++i) b[i] = static_cast<int16_t>((i * 37 + block * 1009) % 65536 - 32768);
  return b;
}

using RecorderTest = AudioTest;

TEST_F(RecorderTest, RecordingOfNBlocks) {
  for (int n : {0, 1, 3, 40}) {
    SCOPED_TRACE(n);
    TTempDir dir;
    const std::string file = dir.File("n.wav");
    E->Recorder().Start(file);
    EXPECT_TRUE(E->Recorder().Recording());
    std::vector<int16_t> all;
    for (int k = 0; k < n; ++k) {
      const auto b = Pattern(k);
      E->Recorder().Append(b.data(), waves::BlockSamples);
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(E->Recorder().RecordedBytes(), 2048u * n);
    E->Recorder().Stop();
    EXPECT_FALSE(E->Recorder().Recording());

    EXPECT_EQ(FileSize(file), 2048u * n + 44);
    const auto wav = ReadWav(file);
    ASSERT_TRUE(wav.Read);
    EXPECT_EQ(wav.Channels, 1);
    EXPECT_EQ(wav.SampleWidth, 2);
    EXPECT_EQ(wav.Rate, 48000);
    EXPECT_EQ(wav.Frames, 1024 * n);
    EXPECT_EQ(wav.RiffSize, 2048u * n + 36);
    EXPECT_EQ(wav.DataSize, 2048u * n);
    EXPECT_EQ(wav.Samples, all);
  }
}

TEST_F(RecorderTest, ExistingFileIsReplaced) {
  TTempDir dir;
  const std::string file = dir.File("old.wav");
  {
    std::ofstream old(file, std::ios::binary);
    old << std::string(100000, 'x');
  }
  E->Recorder().Start(file);
  E->Recorder().Append(Pattern(0).data(), waves::BlockSamples);
  E->Recorder().Stop();
  EXPECT_EQ(FileSize(file), 2048u + 44);
  EXPECT_EQ(ReadWav(file).Samples, Pattern(0));
}

TEST_F(RecorderTest, FileThatCannotBeCreatedRaisesAndChangesNothing) {
  TTempDir dir;
  const std::string file = dir.File("no-such-folder/x.wav");
  const uint32_t bytes = E->Recorder().RecordedBytes();
  try {
    E->Recorder().Start(file);
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
    EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_FALSE(E->Recorder().Recording());
  E->Recorder().Append(Pattern(0).data(), waves::BlockSamples);  // nothing to append to
  EXPECT_EQ(E->Recorder().RecordedBytes(), bytes);
  E->Recorder().Stop();  // idle: nothing
}

TEST_F(RecorderTest, HeaderThatCannotBeWrittenRaises) {
  if (!audiotest::fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_THROW(E->Recorder().Start("/dev/full"), std::system_error);
  EXPECT_FALSE(E->Recorder().Recording());
}

TEST_F(RecorderTest, SecondStartKeepsTheFirstFileAndStopWhileIdleDoesNothing) {
  TTempDir dir;
  const std::string first = dir.File("first.wav"), second = dir.File("second.wav");
  E->Recorder().Stop();
  E->Recorder().Start(first);
  E->Recorder().Append(Pattern(1).data(), waves::BlockSamples);
  E->Recorder().Start(second);
  E->Recorder().Append(Pattern(2).data(), waves::BlockSamples);
  E->Recorder().Stop();
  E->Recorder().Stop();
  EXPECT_FALSE(audiotest::fs::exists(second));
  const auto wav = ReadWav(first);
  ASSERT_EQ(wav.Frames, 2048);
  EXPECT_EQ(std::vector<int16_t>(wav.Samples.begin() + 1024, wav.Samples.end()), Pattern(2));
}

TEST_F(RecorderTest, AppendStopsBeforeTheRiffSizeOverflows) {
  // RecordedBytes is set as if the recording had run for about 6 hours;
  // the file itself stays small.
  struct Case {
    uint32_t Before;
    bool Appended;
  };
  const Case cases[] = {
      {waves::MaxRecordedBytes - 2048, true},  // the last whole block that fits
      {waves::MaxRecordedBytes, false},
      {0xFFFFFFFFu - 36u - 2048u, true},  // the RIFF size becomes exactly 0xFFFFFFFF
      {0xFFFFFFFFu - 36u - 2047u, false},
      {0xFFFFFFFFu - 36u, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Before);
    TTempDir dir;
    const std::string file = dir.File("big.wav");
    E->Recorder().Start(file);
    E->Recorder().SetRecordedBytes(c.Before);
    E->Recorder().Append(Pattern(0).data(), waves::BlockSamples);
    EXPECT_EQ(E->Recorder().RecordedBytes(), c.Appended ? c.Before + 2048u : c.Before);
    E->Recorder().Stop();
    EXPECT_EQ(FileSize(file), c.Appended ? 2092u : 44u);
  }
  EXPECT_EQ(waves::MaxRecordedBytes % 2048, 0u);
  EXPECT_LE(uint64_t{waves::MaxRecordedBytes} + 36, 0xFFFFFFFFull);
}

// An append on the notification thread and RecordStop on the user-interface
// thread never overlap: every file comes out with sizes that match its data.
TEST_F(RecorderTest, AppendsRacingStartAndStopLeaveConsistentFiles) {
  TTempDir dir;
  std::atomic<bool> quit{false};
  std::thread appender([&] {
    const auto b = Pattern(5);
    while (!quit.load()) E->Recorder().Append(b.data(), waves::BlockSamples);
  });
  std::vector<std::string> files;
  for (int i = 0; i < 25; ++i) {
    files.push_back(dir.File("race" + std::to_string(i) + ".wav"));
    E->Recorder().Start(files.back());
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 5)));
    E->Recorder().Stop();
  }
  quit.store(true);
  appender.join();
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    unsigned char h[44];
    ASSERT_TRUE(in.read(reinterpret_cast<char*>(h), 44)) << file;
    const uint32_t riff = h[4] | h[5] << 8 | h[6] << 16 | uint32_t{h[7]} << 24;
    const uint32_t data = h[40] | h[41] << 8 | h[42] << 16 | uint32_t{h[43]} << 24;
    EXPECT_EQ(riff, data + 36) << file;
    EXPECT_EQ(data % 2048, 0u) << file;
    EXPECT_EQ(FileSize(file), data + 44u) << file;
  }
}

}  // namespace
