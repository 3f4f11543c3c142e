// harmoven-cli render: a score through the real engine into a WAV file.
#include <sys/wait.h>

#include <cmath>
#include <fstream>

#include "audio_fixture.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "settings/settings_store.h"

namespace {

using audiotest::Quote;
using audiotest::ReadWav;
using audiotest::TTempDir;

// Outcome of one Cli call. Status keeps -1 unless the command exits by itself, and since exit
// codes run from 0 to 255, no check for a real code can match it by accident.
struct TRun {
  int Status = -1;
  std::string Output;  // stdout and stderr
};

// Runs the program through the shell and waits for it. Both output streams go to cli.log in dir,
// which each run truncates, so Output holds the text of this run alone. The caller must pass paths
// through Quote, as args reaches the shell unchanged.
TRun Cli(const std::string& args, const TTempDir& dir) {
  const std::string log = dir.File("cli.log");
  const std::string cmd = std::string(HARMOVEN_CLI) + " " + args + " > " + Quote(log) + " 2>&1";
  const int raw = testwait::System(cmd, 30.0);
  TRun r;
  // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED test first.
  r.Status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream in(log);
  r.Output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// Every call overwrites the same score.txt, so a test has one score at a time in its folder.
std::string WriteScore(const TTempDir& dir, const std::string& text) {
  const std::string path = dir.File("score.txt");
  // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
  // closed before the program opens the file.
  std::ofstream(path) << text;
  return path;
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Tests one block of 1024 samples, counted from 0: block 12 is samples 12288 to 13311. There is no
// bounds check, so the caller first asserts that the recording is long enough.
bool Silent(const std::vector<int16_t>& s, int block) {
  for (int i = block * 1024; i < (block + 1) * 1024; ++i)
    if (s[i] != 0) return false;
  return true;
}

// Frequency from the rising zero crossings, interpolated between samples.
double Frequency(const std::vector<int16_t>& s, int from, int to) {
  // -1 means that no crossing has been found yet; real crossing times are never negative.
  double first = -1, last = -1;
  int crossings = 0;
  for (int i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      // The zero lies between the two samples in proportion to their heights: from -300 to 100 it
      // is 300 / 400 = 0.75 of a sample after i - 1.
      const double t = (i - 1) + static_cast<double>(-s[i - 1]) / (s[i] - s[i - 1]);
      if (first < 0) first = t;
      last = t;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods: 11 crossings over 1200 samples give 10 * 48000 / 1200 = 400
  // Hz. With fewer than two there is no period to measure, and the 0.0 fails the callers'
  // comparisons.
  return crossings < 2 ? 0.0 : (crossings - 1) * 48000.0 / (last - first);
}

TEST(CliRenderTest, ScoreBecomesTheRecordedStream) {
  TTempDir dir;
  // The comment line, the blank line, the indentation and the trailing remark are part of the
  // test: the score must be accepted with all of them.
  const std::string score = WriteScore(dir,
                                       "# a held A4, released at block 10\n"
                                       "\n"
                                       "0 on 1 440 0.5\n"
                                       "  10 off 1   # release: one block\n"
                                       "20 end\n");
  const std::string out = dir.File("out.wav");
  const TRun r = Cli("render sine " + Quote(score) + " " + Quote(out) + " --threads 2", dir);
  ASSERT_EQ(r.Status, 0) << r.Output;
  const auto wav = ReadWav(out);
  ASSERT_TRUE(wav.Read);
  audiotest::ExpectProgramWav(wav);
  EXPECT_EQ(wav.Channels, 1);
  EXPECT_EQ(wav.Rate, 48000);
  ASSERT_EQ(wav.Frames, 20 * 1024) << "end at block 20: 20 recorded blocks";
  // The recording starts with the silent block of the first completion;
  // block k of the score is the file's block k + 1.
  EXPECT_TRUE(Silent(wav.Samples, 0));
  // The note starts in score block 0, file block 1. Its release in score block 10 is file block
  // 11, still audible, so silence begins at 12.
  for (int b = 1; b <= 11; ++b) EXPECT_FALSE(Silent(wav.Samples, b)) << "block " << b;
  for (int b = 12; b < 20; ++b) EXPECT_TRUE(Silent(wav.Samples, b)) << "block " << b;
  // The nearest slot to 440 Hz lies within 0.35 Hz of it.
  EXPECT_NEAR(Frequency(wav.Samples, 2 * 1024, 10 * 1024), 440.0, 0.7);
}

TEST(CliRenderTest, SameScoreAndThreadCountGiveIdenticalFiles) {
  TTempDir dir;
  const std::string score = WriteScore(dir,
                                       "0 on 1 220 0.6\n"
                                       "3 on 2 330 0.3\n"
                                       "5 move 1 247.5 0.8\n"
                                       "9 off 2\n"
                                       "12 off 1\n"
                                       "16 end\n");
  // Files are compared only within one thread count; nothing here requires 1 and 3 threads to
  // agree with each other.
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const std::string a = dir.File("a.wav"), b = dir.File("b.wav");
    const std::string opt = " --threads " + std::to_string(threads);
    ASSERT_EQ(Cli("render sine " + Quote(score) + " " + Quote(a) + opt, dir).Status, 0);
    ASSERT_EQ(Cli("render sine " + Quote(score) + " " + Quote(b) + opt, dir).Status, 0);
    const std::string da = ReadBytes(a);
    // A 44-byte header and 16 blocks of 1024 two-byte samples, 32812 bytes. Without this, two
    // equally truncated files would pass the comparison below.
    EXPECT_EQ(da.size(), 44u + 16 * 2048);
    EXPECT_EQ(da, ReadBytes(b));
  }
}

TEST(CliRenderTest, InstrumentFileBringsItsSpectrumAndSettings) {
  TTempDir dir;
  // A plain TEST has no fixture to build the tables, and an earlier test in the same process may
  // already have done so.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  settings::TSettings settings;
  auto E = std::make_unique<waves::TEngine>();
  E->SetSpectrum(waves::DefaultMainSlot, 1.0f);
  const std::string plain = dir.File("plain.hmv"), slow = dir.File("slow.hmv");
  // Saved before the attack is changed, so the two files differ in that setting alone.
  ASSERT_TRUE(instrument::SaveInstrument(plain, *E, settings));
  settings.SetPosition(settings::AttackTime, 25);
  ASSERT_TRUE(instrument::SaveInstrument(slow, *E, settings));

  const std::string score = WriteScore(dir, "0 on 1 440 0.5\n6 end\n");
  auto render = [&](const std::string& instrument, const std::string& out) {
    return Cli("render " + Quote(instrument) + " " + Quote(score) + " " + Quote(out) + " --threads 2", dir);
  };
  ASSERT_EQ(render("sine", dir.File("sine.wav")).Status, 0);
  ASSERT_EQ(render(plain, dir.File("plain.wav")).Status, 0);
  ASSERT_EQ(render(slow, dir.File("slow.wav")).Status, 0);
  // The same sine with default settings sounds the same as the built-in one ...
  EXPECT_EQ(ReadBytes(dir.File("plain.wav")), ReadBytes(dir.File("sine.wav")));
  // ... and the file's 25-block attack makes the note start softer.
  const std::vector<int16_t> fast = ReadWav(dir.File("plain.wav")).Samples;
  const std::vector<int16_t> soft = ReadWav(dir.File("slow.wav")).Samples;
  // peak reads block 2 up to sample 3071 unchecked, so both recordings must hold three blocks.
  ASSERT_GE(fast.size(), 3u * 1024u);
  ASSERT_GE(soft.size(), 3u * 1024u);
  auto peak = [](const std::vector<int16_t>& s, int block) {
    int p = 0;
    for (int i = block * 1024; i < (block + 1) * 1024; ++i) p = std::max(p, std::abs(int(s[i])));
    return p;
  };
  // File block 2 is the second block of the note. The floor ensures that the ratio below is taken
  // against a clearly audible note.
  EXPECT_GT(peak(fast, 2), 1000);
  EXPECT_LT(peak(soft, 2), peak(fast, 2) / 10);

  // An instrument that cannot be read ends with status 1, while errors in the score or the command
  // line end with 2.
  const TRun missing = render(dir.File("missing.hmv"), dir.File("m.wav"));
  EXPECT_EQ(missing.Status, 1);
  EXPECT_NE(missing.Output.find("missing.hmv"), std::string::npos) << missing.Output;
}

TEST(CliRenderTest, BadScoreLineIsReportedAndNothingIsRendered) {
  struct Case {
    const char* Score;
    const char* Line;  // as reported
  };
  const Case cases[] = {
      {"0 on 1 440 0.5\nx on 1 440 0.5\n5 end\n", ":2:"},
      {"0 on 1 440\n5 end\n", ":1:"},
      {"0 play 1\n5 end\n", ":1:"},
      {"0 on 1 abc 0.5\n5 end\n", ":1:"},
      {"0 on 1 440 1.5\n5 end\n", ":1:"},
      {"0 on 1 12000 0.5\n5 end\n", ":1:"},
      {"-1 off 1\n5 end\n", ":1:"},
      {"0 off 99999999999\n5 end\n", ":1:"},
      {"0 on 1 440 0.5\n5 end\n6 off 1\n", ":3:"},
      {"0 on 1 440 0.5\n5 off 1\n5 end\n", ":2:"},  // on the end's block: it would never be heard
      {"5 end\n# twice\n6 end\n", ":3:"},
      {"5 end extra\n", ":1:"},
      {"0 on 1 440 0.5\n", "no 'end'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Score);
    // A new folder for each case, so that the check for out.wav cannot find a file left by
    // another.
    TTempDir dir;
    const std::string score = WriteScore(dir, c.Score);
    const std::string out = dir.File("out.wav");
    const TRun r = Cli("render sine " + Quote(score) + " " + Quote(out), dir);
    EXPECT_EQ(r.Status, 2);
    EXPECT_NE(r.Output.find(c.Line), std::string::npos) << r.Output;
    EXPECT_FALSE(audiotest::fs::exists(out));
  }
}

TEST(CliRenderTest, BadCommandLinesAndAnUnwritableOutput) {
  TTempDir dir;
  const std::string score = WriteScore(dir, "0 on 1 440 0.5\n2 end\n");
  const std::string out = dir.File("out.wav");
  // The first command lacks the output path; the others ask for thread counts just outside what is
  // accepted.
  for (const std::string& args : {"render sine " + Quote(score), "render sine " + Quote(score) + " x.wav --threads 0",
                                 "render sine " + Quote(score) + " x.wav --threads 9"}) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args, dir).Status, 2);
  }
  // Any instrument but `sine` is a file; one that is not there is refused.
  EXPECT_EQ(Cli("render organ " + Quote(score) + " " + Quote(out), dir).Status, 1);
  EXPECT_FALSE(audiotest::fs::exists(out));
  // Score and arguments are valid here, so the failure comes from the output path alone and gives
  // 1, not 2.
  const TRun r = Cli("render sine " + Quote(score) + " " + Quote(dir.File("missing/out.wav")), dir);
  EXPECT_EQ(r.Status, 1);
  EXPECT_NE(r.Output.find("Cannot create file"), std::string::npos) << r.Output;
}

}  // namespace

// Another program's MIDI file renders too: its notes on their times, at the
// instrument's settings; what it holds besides is said once and not played.
TEST(CliRenderTest, AnyMidiFileRendersItsNotesAndSaysWhatItIgnored) {
  TTempDir dir;
  // Format 0, 480 ticks a quarter at the default 120 bpm: 960 ticks a
  // second. A program change, then A4 from 0.5 s to 1.0 s, the end at 1.25 s.
  const unsigned char events[] = {0x00, 0xC0, 0x05,                    // program change (ignored)
                                  0x83, 0x60, 0x90, 69, 100,          // tick 480: note on
                                  0x83, 0x60, 0x80, 69, 0,            // tick 960: note off
                                  0x81, 0x70, 0xFF, 0x2F, 0x00};      // tick 1200: end of track
  // The header contains zero bytes, so its length of 14 is given explicitly; otherwise the string
  // would end at the first zero.
  std::string file = std::string("MThd\0\0\0\6\0\0\0\1\x01\xE0", 14) + "MTrk";
  const uint32_t length = sizeof events;
  // MIDI lengths are big-endian. Shifting from the top byte down writes them so on any host: 18
  // bytes of events become 0, 0, 0, 18.
  for (int i = 3; i >= 0; --i) file += static_cast<char>(length >> (8 * i));
  file.append(reinterpret_cast<const char*>(events), sizeof events);
  const std::string midi = dir.File("other.mid");
  std::ofstream(midi, std::ios::binary) << file;

  const std::string out = dir.File("out.wav");
  const TRun r = Cli("render sine " + Quote(midi) + " " + Quote(out), dir);
  ASSERT_EQ(r.Status, 0) << r.Output;
  EXPECT_NE(r.Output.find("ignored: 1 event of other kinds (1 program change)"), std::string::npos) << r.Output;
  const auto wav = ReadWav(out);
  ASSERT_TRUE(wav.Read);
  audiotest::ExpectProgramWav(wav);
  // 1200 ticks at 960 a second are 1.25 s, or 60000 samples. That is no multiple of 1024: a MIDI
  // render ends on the sample, not on a block.
  ASSERT_EQ(wav.Samples.size(), 60000u) << "up to the end of the track";
  // Tick 480 is 0.5 s, sample 24000. ASSERT stops at the first stray sample instead of reporting
  // thousands.
  for (int i = 0; i < 24000; ++i) ASSERT_EQ(wav.Samples[i], 0) << "before the note, sample " << i;
  // The program built its tables in its own process; the slot lookups below need them in this one.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  // The note spans samples 24000 to 48000, and the window keeps clear of its attack and release.
  // The expected pitch is that of the slot nearest to 440 Hz, not 440 itself.
  EXPECT_NEAR(Frequency(wav.Samples, 26000, 47000), waves::SlotFrequency[waves::NearestSlot(440.0f)], 0.5);
}
