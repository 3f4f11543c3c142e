/*
 * Makes an instrument file from a WAV: it reads the arguments, loads the sample, analyses it at
 * the chosen noise position and writes the spectrum with otherwise default settings. The slot
 * tables have to exist before the analysis, and the settings must hold the noise position before
 * the threshold is read from them. Each failure returns at once through Usage or Refused.
 */
#include <charconv>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/analysis.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "instrument/wave_import.h"
#include "settings/settings_store.h"

namespace {

// Accepts a number only if it fills the whole string: "12" and "-3" pass, while "", "12x", "+5"
// and values too large for an int give no value.
std::optional<int> ParseInt(const std::string& s) {
  int v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Arguments may come in any order, and the last of several noise options wins.
int RunAnalyse(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  int noise = settings::Range(settings::NoiseReduction).Default;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string value;
    if (a == "--noise") {
      if (i + 1 >= args.size()) return cli::Usage("'--noise' needs a position");
      // Takes the next argument whatever it starts with, so "--noise -3" is read as a number and
      // not as an unknown option.
      value = args[++i];
    } else if (a.rfind("--noise=", 0) == 0) {
      value = a.substr(8);
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" does not get here; it counts as a file name.
      return cli::Usage("'analyse' does not know the option '" + a + "'");
    } else {
      files.push_back(a);
      continue;
    }
    // Both spellings of the option meet here; file names have already gone on to the next
    // argument.
    const std::optional<int> n = ParseInt(value);
    if (!n) return cli::Usage("'--noise' takes a whole number, got '" + value + "'");
    noise = *n;
  }
  if (files.size() != 2) return cli::Usage("'analyse' needs INPUT.wav and OUTPUT.hmv");

  settings::TSettings settings;
  // Clamped to the setting's range, like a position read from a file.
  settings.SetPosition(settings::NoiseReduction, noise);
  waves::TSampleAnalysis analysis;
  if (const platform::TStatus loaded = instrument::LoadWaveSample(files[0], analysis); !loaded)
    return cli::Refused(loaded.Reason());
  // The analysis reads the slot frequencies and the transform's twiddles.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  // What a fresh program would save: its settings, gain and this spectrum.
  auto made = std::make_unique<instrument::TInstrumentFile>();
  made->MasterGain = waves::DefaultMasterGain;
  for (int i = 0; i < settings::SettingCount; ++i) made->Positions[i] = settings.Position(static_cast<settings::TSettingId>(i));
  made->ToneRange = settings.StandardToneRange() ? 1 : 0;
  // Fills the spectrum and the main slot together, straight into the file's record; the slot is
  // also what gets printed below.
  analysis.AnalyseSample(settings.NoiseThreshold(), made->Spectrum, made->MainSlot);
  if (const platform::TStatus written = instrument::WriteInstrumentFile(files[1], *made); !written)
    return cli::Refused(written.Reason());
  const int slot = made->MainSlot;
  std::printf("main slot: %d\nmain frequency: %.3f Hz\n", slot, static_cast<double>(waves::SlotFrequency[slot]));
  return 0;
}

}  // namespace

const cli::Command cli::AnalyseCommand = {"analyse", "analyse INPUT.wav OUTPUT.hmv [--noise POSITION]",
    "make an instrument file from a WAV recording", RunAnalyse};
