// jalv, a real LV2 host, plays the plugin on a private JACK server at 44.1
// kHz: a note from a JACK MIDI client of the test's own, the plugin's left
// output recorded by another (tests/audio/jack_tap.cpp), and the recording's
// pitch checked against the slot the note plays at 48 kHz.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "jack_server.h"
#include "lv2/uris.h"
#include "support/tone.h"

namespace {

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

TEST(Jalv, PlaysANoteFromAJackMidiClientAtItsPitch) {
  TJackServer::Rate = 44100;
  REQUIRE_JACK();
  ASSERT_FALSE(Shell("command -v jalv").empty()) << "jalv is missing; scripts/deps.sh installs it";
  setenv("LV2_PATH", HARMOVEN_LV2_DIR ":/usr/lib/lv2", 1);
  const std::string dir = testing::TempDir();
  const std::string base = dir + "hmv-jalv-" + std::to_string(getpid());
  const std::string log = base + ".log", raw = base + ".raw", tapSaid = base + ".tap";
  auto text = [](const std::string& File) {
    std::ifstream in(File);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };

  // jalv reads commands from its standard input and ends at its end: a
  // pipe from a shell keeps it open. The shell leads a group, killed whole.
  const pid_t jalv = testwait::Spawn(
      {"/bin/sh", "-c", std::string("sleep 120 | exec jalv -x -n hmv-jalv ") + hmvlv2::PluginUri}, log, log, nullptr,
      true);
  ASSERT_GT(jalv, 0);
  auto portUp = [](const std::string& Port) {
    return [Port] { return Shell("jack_lsp -s " + TJackServer::Name).find(Port + "\n") != std::string::npos; };
  };
  const bool up = WaitFor(portUp("hmv-jalv:control"), 30.0);
  if (!up) {
    kill(-jalv, SIGKILL);
    testwait::Reap(jalv, 10.0, "jalv");
    FAIL() << "jalv's ports did not appear within 30 s; it said:\n" << text(log);
  }
  EXPECT_EQ(Shell("jack_samplerate"), "44100\n");

  // The plugin's left output, recorded by a JACK client of the test's own
  // until two seconds after the note: as much as the file holds, not a time.
  const pid_t tap = testwait::Spawn({JACK_TAP, raw, "hmv-jalv:out_l"}, tapSaid, log);
  ASSERT_GT(tap, 0);
  EXPECT_TRUE(WaitFor([&] { return text(tapSaid).find("connected\n") != std::string::npos; }, 30.0))
      << "the test's recorder did not connect to hmv-jalv:out_l; it said: " << text(tapSaid);
  auto bytes = [&] {
    std::error_code ignored;
    const auto size = std::filesystem::file_size(raw, ignored);
    return ignored ? std::uintmax_t{0} : size;
  };
  TController keys;
  ASSERT_TRUE(keys.Connect("hmv-jalv:control"));
  const std::uintmax_t atNote = bytes();
  keys.Send({0x90, 69, 127});
  EXPECT_TRUE(WaitFor([&] { return bytes() >= atNote + 2 * 44100 * 2; }, 60.0))
      << "waited 60 s for two seconds recorded after the note";
  kill(tap, SIGTERM);
  const int recorded = testwait::Reap(tap, 30.0, "the test's recorder after SIGTERM");
  keys.Send({0x80, 69, 0});
  kill(-jalv, SIGTERM);
  testwait::Reap(jalv, 20.0, "jalv after SIGTERM");
  ASSERT_TRUE(WIFEXITED(recorded) && WEXITSTATUS(recorded) == 0) << "the test's recorder: " << text(log);

  const std::string heard = text(raw);
  std::vector<int16_t> s(heard.size() / 2);
  std::memcpy(s.data(), heard.data(), s.size() * 2);
  for (const std::string& file : {raw, log, tapSaid}) std::remove(file.c_str());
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

}  // namespace
