// harmoven-cli tuning [SCALE.scl [MAPPING.kbm]] [--root NOTE] [--a4 HZ]
//
// What every MIDI key plays in a tuning, as CSV: "note,frequency,slot", then
// one line per MIDI note 0..127 with its frequency in Hz (from the tuning,
// to six decimals) and the oscillator bank's slot that plays it (-1 outside
// the bank). A key the tuning leaves silent (an 'x' in the mapping, or
// outside its range) has an empty frequency and slot -1.
//
// Without a scale file the tuning is twelve-tone equal temperament. --root
// is the key of the scale's 1/1 without a mapping (a name as C4, F#3, Bb2,
// with C4 = 60, or a MIDI note number; C4 unless given); --a4 the pitch of
// A4 in Hz, 415 to 466 (440 unless given). A mapping sets both itself.
// A file that cannot be read prints why, with its line, on stderr and
// nothing on stdout, and exits with 1.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/tables.h"
#include "tuning/scala.h"
#include "tuning/tuning.h"

namespace {

int RunTuning(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  int root = tuning::DefaultRoot;
  double a4 = tuning::DefaultA4Hz;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--root" || a == "--a4") {
      if (i + 1 == args.size()) return cli::Usage(a + " needs a value");
      const std::string& v = args[++i];
      if (a == "--root") {
        const std::optional<int> key = tuning::ParseKeyName(v);
        if (!key) return cli::Usage("--root takes a note as C4, F#3 or Bb2, or a MIDI note 0..127, not '" + v + "'");
        root = *key;
      } else {
        const auto r = std::from_chars(v.data(), v.data() + v.size(), a4);
        if (v.empty() || r.ec != std::errc() || r.ptr != v.data() + v.size() || !(a4 >= tuning::MinA4Hz) ||
            !(a4 <= tuning::MaxA4Hz))
          return cli::Usage("--a4 takes a frequency from 415 to 466 Hz, not '" + v + "'");
      }
    } else if (!a.empty() && a[0] == '-') {
      return cli::Usage("'tuning' does not know the option '" + a + "'");
    } else if (files.size() < 2) {
      files.push_back(a);
    } else {
      return cli::Usage("'tuning' takes at most SCALE.scl and MAPPING.kbm, got '" + a + "' too");
    }
  }

  tuning::TScale scale = tuning::ChromaticScale();
  std::optional<tuning::TKeyboardMap> map;
  tuning::TReadError error;
  if (!files.empty() && !tuning::ReadScaleFile(files[0], scale, error)) {
    std::fprintf(stderr, "harmoven-cli: %s: %s\n", files[0].c_str(), error.Text().c_str());
    return 1;
  }
  if (files.size() == 2) {
    tuning::TKeyboardMap m;
    if (!tuning::ReadKeyboardMapFile(files[1], m, error)) {
      std::fprintf(stderr, "harmoven-cli: %s: %s\n", files[1].c_str(), error.Text().c_str());
      return 1;
    }
    map = std::move(m);
  }
  const tuning::TTuning t(std::move(scale), std::move(map), root, a4);

  // The slot frequencies come with the oscillator bank.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  std::printf("note,frequency,slot\n");
  for (int key = 0; key < 128; ++key) {
    const double hz = t.KeyFrequency(key);
    if (hz > 0.0)
      std::printf("%d,%.6f,%d\n", key, hz, tuning::PlayingSlot(hz));
    else
      std::printf("%d,,-1\n", key);
  }
  return 0;
}

}  // namespace

const cli::Command cli::TuningCommand = {"tuning", "tuning [SCALE.scl [MAPPING.kbm]] [--root NOTE] [--a4 HZ]",
    "print what each MIDI note plays in a tuning, as CSV", RunTuning};
