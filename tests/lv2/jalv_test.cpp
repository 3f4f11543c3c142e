// jalv, a real LV2 host, plays the plugin on a private JACK server at 44.1
// kHz: a note from a JACK MIDI client of the test's own, the plugin's left
// output recorded by jack_rec, and the recording's pitch checked against the
// slot the note plays at 48 kHz. With -s, under an X server of the test's
// own, jalv shows the plugin's editor, whose surface plays the plugin.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jack_server.h"
#include "lv2/uris.h"
#include "support/tone.h"

namespace {

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

// The 16-bit samples of a WAV file's data chunk (empty when there is none).
std::vector<int16_t> WaveSamples(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](std::size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  for (std::size_t at = 12; at + 8 <= b.size(); at += 8 + ((u32(at + 4) + 1) & ~1u))
    if (b.compare(at, 4, "data") == 0) {
      std::vector<int16_t> s(std::min<std::size_t>(u32(at + 4), b.size() - at - 8) / 2);
      std::memcpy(s.data(), b.data() + at + 8, s.size() * 2);
      return s;
    }
  return {};
}

TEST(Jalv, PlaysANoteFromAJackMidiClientAtItsPitch) {
  TJackServer::Rate = 44100;
  REQUIRE_JACK();
  for (const char* tool : {"jalv", "jack_rec"})
    ASSERT_FALSE(Shell(std::string("command -v ") + tool).empty()) << tool << " is missing; scripts/deps.sh installs it";
  setenv("LV2_PATH", HARMOVEN_LV2_DIR ":/usr/lib/lv2", 1);
  const std::string dir = testing::TempDir();
  const std::string log = dir + "hmv-jalv-" + std::to_string(getpid()) + ".log";
  const std::string wav = dir + "hmv-jalv-" + std::to_string(getpid()) + ".wav";

  // jalv reads commands from its standard input and ends at its end: a
  // pipe from a shell keeps it open. The shell leads a group, killed whole.
  const pid_t jalv = testwait::Spawn(
      {"/bin/sh", "-c", std::string("sleep 120 | exec jalv -x -n hmv-jalv ") + hmvlv2::PluginUri}, log, log, nullptr,
      true);
  ASSERT_GT(jalv, 0);
  auto jalvSaid = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto portUp = [](const std::string& Port) {
    return [Port] { return Shell("jack_lsp -s " + TJackServer::Name).find(Port + "\n") != std::string::npos; };
  };
  const bool up = WaitFor(portUp("hmv-jalv:control"), 30.0);
  if (!up) {
    kill(-jalv, SIGKILL);
    testwait::Reap(jalv, 10.0, "jalv");
    FAIL() << "jalv's ports did not appear within 30 s; it said:\n" << jalvSaid();
  }
  EXPECT_EQ(Shell("jack_samplerate"), "44100\n");

  const pid_t rec = testwait::Spawn({"jack_rec", "-f", wav, "-d", "2", "-b", "16", "hmv-jalv:out_l"});
  ASSERT_GT(rec, 0);
  EXPECT_TRUE(WaitFor(portUp("jackrec:input1"), 20.0)) << "jack_rec did not start";
  TController keys;
  ASSERT_TRUE(keys.Connect("hmv-jalv:control"));
  keys.Send({0x90, 69, 127});
  const int recorded = testwait::Reap(rec, 30.0, "jack_rec recording 2 s");
  keys.Send({0x80, 69, 0});
  kill(-jalv, SIGTERM);
  testwait::Reap(jalv, 20.0, "jalv after SIGTERM");
  // A jalv whose server went away may outlive its shell, deaf to SIGTERM.
  kill(-jalv, SIGKILL);
  ASSERT_TRUE(WIFEXITED(recorded) && WEXITSTATUS(recorded) == 0) << "jack_rec: " << recorded;

  const std::vector<int16_t> s = WaveSamples(wav);
  std::remove(wav.c_str());
  std::remove(log.c_str());
  ASSERT_GT(s.size(), 44100u);
  std::size_t onset = 0;
  while (onset < s.size() && std::abs(s[onset]) < 1000) ++onset;
  ASSERT_LT(onset + 22050, s.size()) << "less than half a second of tone in the recording";
  // A4 plays slot 1867 (439.604 Hz at 48 kHz). Its pitch in tenths of a
  // second from 0.1 s after the onset, each from its first and last upward
  // zero crossings; the median, since a period the dummy server skips on a
  // busy machine leaves a step in the recording's phase.
  std::vector<double> pitches;
  for (std::size_t from = onset + 4410; from + 4410 <= s.size(); from += 4410)
    pitches.push_back(testtone::Frequency(s.data(), from, from + 4410, 44100.0));
  ASSERT_GE(pitches.size(), 5u);
  std::sort(pitches.begin(), pitches.end());
  const double f = pitches[pitches.size() / 2];
  EXPECT_LT(std::fabs(1200.0 * std::log2(f / 439.603973)), 1.0) << f << " Hz";
  std::printf("jalv at 44.1 kHz: A4 from a JACK MIDI client plays %.4f Hz\n", f);
}

// An X server of the test's own (Xvfb picks a free display and says which).
struct TXServer {
  pid_t Pid = -1;
  std::string Display;
  TXServer() {
    int fd = -1;
    Pid = testwait::Spawn({"Xvfb", "-displayfd", "1", "-screen", "0", "1366x768x24", "-nolisten", "tcp"}, "",
                          "/dev/null", &fd);
    if (Pid < 0) return;
    std::string said;
    const auto end = testwait::After(30.0);
    while (said.find('\n') == std::string::npos && testwait::Clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char b[64];
      const ssize_t n = ::read(fd, b, sizeof b);
      if (n <= 0) break;
      said.append(b, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (said.find('\n') != std::string::npos) Display = ":" + said.substr(0, said.find('\n'));
  }
  ~TXServer() {
    if (Pid <= 0) return;
    kill(Pid, SIGTERM);
    testwait::Reap(Pid, 20.0, "Xvfb after SIGTERM");
  }
};

TEST(Jalv, ShowsTheEditorWhoseSurfacePlaysThePlugin) {
  REQUIRE_JACK();
  for (const char* tool : {"jalv", "jack_rec", "Xvfb", "xdotool"})
    ASSERT_FALSE(Shell(std::string("command -v ") + tool).empty()) << tool << " is missing; scripts/deps.sh installs it";
  TXServer x;
  ASSERT_FALSE(x.Display.empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.Display.c_str(), 1);
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  ASSERT_TRUE(WaitFor([] { return testwait::System("xdotool getdisplaygeometry >/dev/null 2>&1", 10.0) == 0; }, 30.0))
      << "the X server on " << x.Display << " does not answer";
  setenv("LV2_PATH", HARMOVEN_LV2_DIR ":/usr/lib/lv2", 1);
  const std::string log = testing::TempDir() + "hmv-jalv-editor-" + std::to_string(getpid()) + ".log";
  const std::string wav = testing::TempDir() + "hmv-jalv-editor-" + std::to_string(getpid()) + ".wav";
  const pid_t jalv = testwait::Spawn(
      {"/bin/sh", "-c", std::string("sleep 120 | exec jalv -s -x -n hmv-jalv-editor ") + hmvlv2::PluginUri}, log, log,
      nullptr, true);
  ASSERT_GT(jalv, 0);
  auto said = [&] {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  auto stop = [&] {
    kill(-jalv, SIGTERM);
    testwait::Reap(jalv, 20.0, "jalv after SIGTERM");
    kill(-jalv, SIGKILL);  // as above
  };
  // The editor's surface window, by its title.
  std::string window;
  const bool shown = WaitFor(
      [&] {
        window = Shell("xdotool search --onlyvisible --name 'Brelvik Harmoven Synth'", 10.0);
        return !window.empty() && std::isdigit(static_cast<unsigned char>(window[0]));
      },
      60.0);
  if (!shown) {
    const bool answers = testwait::System("xdotool getdisplaygeometry >/dev/null 2>&1", 10.0) == 0;
    stop();
    FAIL() << "no editor window appeared within 60 s (the X server on " << x.Display
           << (answers ? " answers" : " no longer answers") << "); jalv said:\n"
           << said();
  }
  window = window.substr(0, window.find('\n'));
  const std::string geometry = Shell("xdotool getwindowgeometry --shell " + window);
  int width = 0, height = 0;
  std::sscanf(geometry.c_str() + geometry.find("WIDTH="), "WIDTH=%d", &width);
  std::sscanf(geometry.c_str() + geometry.find("HEIGHT="), "HEIGHT=%d", &height);
  ASSERT_GT(width, 600) << geometry;
  ASSERT_GT(height, 400) << geometry;

  // A press in the middle of the surface, held while jack_rec records.
  const pid_t rec = testwait::Spawn({"jack_rec", "-f", wav, "-d", "2", "-b", "16", "hmv-jalv-editor:out_l"});
  ASSERT_GT(rec, 0);
  EXPECT_TRUE(WaitFor([] { return Shell("jack_lsp -s " + TJackServer::Name).find("jackrec:input1\n") != std::string::npos; },
                      20.0))
      << "jack_rec did not start";
  EXPECT_EQ(testwait::System("xdotool mousemove --window " + window + " " + std::to_string(width / 2) + " " +
                             std::to_string(height / 2) + " mousedown 1", 20.0),
            0);
  const int recorded = testwait::Reap(rec, 30.0, "jack_rec recording 2 s");
  testwait::System("xdotool mouseup 1", 20.0);
  stop();
  ASSERT_TRUE(WIFEXITED(recorded) && WEXITSTATUS(recorded) == 0) << "jack_rec: " << recorded;
  const std::vector<int16_t> s = WaveSamples(wav);
  std::remove(wav.c_str());
  std::remove(log.c_str());
  ASSERT_GT(s.size(), 20000u);
  std::size_t onset = 0;
  while (onset < s.size() && std::abs(s[onset]) < 1000) ++onset;
  ASSERT_LT(onset + 9600, s.size()) << "the press on the editor's surface was not heard from jalv's output";
  const double rate = std::stod(Shell("jack_samplerate"));
  const double f = testtone::Frequency(s.data(), onset + 2400, s.size(), rate);
  EXPECT_GT(f, 20.0);
  std::printf("jalv -s: the editor's window %dx%d; a press in its middle plays %.2f Hz from jalv's output\n", width,
              height, f);
}

}  // namespace
