/*
 * Runs the built command line program as a child process and checks its exit status and what it
 * prints. RunCli folds stderr into the output, for tests that only look for a message; RunCliApart
 * keeps the two apart, for tests that must see stdout empty or stderr clean. Expected slots and
 * frequencies come from the engine's own tables, which a test builds in its own process before it
 * reads them. Status 2 stands for a command line that is refused, 1 for a tuning file whose
 * contents are.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/tables.h"
#include "engine/voices.h"
#include "support/bounded_wait.h"
#include "support/temp_folder.h"

namespace {

struct CliResult {
  int status;
  std::string out;
};

CliResult RunCli(const std::string& args) {
  const testwait::TRun r = testwait::Run(std::string(HARMOVEN_CLI) + " " + args + " 2>&1", 30.0);
  // The exit code means something only if the program exited by itself; otherwise -1, which no
  // test expects, so a killed run fails.
  return {WIFEXITED(r.Status) ? WEXITSTATUS(r.Status) : -1, r.Output};
}

}  // namespace

TEST(CliTest, SlotsPrintsTheWholeBankAndEveryFrequencyRoundTrips) {
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  const CliResult r = RunCli("slots");
  ASSERT_EQ(r.status, 0);
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "slot,cycles,groups,frequency");
  int rows = 0;
  while (std::getline(in, line)) {
    int slot, cycles, groups;
    char freq[64];
    // The frequency is read as text, at most 63 characters and the closing null, so that strtof
    // below turns the printed decimal straight into a float and the comparison can be exact.
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%63s", &slot, &cycles, &groups, freq), 4) << line;
    // Rows come in slot order without gaps; a row out of turn ends the test before its number is
    // used as an index.
    ASSERT_EQ(slot, rows);
    // The table holds the index of the last group, the program prints how many there are, hence
    // the 1.
    EXPECT_EQ(groups, waves::SlotLastGroup[slot] + 1);
    EXPECT_EQ(std::strtof(freq, nullptr), waves::SlotFrequency[slot]) << line;
    // For example, 11 cycles over 300 groups give 11 * 48000 / (4 * 300) = 440 Hz. The sum is done
    // in double and rounded to float once, or the exact comparison could miss by a bit.
    EXPECT_EQ(waves::SlotFrequency[slot], static_cast<float>(double(cycles) * 48000 / (4.0 * groups))) << line;
    ++rows;
  }
  // The loop alone would also pass on a listing that ends early or has no rows.
  EXPECT_EQ(rows, waves::SlotCount);
}

TEST(CliTest, HelpListsCommandsAndBadCommandLinesExitWithTwo) {
  const CliResult help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("slots"), std::string::npos);
  // Readable in a terminal: no line runs past 120 columns, and a summary
  // never runs on from a usage too long for its column.
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 120u) << line;
    EXPECT_EQ(line.find("] play a score"), std::string::npos) << line;
  }
  // In turn: no arguments, an unknown command, an unknown option after a known command, and an
  // option where the command belongs.
  for (const char* bad : {"", "frobnicate", "slots --bogus", "--verbose"}) {
    const CliResult r = RunCli(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.out.find("harmoven-cli:"), std::string::npos) << bad;
  }
}

// `play` refuses a command line it does not understand before it opens
// anything, with the reason; the score is checked as `render` checks it.
TEST(CliTest, PlayRefusesBadCommandLinesBeforeOpeningTheDevice) {
  // A real file, so the cases that name it are not refused merely because the score cannot be
  // opened.
  const std::string score = (testtemp::OwnFolder() / "play_score.txt").string();
  std::FILE* f = std::fopen(score.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("0 on 1 440 0.5\n10 end\n", f);
  std::fclose(f);
  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"play sine", "'play' needs INSTRUMENT SCORE"},
      {"play sine " + score + " --latency fast", "--latency is standard, low or lowest, not 'fast'"},
      {"play sine " + score + " --latency", "--latency needs a value"},
      {"play sine " + score + " --api nosuch", "--api 'nosuch' is not one of this build's sound systems"},
      {"play sine " + score + " --loud", "'play' does not know the option '--loud'"},
      {"play sine /nonexistent/score.txt", "cannot open score '/nonexistent/score.txt'"},
  };
  for (const auto& c : cases) {
    const CliResult r = RunCli(c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.args << "\n" << r.out;
    // The absence of this report is taken as the sign that nothing was played.
    EXPECT_EQ(r.out.find("underruns:"), std::string::npos) << c.args;
  }
}

namespace {

// stdout alone, and stderr apart: a refused file must print nothing on stdout.
struct CliOutput {
  int status;
  std::string out, err;
};

std::string ReadAll(std::FILE* f) {
  std::string text;
  char buf[4096];
  // A short last block is appended by its own length; a read error ends the loop just as the end
  // of the file does.
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  return text;
}

CliOutput RunCliApart(const std::string& args) {
  // The name is the same for every call, so a call must read and remove its file before the next
  // one starts.
  const std::string errFile = (testtemp::OwnFolder() / "cli_stderr.txt").string();
  const testwait::TRun run = testwait::Run(std::string(HARMOVEN_CLI) + " " + args + " 2>" + errFile, 60.0);
  const std::string& out = run.Output;
  const int rc = run.Status;
  std::string err;
  if (std::FILE* f = std::fopen(errFile.c_str(), "r")) {
    err = ReadAll(f);
    std::fclose(f);
  }
  std::remove(errFile.c_str());
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out, err};
}

std::string WriteText(const std::string& name, const std::string& text) {
  const std::string path = (testtemp::OwnFolder() / name).string();
  std::FILE* f = std::fopen(path.c_str(), "w");
  std::fputs(text.c_str(), f);
  std::fclose(f);
  return path;
}

}  // namespace

// A 5-limit just major scale on the white keys, A4 = 440 Hz: C4 is 264 Hz,
// and every white key a ratio of it; the black keys play nothing.
TEST(CliTest, TuningPrintsWhatEachKeyPlays) {
  // The slots expected below are read from this process's tables; the child's are its own.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  const std::string scl = WriteText("just.scl", "! just.scl\n5-limit just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n");
  // Key 69 is held at 440 Hz. It is nine keys above 60, where the map gives degree 5, the ratio
  // 5/3, so key 60 plays 440 / (5/3) = 264 Hz.
  const std::string kbm =
      WriteText("white.kbm", "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n");
  const CliOutput r = RunCliApart("tuning " + scl + " " + kbm);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "note,frequency,slot");
  // Indexed by key modulo 12; 0 marks a key the mapping leaves out with an x.
  const double ratio[12] = {1, 0, 9.0 / 8, 0, 5.0 / 4, 4.0 / 3, 0, 3.0 / 2, 0, 5.0 / 3, 0, 15.0 / 8};
  int key = 0;
  for (; std::getline(in, line); ++key) {
    SCOPED_TRACE(line);
    const int pc = key % 12;
    if (ratio[pc] == 0.0) {
      EXPECT_EQ(line, std::to_string(key) + ",,-1");
      continue;
    }
    // The integer division gives the octave, 5 for keys 60 to 71. Key 57 has ratio 5/3 in octave
    // 4: 264 * 5/3 / 2 = 220 Hz.
    const double hz = 264.0 * ratio[pc] * std::exp2(key / 12 - 5);
    int note = -1, slot = -2;
    double printed = 0.0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%lf,%d", &note, &printed, &slot), 3);
    EXPECT_EQ(note, key);
    // Half a unit of the sixth decimal, the most that printing six decimals can take away.
    EXPECT_NEAR(printed, hz, 5e-7);
    // Half the lowest step below the bank, or at its top, no slot plays.
    const bool inBank = hz >= waves::SlotFrequency[0] / std::sqrt(waves::SlotFrequency[1] / waves::SlotFrequency[0]) &&
                        hz < waves::SlotFrequency[waves::SlotCount - 1];
    EXPECT_EQ(slot, inBank ? waves::NearestSlot(static_cast<float>(hz)) : -1);
  }
  EXPECT_EQ(key, 128);
  EXPECT_NE(r.out.find("\n60,264.000000,"), std::string::npos);
  EXPECT_NE(r.out.find("\n69,440.000000,"), std::string::npos);

  // Without files: twelve-tone equal temperament from the given A4.
  const CliOutput a415 = RunCliApart("tuning --a4 415 --root A3");
  ASSERT_EQ(a415.status, 0) << a415.err;
  EXPECT_NE(a415.out.find("\n69,415.000000,"), std::string::npos);
  // An octave below key 69, so half of 415.
  EXPECT_NE(a415.out.find("\n57,207.500000,"), std::string::npos);
}

TEST(CliTest, TuningRefusesBadFilesAndCommandLines) {
  // Announces three pitches and gives one, so the error falls on the last line, the third.
  const std::string bad = WriteText("bad.scl", "Cut short\n3\n9/8\n");
  const CliOutput r = RunCliApart("tuning " + bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "harmoven-cli: " + bad + ": line 3: the file ends after 1 of the 3 pitches it announces\n");
  // A sound scale, so that the refusal can only be about the mapping, whose sixth line should be a
  // frequency.
  const std::string scl = WriteText("fifth.scl", "Fifth\n1\n3/2\n");
  const std::string badMap = WriteText("bad.kbm", "12\n0\n127\n60\n69\nA440\n");
  const CliOutput m = RunCliApart("tuning " + scl + " " + badMap);
  EXPECT_EQ(m.status, 1);
  EXPECT_EQ(m.out, "");
  EXPECT_NE(m.err.find(badMap + ": line 6: 'A440' is not a frequency"), std::string::npos) << m.err;

  const struct {
    std::string args;
    const char* says;
  } cases[] = {
      {"tuning --a4 500", "--a4 takes a frequency from 415 to 466 Hz, not '500'"},
      {"tuning --a4", "--a4 needs a value"},
      {"tuning --root H2", "--root takes a note as C4, F#3 or Bb2, or a MIDI note 0..127, not 'H2'"},
      {"tuning --cents", "'tuning' does not know the option '--cents'"},
      {"tuning a.scl b.kbm c", "'tuning' takes at most SCALE.scl and MAPPING.kbm, got 'c' too"},
  };
  // These end with 2, not 1 as above: the command line itself is at fault. The last case names
  // files this test never writes, and the extra argument is still what gets reported.
  for (const auto& c : cases) {
    const CliOutput u = RunCliApart(c.args);
    EXPECT_EQ(u.status, 2) << c.args;
    EXPECT_EQ(u.out, "") << c.args;
    EXPECT_NE(u.err.find(c.says), std::string::npos) << c.args << "\n" << u.err;
  }
}
