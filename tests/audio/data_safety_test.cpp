// What the player makes survives faults: a full disk, a read-only target, a
// missing folder, a disk that fails to sync, a slow disk, names outside
// ASCII. Recordings are read back with Python's wave module.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <system_error>

#include "audio_fixture.h"
#include "instrument/instrument_file.h"
#include "platform/wave_reader.h"
#include "support/bounded_wait.h"

// The program's fsync: this binary's own comes before the C library's, so a
// job can make the disk fail to sync (EIO) as a failing disk does. Set only
// in a job's child process; otherwise the system's fsync.
static bool FailSync = false;
extern "C" int fsync(int fd) {
  if (FailSync) {
    errno = EIO;
    return -1;
  }
  static const auto systemFsync = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  return systemFsync(fd);
}

namespace {

using audiotest::ReadWav;
using audiotest::TTempDir;
namespace fs = std::filesystem;

std::vector<int16_t> Ramp(int block) {
  std::vector<int16_t> b(1024);
  for (int i = 0; i < 1024; ++i) b[i] = static_cast<int16_t>(block * 1024 + i);
  return b;
}

std::string ReadBytes(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

enum class TJob { Recording, InstrumentSave };
enum class TFault { FullDisk, ReadOnlyTarget, MissingFolder, SyncFails };

struct TOutcome {
  int Code = 0;          // the error the job reported, 0 for none
  std::string Message;  // what the player was told
};

// Runs the job in a child process, so that a file-size limit (a full disk
// that only this job sees) or a failing sync cannot touch the test's own
// output.
TOutcome RunJob(TJob job, const std::string& target, rlim_t sizeLimit, bool failSync) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return {-1, "no pipe"};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    if (sizeLimit != RLIM_INFINITY) {
      rlimit limit{sizeLimit, sizeLimit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    FailSync = failSync;
    TOutcome out;
    if (job == TJob::InstrumentSave) {
      static instrument::TInstrumentFile data;
      data.MainSlot = 1234;
      if (const platform::TStatus written = instrument::WriteInstrumentFile(target, data); !written) {
        out.Code = -1;
        out.Message = written.Reason();
      }
    } else {
      audio::TRecorder recorder;
      if (const platform::TStatus started = recorder.Start(target); !started) {
        out.Code = started.Code().value();
        out.Message = started.Reason();
      } else {
        for (int k = 0; k < 40; ++k) recorder.Append(Ramp(k).data(), 1024);
        std::error_code error;
        for (int i = 0; i < 2000 && !error && recorder.WrittenBytes() < 40 * 2048; ++i) {
          error = recorder.WriteError(&out.Message);
          ::usleep(1000);
        }
        if (error) {
          out.Code = error.value();
          out.Message += ": " + error.message();
        }
        // The failure was handed out: the recording completes quietly.
        if (const platform::TStatus stopped = recorder.Stop(); !stopped) {
          out.Code = stopped.Code().value();
          out.Message = stopped.Reason();
        }
      }
    }
    const std::string report = std::to_string(out.Code) + "\n" + out.Message;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], report.data(), report.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  const auto [status, report] = testwait::Collect(pid, pipeFds[0], 60.0, "the job");
  EXPECT_TRUE(WIFEXITED(status)) << "the job died";
  TOutcome out;
  const std::size_t nl = report.find('\n');
  if (nl == std::string::npos) return {-2, report};
  out.Code = std::stoi(report.substr(0, nl));
  out.Message = report.substr(nl + 1);
  return out;
}

TEST(DataSafetyTest, FaultsLeaveOldFilesAndReadableRecordingsAndSayWhy) {
  const std::string oldContent(16480, 'o');
  struct Case {
    const char* Name;
    TJob Job;
    TFault Fault;
    int Error;  // errno the player is told
  };
  const Case cases[] = {
      {"save, disk full", TJob::InstrumentSave, TFault::FullDisk, EFBIG},
      {"save, read-only target", TJob::InstrumentSave, TFault::ReadOnlyTarget, EACCES},
      {"save, missing folder", TJob::InstrumentSave, TFault::MissingFolder, ENOENT},
      {"save, the disk fails to sync", TJob::InstrumentSave, TFault::SyncFails, EIO},
      {"recording, disk full mid-block", TJob::Recording, TFault::FullDisk, EFBIG},
      {"recording, read-only target", TJob::Recording, TFault::ReadOnlyTarget, EACCES},
      {"recording, missing folder", TJob::Recording, TFault::MissingFolder, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    const std::string folder = dir.File("");
    std::string target = dir.File(c.Job == TJob::Recording ? "take.wav" : "voice.hmv");
    rlim_t limit = RLIM_INFINITY;
    switch (c.Fault) {
      case TFault::FullDisk:
        // A save needs 16480 bytes; the recording gets ten blocks and a bit.
        limit = c.Job == TJob::InstrumentSave ? 1000 : 44 + 10 * 2048 + 1001;
        if (c.Job == TJob::InstrumentSave) std::ofstream(target, std::ios::binary) << oldContent;
        break;
      case TFault::ReadOnlyTarget:
        std::ofstream(target, std::ios::binary) << oldContent;
        fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        break;
      case TFault::MissingFolder:
        target = dir.File("no-such-folder/" + fs::path(target).filename().string());
        break;
      case TFault::SyncFails:
        std::ofstream(target, std::ios::binary) << oldContent;
        break;
    }
    const std::vector<std::string> before = FolderEntries(folder);
    const TOutcome out = RunJob(c.Job, target, limit, c.Fault == TFault::SyncFails);

    EXPECT_NE(out.Code, 0) << out.Message;
    EXPECT_NE(out.Message.find(std::strerror(c.Error)), std::string::npos) << out.Message;
    EXPECT_NE(out.Message.find(target), std::string::npos) << out.Message;
    // No temporary file is left; nothing appears in a folder that is missing.
    EXPECT_EQ(FolderEntries(folder), c.Job == TJob::Recording && c.Fault == TFault::FullDisk
                                         ? std::vector<std::string>{"take.wav"}
                                         : before);
    if (c.Fault == TFault::MissingFolder) {
      EXPECT_FALSE(fs::exists(target));
    } else if (c.Job == TJob::InstrumentSave || c.Fault == TFault::ReadOnlyTarget) {
      EXPECT_EQ(ReadBytes(target), oldContent) << "the old file must stay byte for byte";
    } else {
      // The full disk cut the recording: the header counts only the whole
      // samples that are in the file, and they are the ones appended.
      const auto wav = ReadWav(target);
      ASSERT_TRUE(wav.Read);
      audiotest::ExpectProgramWav(wav);
      EXPECT_EQ(audiotest::FileSize(target), wav.DataSize + 44u);
      EXPECT_EQ(wav.DataSize, 10u * 2048u + 1000u) << "every whole sample that fitted";
      for (std::size_t i = 0; i < wav.Samples.size(); ++i)
        ASSERT_EQ(wav.Samples[i], static_cast<int16_t>(i)) << "sample " << i;
    }
  }
}

// Folders with letters outside ASCII: the recorder, the instrument file and
// the WAV reader all open them.
TEST(DataSafetyTest, NamesOutsideAsciiOpenAndSave) {
  TTempDir dir;
  const std::string folder = dir.File("Łukasz/音楽");
  fs::create_directories(folder);
  const std::string take = folder + "/録音 ą.wav";
  const std::string voice = folder + "/Głos 声.hmv";

  audio::TRecorder recorder;
  EXPECT_TRUE(recorder.Start(take));
  recorder.Append(Ramp(2).data(), 1024);
  EXPECT_TRUE(recorder.Stop());
  EXPECT_EQ(ReadWav(take).Samples, Ramp(2));
  platform::WaveReader reader;
  ASSERT_TRUE(reader.Open(take)) << reader.Error();
  EXPECT_EQ(reader.DataSize(), 2048u);

  instrument::TInstrumentFile data;
  data.MainSlot = 777;
  data.Spectrum[777] = 0.5f;
  ASSERT_TRUE(instrument::WriteInstrumentFile(voice, data));
  instrument::TInstrumentFile back;
  ASSERT_TRUE(instrument::ReadInstrumentFile(voice, back));
  EXPECT_EQ(back.MainSlot, 777);
  EXPECT_EQ(back.Spectrum[777], 0.5f);
  EXPECT_EQ(FolderEntries(folder).size(), 2u);
}

// A recording into a disk slower than the sound (a pipe drained at one
// block per 50 ms) plays as many blocks per second as one into a file: the
// disk write is not on the sound path.
using SlowTargetTest = audiotest::AudioTest;

TEST_F(SlowTargetTest, SlowTargetDoesNotSlowThePlaying) {
  FOptions.Pacing = platform::TVirtualAudioDevice::TPacing::RealTime;
  FOptions.KeepPlayed = false;
  SineInstrument();
  E->NoteOn(1, waves::SlotFrequency[1500], 0.5f);
  TTempDir dir;

  // One stream, two takes one after the other: blocks played, and taken by
  // the recorder, in 1.5 s of each.
  ASSERT_TRUE(S->Start(true));
  auto recordFor = [&](const std::string& target) {
    S->Recording().Start(target);
    const std::size_t before = FDevice->PlayedCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return std::make_pair(FDevice->PlayedCount() - before, S->Recording().Wave().RecordedBytes() / 2048);
  };

  const auto [fastPlayed, fastRecorded] = recordFor(dir.File("fast.wav"));
  S->Recording().Stop();

  const std::string fifo = dir.File("slow.wav");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ::fcntl(reader, F_SETFL, 0);  // blocking reads from here on
  std::atomic<bool> slow{true}, stopped{false};
  std::thread drain([&] {
    char block[2048];
    for (;;) {
      const ssize_t n = ::read(reader, block, sizeof block);
      if (n > 0 && slow.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      // No writer yet, or no more: the end only once the take is stopped.
      if (n == 0 && stopped.load()) break;
      if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto [slowPlayed, slowRecorded] = recordFor(fifo);
  S->Stop();
  slow.store(false);
  S->Recording().Stop();
  stopped.store(true);
  drain.join();
  ::close(reader);

  EXPECT_GT(fastPlayed, 50u);
  EXPECT_NEAR(static_cast<double>(slowPlayed), static_cast<double>(fastPlayed), 3.0);
  EXPECT_NEAR(static_cast<double>(slowRecorded), static_cast<double>(fastRecorded), 3.0);
  EXPECT_EQ(S->Recording().Wave().DroppedBlocks(), 0u) << "the ring holds seconds of sound";
}

}  // namespace
