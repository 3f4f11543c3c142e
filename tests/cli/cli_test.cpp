#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "engine/tables.h"
#include "support/bounded_wait.h"

namespace {

struct CliResult {
  int status;
  std::string out;
};

CliResult RunCli(const std::string& args) {
  const testwait::TRun r = testwait::Run(std::string(HARMOVEN_CLI) + " " + args + " 2>&1", 30.0);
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
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%d,%63s", &slot, &cycles, &groups, freq), 4) << line;
    ASSERT_EQ(slot, rows);
    EXPECT_EQ(groups, waves::SlotLastGroup[slot] + 1);
    EXPECT_EQ(std::strtof(freq, nullptr), waves::SlotFrequency[slot]) << line;
    EXPECT_EQ(waves::SlotFrequency[slot], static_cast<float>(double(cycles) * 48000 / (4.0 * groups))) << line;
    ++rows;
  }
  EXPECT_EQ(rows, waves::SlotCount);
}

TEST(CliTest, HelpListsCommandsAndBadCommandLinesExitWithTwo) {
  const CliResult help = RunCli("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("slots"), std::string::npos);
  for (const char* bad : {"", "frobnicate", "slots --bogus", "--verbose"}) {
    const CliResult r = RunCli(bad);
    EXPECT_EQ(r.status, 2) << bad;
    EXPECT_NE(r.out.find("harmoven-cli:"), std::string::npos) << bad;
  }
}

// `play` refuses a command line it does not understand before it opens
// anything, with the reason; the score is checked as `render` checks it.
TEST(CliTest, PlayRefusesBadCommandLinesBeforeOpeningTheDevice) {
  const std::string score = ::testing::TempDir() + "play_score.txt";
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
    EXPECT_EQ(r.out.find("underruns:"), std::string::npos) << c.args;
  }
}
