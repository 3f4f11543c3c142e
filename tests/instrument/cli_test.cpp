// harmoven-cli analyse and info, run as the player runs them.
#include <sys/wait.h>

#include <cmath>
#include <numbers>
#include <sstream>

#include "import_support.h"
#include "support/bounded_wait.h"

using namespace importtest;

namespace {

struct Result {
  int code;
  std::string out, err;
};

class CliTest : public ImportTest {
 protected:
  // Prefix: shell commands that set up the run (limits, signals).
  Result Run(const std::string& args, const std::string& prefix = "") {
    const std::string out = dir.File("stdout.txt"), err = dir.File("stderr.txt");
    // The prefix runs in the same shell as the program, so limits and ignored signals set there
    // are inherited by it. The output goes to files in the test folder, which the next run
    // overwrites.
    const std::string cmd = prefix + "'" + HARMOVEN_CLI + "' " + args + " >'" + out + "' 2>'" + err + "'";
    const int status = testwait::System(cmd, 30.0);
    const Bytes o = ReadAll(out), e = ReadAll(err);
    // An exit code can be read from the status only after a normal exit. If the shell was ended by
    // a signal the code is -1, which no test expects, so it cannot pass for a refusal.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, std::string(o.begin(), o.end()),
            std::string(e.begin(), e.end())};
  }
  // Keeps spaces in a path from splitting the argument. The path itself must not contain a single
  // quote, which would end the quoting early.
  std::string Q(const std::string& path) { return "'" + path + "'"; }

  // 40000 frames of a sine at bin 301 (440.92 Hz at 48000 Hz).
  std::string SineWav() {
    // 40000 frames hold one whole block of 32768. The 7232 left over are less than half a block
    // and are not analysed, so the result comes from exactly 301 periods of the sine.
    return dir.Write("sine.wav", Wave(Format{}, Pcm16(40000, 1, [](int i, int) {
                                        return std::lround(20000 * std::sin(2 * std::numbers::pi * ((301L * i) % 32768) / 32768));
                                      })));
  }
  // A newline at the end of the text adds no empty last line, so the line counts in the tests are
  // counts of printed lines. Empty text gives an empty list.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static int NearestSlot(double f) {
    int best = 0;
    for (int s = 1; s < waves::SlotCount; ++s)
      if (std::fabs(waves::SlotFrequency[s] - f) < std::fabs(waves::SlotFrequency[best] - f)) best = s;
    return best;
  }
  static std::string Hz(int slot) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3f Hz", static_cast<double>(waves::SlotFrequency[slot]));
    return text;
  }
};

TEST_F(CliTest, AnalyseWritesTheInstrumentAndInfoPrintsIt) {
  const std::string hmv = dir.File("out.hmv");
  const Result a = Run("analyse " + Q(SineWav()) + " " + Q(hmv));
  ASSERT_EQ(a.code, 0) << a.err;
  const int slot = NearestSlot(301 * 48000.0 / 32768);
  EXPECT_EQ(Lines(a.out), (std::vector<std::string>{"main slot: " + std::to_string(slot), "main frequency: " + Hz(slot)}));
  // A header of 96 bytes and 4096 floats of 4 bytes: 96 + 16384 = 16480.
  EXPECT_EQ(std::filesystem::file_size(hmv), 16480u);

  const Result i = Run("info " + Q(hmv));
  ASSERT_EQ(i.code, 0) << i.err;
  std::vector<std::string> lines = Lines(i.out);
  ASSERT_EQ(lines.size(), 13u) << i.out;
  EXPECT_EQ(lines.back().rfind("largest amplitude: ", 0), 0u);
  // The amplitude is the result of float arithmetic and may print as slightly less than 1, so it
  // is parsed from behind its 19-character label and compared with a tolerance. It is then
  // removed, so that the other twelve lines can be compared as exact text.
  EXPECT_NEAR(std::stod(lines.back().substr(19)), 1.0, 1e-6);
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"version: 1", "slots: 4096",
                                             "main slot: " + std::to_string(slot) + " (" + Hz(slot) + ")",
                                             "master gain: 63.9980469", "TrackBarAttackTime: 1",
                                             "TrackBarReleaseTime: 1", "TrackBarLowestPlayingNote: 0",
                                             "TrackBarHighestPlayingNote: 98", "TrackBarNoiseReduction: 2",
                                             "TrackBarWebCam: 650", "standard tone range: 0", "non-zero slots: 1"}));
}

TEST_F(CliTest, NoisePositionIsClampedIntoTheFile) {
  const std::string wav = SineWav();
  const struct {
    std::string option;
    unsigned char stored;
  } cases[] = {{"--noise 80", 50}, {"--noise=0", 1}, {"--noise 7", 7}, {"", 2}};
  for (const auto& c : cases) {
    const std::string hmv = dir.File("n.hmv");
    const Result a = Run("analyse " + Q(wav) + " " + Q(hmv) + " " + c.option);
    ASSERT_EQ(a.code, 0) << c.option << a.err;
    const Bytes b = ReadAll(hmv);
    ASSERT_EQ(b.size(), 16480u);
    // The position is a little-endian 32-bit field at offset 36. The stored values fit one byte,
    // so the other three must be zero. 80 is cut to the maximum 50, 0 is raised to the minimum 1,
    // and no option stores 2.
    EXPECT_EQ(Bytes(b.begin() + 36, b.begin() + 40), (Bytes{c.stored, 0, 0, 0})) << c.option;  // the noise position
  }
}

TEST_F(CliTest, BadUsageExitsWith2) {
  const std::string wav = SineWav();
  // Too few and too many files, a missing, non-numeric or half-numeric noise value, and an unknown
  // option. The test creates none of the .hmv files named here, so code 2 rather than 1 also shows
  // that the arguments are judged before a file is opened.
  for (const std::string& args : std::vector<std::string>{"analyse", "analyse " + Q(wav), "analyse " + Q(wav) + " a.hmv b.hmv",
                                 "analyse " + Q(wav) + " x.hmv --noise", "analyse " + Q(wav) + " x.hmv --noise abc",
                                 "analyse " + Q(wav) + " x.hmv --noise=3x", "analyse " + Q(wav) + " x.hmv --loud",
                                 "info", "info a.hmv b.hmv"}) {
    const Result r = Run(args);
    EXPECT_EQ(r.code, 2) << args;
    EXPECT_NE(r.err.find("harmoven-cli: "), std::string::npos) << args;
  }
}

TEST_F(CliTest, RefusedFilesPrintTheMessageAndExitWith1) {
  const std::string shortWav = dir.Write("short.wav", Wave(Format{}, Pcm16(1000, 1, [](int, int) { return 0; })));
  const std::string notWav = dir.Write("text.wav", Bytes(100, 'x'));
  // The right length for an instrument file but no magic at its start, so the content and not the
  // size has to refuse it.
  const std::string corrupt = dir.Write("bad.hmv", Bytes(16480, 0));
  // Only the magic and version 2, with nothing after them. The message about a newer version must
  // win over the one about a corrupted file, so the version has to be judged before the length.
  const std::string newer = dir.Write("new.hmv", {'.', 'h', 'm', 'v', 2, 0, 0, 0});
  const std::string out = dir.File("never.hmv");
  const struct {
    std::string args;
    std::string message;
  } cases[] = {
      {"analyse " + Q(shortWav) + " " + Q(out), kTooShort},
      {"analyse " + Q(notWav) + " " + Q(out), kOpenError},
      {"analyse " + Q(dir.File("none.wav")) + " " + Q(out), kOpenError},
      {"analyse " + Q(SineWav()) + " " + Q(dir.File("no/such/folder.hmv")), std::strerror(ENOENT)},
      {"info " + Q(corrupt), kCorrupted},
      {"info " + Q(newer), kNewer},
      {"info " + Q(dir.File("none.hmv")), std::strerror(ENOENT)},
  };
  for (const auto& c : cases) {
    const Result r = Run(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
    EXPECT_TRUE(r.out.empty()) << c.args;
    // The output path is shared by the analyse cases that refuse their input, so none of them may
    // create it, not even as an empty file.
    EXPECT_FALSE(std::filesystem::exists(out)) << c.args;
  }
}

// An instrument file that analyse cannot replace stays as it was, and no
// temporary file is left beside it.
TEST_F(CliTest, FailedAnalyseLeavesTheOldInstrument) {
  const std::string wav = SineWav();
  const Bytes old(16480, 'o');
  const struct {
    const char* name;
    // Going over the file size limit normally kills the process with SIGXFSZ. With the signal
    // ignored, which the program inherits, the write fails with EFBIG instead and the program's
    // own error path runs.
    std::string prefix;
    bool readOnly;
    int error;
  } cases[] = {
      // 1024 bytes of file size: the disk is full long before 16480.
      {"disk full", "trap '' XFSZ; ulimit -f 2; ", false, EFBIG},
      {"read-only", "", true, EACCES},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string hmv = dir.Write(std::string(c.name) + ".hmv", old);
    // Replacing a file by a rename needs write permission on the folder only, so the file's own
    // mode has to be respected for this case to fail with EACCES. Root is not held back by mode
    // bits, so the test needs an ordinary user.
    if (c.readOnly) std::filesystem::permissions(hmv, std::filesystem::perms::owner_read);
    const Result r = Run("analyse " + Q(wav) + " " + Q(hmv), c.prefix);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(std::strerror(c.error)), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(hmv), old);
    for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
}

TEST_F(CliTest, InfoShowsTheOlderLayoutAsItLoads) {
  Bytes b = {'.', 'h', 'm', 'v'};
  // Version 1, 8192 slots and main slot 2001. The older layout has twice the slots, so the main
  // slot is halved on loading: 2001 / 2 gives 1000, and info shows the stored number beside it.
  for (uint32_t v : {1u, 8192u, 2001u}) Put32(b, v);
  PutF(b, 2.0f);
  // Attack, release, lowest note, highest note, noise reduction and web cam, in file order. The
  // values differ from one another, so a field read from the wrong place shows.
  for (uint32_t v : {4u, 5u, 6u, 70u, 8u, 600u}) Put32(b, v);
  for (int i = 0; i < 13; ++i) Put32(b, 1);
  // Two old slots make one new slot by adding: 2000 and 2001 both land in slot 1000, giving 0.25 +
  // 0.5 = 0.75. That is why a single non-zero slot is expected.
  for (int k = 0; k < 8192; ++k) PutF(b, k == 2000 ? 0.25f : k == 2001 ? 0.5f : 0.0f);
  const Result r = Run("info " + Q(dir.Write("old.hmv", b)));
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 13u) << r.out;
  EXPECT_EQ(lines[1], "slots: 8192");
  EXPECT_EQ(lines[2], "main slot: 1000 (" + Hz(1000) + "; stored as 2001)");
  EXPECT_EQ(lines[3], "master gain: 2");
  EXPECT_EQ(lines[7], "TrackBarHighestPlayingNote: 70");
  EXPECT_EQ(lines[10], "standard tone range: 1");
  EXPECT_EQ(lines[11], "non-zero slots: 1");
  EXPECT_EQ(lines[12], "largest amplitude: 0.75");
}

}  // namespace

namespace {

// make-instrument: a recipe, an analysed base, and what it refuses.
TEST_F(CliTest, MakeInstrumentFromARecipeAndFromAnAnalysedBase) {
  const std::string recipe = dir.File("odd.recipe");
  // The stream is a temporary that is flushed and closed at the end of this statement, so the
  // whole recipe is on disk before the program reads it.
  std::ofstream(recipe) << "# odd harmonics\nmain A4\nharmonics 1 5 2\nrelease 30\nrange standard\n";
  const std::string hmv = dir.File("odd.hmv");
  const Result made = Run("make-instrument " + Q(recipe) + " " + Q(hmv));
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string info = Run("info " + Q(hmv)).out;
  EXPECT_NE(info.find("main slot: " + std::to_string(NearestSlot(440.0)) + " (" + Hz(NearestSlot(440.0)) + ")"),
            std::string::npos)
      << info;
  EXPECT_NE(info.find("TrackBarReleaseTime: 30\n"), std::string::npos) << info;
  EXPECT_NE(info.find("standard tone range: 1\n"), std::string::npos) << info;
  EXPECT_NE(info.find("non-zero slots: 3\n"), std::string::npos) << info;

  // A recording's spectrum comes from the analysed file given as the base.
  const std::string analysed = dir.File("sine.hmv");
  ASSERT_EQ(Run("analyse " + Q(SineWav()) + " " + Q(analysed)).code, 0);
  const std::string pluck = dir.File("pluck.recipe");
  std::ofstream(pluck) << "recording synth 2 sine 441\nattack 4\n";
  const std::string out = dir.File("pluck.hmv");
  // The two sources must be merged: the attack time of 4 comes from the recipe and the main slot
  // from the base, where bin 301 put it.
  ASSERT_EQ(Run("make-instrument " + Q(pluck) + " " + Q(out) + " --base " + Q(analysed)).code, 0);
  const std::string both = Run("info " + Q(out)).out;
  EXPECT_NE(both.find("TrackBarAttackTime: 4\n"), std::string::npos) << both;
  EXPECT_NE(both.find("main slot: " + std::to_string(NearestSlot(301 * 48000.0 / 32768))), std::string::npos)
      << both;

  const std::string bad = dir.File("bad.recipe");
  // The unknown word stands on the third line after two valid ones, so the message must carry the
  // path and the number 3.
  std::ofstream(bad) << "main A4\npartial 1 1\nvibrato 3\n";
  const struct {
    std::string args;
    int code;
    std::string err;
  } refused[] = {
      {"make-instrument " + Q(recipe), 2, "'make-instrument' needs RECIPE and OUTPUT.hmv"},
      {"make-instrument " + Q(recipe) + " " + Q(hmv) + " --loud", 2, "does not know the option '--loud'"},
      {"make-instrument " + Q(bad) + " " + Q(dir.File("x.hmv")), 1, bad + ":3: unknown directive 'vibrato'"},
      {"make-instrument " + Q(pluck) + " " + Q(dir.File("x.hmv")), 1, "give the analysed instrument with --base"},
      {"make-instrument " + Q(dir.File("none.recipe")) + " " + Q(dir.File("x.hmv")), 1, "Cannot open file"},
  };
  for (const auto& r : refused) {
    const Result result = Run(r.args);
    EXPECT_EQ(result.code, r.code) << r.args;
    EXPECT_NE(result.err.find(r.err), std::string::npos) << r.args << ": " << result.err;
  }
  // Every case that names this output has failed by now, so one check after the loop covers them
  // all.
  EXPECT_FALSE(std::filesystem::exists(dir.File("x.hmv"))) << "a refused recipe writes nothing";
}

}  // namespace
