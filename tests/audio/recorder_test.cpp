// The WAV recorder on its own: files checked by a strict reader of every
// header field and with Python's wave module.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>
#include <thread>

#include "audio_fixture.h"

namespace {

using audiotest::FileSize;
using audiotest::ReadWav;
using audiotest::TTempDir;
using audio::TRecorder;

std::vector<int16_t> Pattern(int block, int frames = 1024) {
  std::vector<int16_t> b(static_cast<std::size_t>(frames));
  for (int i = 0; i < frames; ++i) b[i] = static_cast<int16_t>((i * 37 + block * 1009) % 65536 - 32768);
  return b;
}

// The block number that Pattern wrote into a 1024-sample block, or -1.
int PatternBlock(const int16_t* samples) {
  for (int k = 0; k < 1000; ++k)
    if (std::equal(samples, samples + 1024, Pattern(k).begin())) return k;
  return -1;
}

struct THeader {
  uint32_t Riff = 0, Data = 0;
};

THeader ReadHeader(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[44] = {};
  in.read(reinterpret_cast<char*>(h), 44);
  auto u32 = [&](int at) { return h[at] | h[at + 1] << 8 | h[at + 2] << 16 | uint32_t{h[at + 3]} << 24; };
  return {u32(4), u32(40)};
}

// Appends of any size up to a block, in order, make one sample stream.
TEST(RecorderTest, AppendsBecomeTheFileInOrder) {
  struct Case {
    const char* Name;
    std::vector<int> Frames;  // one append each
  };
  const Case cases[] = {
      {"nothing", {}},
      {"one block", {1024}},
      {"forty blocks", std::vector<int>(40, 1024)},
      {"low-latency sizes", {256, 256, 17, 1, 1024, 300, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string file = dir.File("n.wav");
    TRecorder recorder;
    EXPECT_TRUE(recorder.Start(file));
    EXPECT_TRUE(recorder.Recording());
    std::vector<int16_t> all;
    for (std::size_t k = 0; k < c.Frames.size(); ++k) {
      const auto b = Pattern(static_cast<int>(k), c.Frames[k]);
      recorder.Append(b.data(), c.Frames[k]);
      all.insert(all.end(), b.begin(), b.end());
    }
    EXPECT_EQ(recorder.RecordedBytes(), 2 * all.size());
    EXPECT_TRUE(recorder.Stop());
    EXPECT_FALSE(recorder.Recording());
    EXPECT_EQ(recorder.DroppedBlocks(), 0u);

    EXPECT_EQ(FileSize(file), 2 * all.size() + 44);
    const auto wav = ReadWav(file);
    ASSERT_TRUE(wav.Read);
    audiotest::ExpectProgramWav(wav);
    EXPECT_EQ(wav.Channels, 1);
    EXPECT_EQ(wav.SampleWidth, 2);
    EXPECT_EQ(wav.Rate, 48000);
    EXPECT_EQ(wav.RiffSize, 2 * all.size() + 36);
    EXPECT_EQ(wav.DataSize, 2 * all.size());
    EXPECT_EQ(wav.Samples, all);
  }
}

TEST(RecorderTest, ExistingFileIsReplaced) {
  TTempDir dir;
  const std::string file = dir.File("old.wav");
  {
    std::ofstream old(file, std::ios::binary);
    old << std::string(100000, 'x');
  }
  TRecorder recorder;
  EXPECT_TRUE(recorder.Start(file));
  recorder.Append(Pattern(0).data(), 1024);
  EXPECT_TRUE(recorder.Stop());
  EXPECT_EQ(FileSize(file), 2048u + 44);
  EXPECT_EQ(ReadWav(file).Samples, Pattern(0));
}

TEST(RecorderTest, SecondStartKeepsTheFirstFileAndStopWhileIdleDoesNothing) {
  TTempDir dir;
  const std::string first = dir.File("first.wav"), second = dir.File("second.wav");
  TRecorder recorder;
  EXPECT_TRUE(recorder.Stop());
  EXPECT_TRUE(recorder.Start(first));
  recorder.Append(Pattern(1).data(), 1024);
  EXPECT_TRUE(recorder.Start(second));
  recorder.Append(Pattern(2).data(), 1024);
  EXPECT_TRUE(recorder.Stop());
  EXPECT_TRUE(recorder.Stop());
  EXPECT_FALSE(audiotest::fs::exists(second));
  const auto wav = ReadWav(first);
  ASSERT_EQ(wav.Frames, 2048);
  EXPECT_EQ(std::vector<int16_t>(wav.Samples.begin() + 1024, wav.Samples.end()), Pattern(2));
}

// The size fields are 32-bit: the recording stops taking samples before the
// RIFF size would overflow, says so, and the file holds every whole append
// that fitted. The limit is lowered here so the files stay small.
TEST(RecorderTest, SizeLimitStopsTakingSamplesAndSaysSo) {
  struct Case {
    uint64_t Limit;
    int Appends;
    uint64_t Kept;
  };
  const Case cases[] = {
      {5 * 2048, 4, 4 * 2048},  // below: nothing happens
      {5 * 2048, 5, 5 * 2048},  // the last whole block that fits
      {5 * 2048, 9, 5 * 2048},
      {5 * 2048 + 1000, 9, 5 * 2048},  // no part of a block
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Limit << " " << c.Appends);
    TTempDir dir;
    const std::string file = dir.File("big.wav");
    TRecorder recorder(TRecorder::DefaultRingBytes, c.Limit);
    EXPECT_TRUE(recorder.Start(file));
    for (int k = 0; k < c.Appends; ++k) recorder.Append(Pattern(k).data(), 1024);
    EXPECT_EQ(recorder.LimitReached(), c.Kept < 2048u * c.Appends);
    EXPECT_TRUE(recorder.Recording()) << "the window stops it";
    EXPECT_EQ(recorder.RecordedBytes(), c.Kept);
    EXPECT_TRUE(recorder.Stop());
    EXPECT_EQ(FileSize(file), c.Kept + 44);
    const auto wav = ReadWav(file);
    audiotest::ExpectProgramWav(wav);
    EXPECT_EQ(wav.DataSize, c.Kept);
  }
  EXPECT_EQ(audio::MaxRecordedBytes % 2048, 0u);
  EXPECT_LE(uint64_t{audio::MaxRecordedBytes} + 36, 0xFFFFFFFFull);
  EXPECT_GT(uint64_t{audio::MaxRecordedBytes} + 36 + 2048, 0xFFFFFFFFull);
}

// A writer that cannot write (a pipe nobody reads, full after 64 KiB) must
// not hold up the appends: the ring fills, later appends are dropped whole
// and counted, and what does arrive is whole blocks in the order played.
TEST(RecorderTest, FullRingDropsWholeAppendsInsteadOfWaiting) {
  TTempDir dir;
  const std::string fifo = dir.File("stalled.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  TRecorder recorder(8 * 2048);
  EXPECT_TRUE(recorder.Start(fifo));
  constexpr int Appends = 200;
  for (int k = 0; k < Appends; ++k) recorder.Append(Pattern(k).data(), 1024);
  EXPECT_GT(recorder.DroppedBlocks(), 0u);

  // Now the disk catches up.
  std::vector<char> got;
  std::atomic<bool> stopped{false};
  std::thread drain([&] {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      else if (n == 0 && stopped.load()) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  EXPECT_TRUE(recorder.Stop());
  stopped.store(true);
  drain.join();
  ::close(reader);

  ASSERT_GE(got.size(), 44u);
  const std::size_t data = got.size() - 44;
  ASSERT_EQ(data % 2048, 0u);
  EXPECT_EQ(data / 2048 + recorder.DroppedBlocks(), static_cast<uint64_t>(Appends));
  EXPECT_EQ(recorder.RecordedBytes(), data);
  int previous = -1;
  for (std::size_t at = 44; at < got.size(); at += 2048) {
    const int k = PatternBlock(reinterpret_cast<const int16_t*>(got.data() + at));
    ASSERT_GT(k, previous) << "a block out of order or cut, at byte " << at;
    previous = k;
  }
}

// Between the periodic updates a recording reads, to any reader, as the
// samples written so far: a killed program leaves a file that plays.
TEST(RecorderTest, HeaderFollowsTheDataWhileRecording) {
  TTempDir dir;
  const std::string file = dir.File("live.wav");
  TRecorder recorder;
  EXPECT_TRUE(recorder.Start(file));
  std::vector<int16_t> all;
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 20; ++k) {
      const auto b = Pattern(round * 20 + k);
      recorder.Append(b.data(), 1024);
      all.insert(all.end(), b.begin(), b.end());
    }
    for (int i = 0; i < 2000 && recorder.WrittenBytes() < 2 * all.size(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One update period and a margin.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const auto wav = ReadWav(file);
    ASSERT_TRUE(wav.Read);
    EXPECT_EQ(wav.RiffSize, wav.DataSize + 36);
    EXPECT_EQ(wav.Samples, all) << "round " << round;
  }
  EXPECT_TRUE(recorder.Stop());
}

// Appends on the sound thread racing Start and Stop on the user-interface
// thread: every file comes out with sizes that match its data.
TEST(RecorderTest, AppendsRacingStartAndStopLeaveConsistentFiles) {
  TTempDir dir;
  TRecorder recorder;
  std::atomic<bool> quit{false};
  std::thread appender([&] {
    const auto b = Pattern(5);
    while (!quit.load()) recorder.Append(b.data(), 1024);
  });
  std::vector<std::string> files;
  for (int i = 0; i < 25; ++i) {
    files.push_back(dir.File("race" + std::to_string(i) + ".wav"));
    EXPECT_TRUE(recorder.Start(files.back()));
    std::this_thread::sleep_for(std::chrono::microseconds(300 * (i % 5)));
    EXPECT_TRUE(recorder.Stop());
  }
  quit.store(true);
  appender.join();
  for (const auto& file : files) {
    const THeader h = ReadHeader(file);
    EXPECT_EQ(h.Riff, h.Data + 36) << file;
    EXPECT_EQ(h.Data % 2048, 0u) << file;
    EXPECT_EQ(FileSize(file), h.Data + 44u) << file;
  }
}

// Where Samples first differs from what Pattern(0), Pattern(1), ... make,
// as far as Samples goes; -1 when nowhere.
long FirstPatternDifference(const std::vector<int16_t>& Samples) {
  for (std::size_t i = 0; i < Samples.size(); ++i) {
    const int block = static_cast<int>(i / 1024);
    const int16_t want = Pattern(block)[i % 1024];
    if (Samples[i] != want) return static_cast<long>(i);
  }
  return -1;
}

// A recording read by another program while it grows, as a player's editor
// or a file manager's preview does: at every look the header holds together
// (every field right, the sizes no more than the file holds), the samples it
// counts are the ones played, in order, and the count only grows. Once
// stopped, the header counts every byte.
TEST(RecorderTest, AGrowingRecordingReadsRightAtEveryLook) {
  TTempDir dir;
  const std::string file = dir.File("growing.wav");
  TRecorder recorder;
  ASSERT_TRUE(recorder.Start(file));
  std::atomic<bool> quit{false};
  std::atomic<int> appended{0};
  // Real time, as the sound thread appends: a block each 21 ms.
  std::thread sound([&] {
    for (int k = 0; !quit.load(); ++k) {
      recorder.Append(Pattern(k).data(), 1024);
      appended.store(k + 1);
      std::this_thread::sleep_for(std::chrono::microseconds(21333));
    }
  });
  std::vector<uint32_t> counts;  // the distinct sizes the header gave, in order
  const bool sawGrowth = testwait::WaitFor(
      [&] {
        const auto wav = ReadWav(file, false);
        if (!wav.Read) return true;  // reported; no use looking again
        audiotest::ExpectProgramWav(wav);
        EXPECT_LE(wav.DataOffset + wav.DataSize, wav.FileSize);
        EXPECT_EQ(FirstPatternDifference(wav.Samples), -1) << "at " << wav.DataSize << " bytes";
        if (counts.empty() || wav.DataSize != counts.back()) {
          EXPECT_TRUE(counts.empty() || wav.DataSize > counts.back()) << wav.DataSize << " after " << counts.back();
          counts.push_back(wav.DataSize);
        }
        return ::testing::Test::HasFailure() ||
               std::count_if(counts.begin(), counts.end(), [](uint32_t n) { return n > 0; }) >= 3;
      },
      120.0);
  quit.store(true);
  sound.join();
  EXPECT_TRUE(sawGrowth) << "the header was not seen to count more sound three times while recording";
  EXPECT_TRUE(recorder.Stop());
  const auto wav = ReadWav(file);
  ASSERT_TRUE(wav.Read);
  audiotest::ExpectProgramWav(wav);
  EXPECT_EQ(wav.DataSize, 2048u * appended.load());
  EXPECT_EQ(FirstPatternDifference(wav.Samples), -1);
}

// The program killed in the middle of a take (a crash, a power cut's last
// moment): the file reads as every sample its header last counted, with a
// header that holds together, and the sound after that count is in the file
// too for a tool that looks further.
TEST(RecorderTest, AKilledRecordingReadsAsItsHeaderCountsIt) {
  TTempDir dir;
  const std::string file = dir.File("killed.wav");
  const pid_t pid = ::fork();
  if (pid == 0) {
    TRecorder recorder;
    if (!recorder.Start(file)) ::_exit(3);
    for (int k = 0; k < 40; ++k) recorder.Append(Pattern(k).data(), 1024);
    // The header has counted the forty blocks once ...
    const bool counted =
        testwait::WaitFor([&] { return ReadHeader(file).Data == 40u * 2048u; }, 60.0);
    // ... and ten more reach the file, counted or not when the kill comes.
    for (int k = 40; k < 50; ++k) recorder.Append(Pattern(k).data(), 1024);
    const bool written = testwait::WaitFor([&] { return recorder.WrittenBytes() == 50u * 2048u; }, 60.0);
    if (!counted || !written) ::_exit(4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  ASSERT_GT(pid, 0);
  const int status = testwait::Reap(pid, 120.0, "the recording child");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child did not get as far as its kill: status " << status;
  const auto wav = ReadWav(file, false);
  ASSERT_TRUE(wav.Read);
  audiotest::ExpectProgramWav(wav);
  EXPECT_TRUE(wav.DataSize == 40u * 2048u || wav.DataSize == 50u * 2048u) << wav.DataSize;
  EXPECT_EQ(wav.FileSize, 44u + 50u * 2048u);
  EXPECT_EQ(FirstPatternDifference(wav.Samples), -1);
}

}  // namespace
