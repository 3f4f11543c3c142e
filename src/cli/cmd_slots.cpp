/*
 * Builds the oscillator bank, then prints a CSV header and one row per slot to stdout.
 */
#include <cmath>
#include <cstdio>

#include "cli/commands.h"
#include "engine/tables.h"

namespace {

int RunSlots(const std::vector<std::string>& args) {
  if (!args.empty()) return cli::Usage("'slots' takes no arguments, got '" + args[0] + "'");
  waves::InitTables(waves::SlotCount);
  std::printf("slot,cycles,groups,frequency\n");
  for (int s = 0; s < waves::SlotCount; ++s) {
    // The table holds the last group's index, so 1 is added for the count; 100 groups at 480 Hz
    // give 480 x 4 x 100 / 48000 = 4 cycles.
    const int groups = waves::SlotLastGroup[s] + 1;
    // Cycles follow from frequency x table length: f = N x 48000 / (4 L).
    const long cycles = std::lround(static_cast<double>(waves::SlotFrequency[s]) * 4.0 * groups / waves::SampleRate);
    std::printf("%d,%ld,%d,%.9g\n", s, cycles, groups, static_cast<double>(waves::SlotFrequency[s]));
  }
  return 0;
}

}  // namespace

const cli::Command cli::SlotsCommand = {"slots", "slots", "print the oscillator bank as CSV", RunSlots};
