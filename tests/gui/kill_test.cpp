// harmoven-synth's windows recording, signalled in the middle of a take: a
// SIGTERM ends it through the normal close, which completes the file; after
// a SIGKILL the file still reads as all but the last moments. The files are
// read with Python's wave module; the take beside the WAV with our reader and
// with Python's mido.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "support/bounded_wait.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct TWavInfo {
  bool Read = false;
  long Frames = 0;
  uint32_t DataSize = 0;
  uint32_t RiffSize = 0;
  std::vector<int16_t> Samples;
};

TWavInfo ReadWav(const std::string& path) {
  TWavInfo w;
  const std::string raw = path + ".raw", info = path + ".info";
  const std::string cmd = std::string(PYTHON3) + " " + WAV_DUMP + " '" + path + "' '" + raw + "' > '" + info + "' 2>&1";
  if (testwait::System(cmd, 30.0) != 0) return w;
  std::ifstream in(info);
  int channels, width, rate;
  in >> channels >> width >> rate >> w.Frames >> w.RiffSize >> w.DataSize;
  std::ifstream r(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  w.Samples.resize(bytes.size() / 2);
  std::memcpy(w.Samples.data(), bytes.data(), w.Samples.size() * 2);
  w.Read = channels == 1 && width == 2 && rate == 48000;
  return w;
}

// Starts the driver and waits for its "recording" line; -1 on failure.
pid_t StartRecording(const std::string& file) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string driver = RECORD_DRIVER;
  char* argv[] = {const_cast<char*>(driver.c_str()), const_cast<char*>(file.c_str()), nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string line;
  char c;
  pollfd ready{out[0], POLLIN, 0};
  while (spawned == 0 && ::poll(&ready, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (spawned != 0) return -1;
  if (line != "recording") {
    ADD_FAILURE() << "the driver said '" << line << "'";
    ::kill(pid, SIGKILL);
    testwait::Reap(pid, 10.0, "the driver after SIGKILL");
    return -1;
  }
  return pid;
}

// The data bytes a recording's header counts so far (0 before it has one):
// the recorder writes them in place while it records.
uint32_t CountedBytes(const std::string& File) {
  std::ifstream in(File, std::ios::binary);
  unsigned char h[44] = {};
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return 0;
  return uint32_t(h[40]) | uint32_t(h[41]) << 8 | uint32_t(h[42]) << 16 | uint32_t(h[43]) << 24;
}

TEST(KillTest, SignalledProgramLeavesAPlayableRecording) {
  struct Case {
    int Signal;
    bool Completed;  // the close path ran: the header counts every byte
  };
  const Case cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGKILL, false}};
  // Five seconds recorded, as the header counts it, before the signal.
  constexpr uint32_t FiveSeconds = 5 * 48000 * 2;
  const fs::path dir = fs::temp_directory_path() / ("harmoven-kill-" + std::to_string(::getpid()));
  fs::create_directories(dir / "home");
  // The program keeps its settings and the file dialog its history in a
  // home of their own, not the user's, nor another test's.
  ::setenv("HOME", (dir / "home").c_str(), 1);
  for (const char* xdg : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_DOCUMENTS_DIR"}) ::unsetenv(xdg);
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.Signal));
    const std::string file = (dir / ("take-" + std::to_string(c.Signal) + ".wav")).string();
    const auto spawned = std::chrono::steady_clock::now();
    const pid_t pid = StartRecording(file);
    ASSERT_GT(pid, 0);
    if (!testwait::WaitFor([&] { return CountedBytes(file) >= FiveSeconds; }, 60.0)) {
      ::kill(pid, SIGKILL);
      testwait::Reap(pid, 10.0, "the program after SIGKILL");
      FAIL() << "waited 60 s for the recording's header to count 5 s; it counts " << CountedBytes(file) << " bytes";
    }
    const double before = CountedBytes(file) / 2 / 48000.0;
    ::kill(pid, c.Signal);
    const int status = testwait::Reap(pid, 30.0, "the program after its signal");
    // The program's device plays in real time, catching up after a stall:
    // all it played, the take included, is no longer than the program ran.
    const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - spawned).count();
    ASSERT_NE(status, -1);
    if (c.Completed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status));
    }

    const TWavInfo wav = ReadWav(file);
    ASSERT_TRUE(wav.Read) << "Python's wave module cannot read " << file;
    // Nothing the header counted before the signal is lost.
    const double seconds = wav.Frames / 48000.0;
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, ran);
    EXPECT_EQ(wav.RiffSize, wav.DataSize + 36);
    const auto size = fs::file_size(file);
    if (c.Completed) {
      EXPECT_EQ(size, wav.DataSize + 44u);
    } else {
      EXPECT_GE(size, wav.DataSize + 44u) << "every counted byte is in the file";
    }
    // The held note, not silence, after the stream's first silent buffers.
    int loud = 0;
    for (std::size_t i = 8 * 1024; i < wav.Samples.size(); ++i) loud += wav.Samples[i] > 1000;
    EXPECT_GT(loud, static_cast<int>(wav.Samples.size()) / 10);

    // The take: whole after a clean close, up to its last second or so after
    // a kill, and readable by another program either way.
    const std::string takeFile = file.substr(0, file.size() - 4) + ".mid";
    midi::TMidiFileTake take;
    std::string error;
    ASSERT_TRUE(midi::ReadMidiFile(takeFile, take, error)) << error;
    EXPECT_TRUE(take.Exact);
    ASSERT_FALSE(take.Events.empty()) << "the note glided while recording";
    EXPECT_GE(static_cast<double>(take.Events.back().Frame), wav.Frames - 1.5 * 48000);
    if (c.Completed) {
      EXPECT_EQ(take.EndFrame, static_cast<uint64_t>(wav.Frames));
    }
    const std::string mido = takeFile + ".txt";
    ASSERT_EQ(testwait::System(std::string(PYTHON3) + " " + MIDO_DUMP + " '" + takeFile + "' > '" + mido + "' 2>&1", 30.0), 0);
    std::ifstream dump(mido);
    const std::string text((std::istreambuf_iterator<char>(dump)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nbend "), std::string::npos) << text.substr(0, 2000);

    // Rendered with the instrument it was played with, a whole take is its WAV.
    if (c.Completed) {
      const std::string again = file + ".again.wav";
      ASSERT_EQ(testwait::System(std::string(HARMOVEN_CLI) + " render '" + file + ".hmv' '" + takeFile + "' '" + again +
                                     "' > /dev/null 2>&1",
                                 60.0),
                0);
      const TWavInfo rendered = ReadWav(again);
      ASSERT_EQ(rendered.Samples.size(), wav.Samples.size());
      for (std::size_t i = 0; i < wav.Samples.size(); ++i)
        ASSERT_EQ(rendered.Samples[i], wav.Samples[i]) << "sample " << i;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
