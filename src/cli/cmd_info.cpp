/*
 * Reads one instrument file and prints its fields, followed by two figures worked out from the
 * spectrum: how many slots are not zero and the largest amplitude. The slot tables are built in
 * between, as the main slot's frequency is looked up there.
 */
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "settings/settings_store.h"

namespace {

int RunInfo(const std::vector<std::string>& args) {
  if (args.size() != 1) return cli::Usage("'info' needs one FILE.hmv");
  // Unlike in the commands that take several files, a lone "-" is refused here as an option.
  if (!args[0].empty() && args[0][0] == '-') return cli::Usage("'info' does not know the option '" + args[0] + "'");
  auto file = std::make_unique<instrument::TInstrumentFile>();
  if (const platform::TStatus read = instrument::ReadInstrumentFile(args[0], *file); !read)
    return cli::Refused(read.Reason());
  // The slot frequencies come with the oscillator bank.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);

  std::printf("version: %d\n", file->Version);
  std::printf("slots: %d\n", file->Slots);
  // Without a usable main slot the stored number is printed with no frequency. For a file with the
  // old slot count both numbers appear, the slot used here and the one stored.
  if (!file->SetsMainSlot)
    std::printf("main slot: %d (not used with %d slots)\n", file->StoredMainSlot, file->Slots);
  else if (file->Slots == instrument::OldFileSlots)
    std::printf("main slot: %d (%.3f Hz; stored as %d)\n", file->MainSlot,
                static_cast<double>(waves::SlotFrequency[file->MainSlot]), file->StoredMainSlot);
  else
    std::printf("main slot: %d (%.3f Hz)\n", file->MainSlot, static_cast<double>(waves::SlotFrequency[file->MainSlot]));
  // Nine significant digits are enough to get the same float back from the text.
  std::printf("master gain: %.9g\n", static_cast<double>(file->MasterGain));
  for (int i = 0; i < settings::SettingCount; ++i)
    std::printf("%s: %d\n", settings::Range(static_cast<settings::TSettingId>(i)).Name, file->Positions[i]);
  std::printf("standard tone range: %d\n", file->ToneRange);
  int nonZero = 0;
  // Starts from the first value and not from 0, so a spectrum of negative values would still show
  // its own largest.
  float largest = file->Spectrum[0];
  for (float v : file->Spectrum) {
    if (v != 0.0f) ++nonZero;
    if (v > largest) largest = v;
  }
  std::printf("non-zero slots: %d\n", nonZero);
  std::printf("largest amplitude: %.9g\n", static_cast<double>(largest));
  return 0;
}

}  // namespace

const cli::Command cli::InfoCommand = {"info", "info FILE.hmv", "print every field of an instrument file", RunInfo};
