/*
 * Compiles a text recipe into a TInstrumentFile in two stages. The first reads the directives line
 * by line, checking each and only collecting partials, formants and scalar values; the second
 * places the partials in the spectrum, scales it and picks the gain. Because nothing is placed
 * until all lines are read, a formant or main frequency also affects partials listed above it, and
 * a repeated scalar directive simply replaces the earlier value.
 */
#include "instrument/recipe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "engine/tables.h"
#include "settings/settings_store.h"

namespace instrument {
namespace {

struct TPartial {
  double Ratio;
  double Amplitude;
};

struct TFormant {
  double Hz;
  double Width;
  double Gain;
};

// Accepts a word only if strtod consumes all of it, so "5x" fails. The errno test refuses overflow
// such as 1e999, and isfinite refuses the words "inf" and "nan", which strtod accepts.
bool ParseNumber(const std::string& s, double& value) {
  errno = 0;
  char* end = nullptr;
  value = std::strtod(s.c_str(), &end);
  return !s.empty() && errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseWhole(const std::string& s, int& value) {
  double d;
  // Goes through double, so "12.0" and "1e2" count as whole. The limit of 1e9 keeps the cast
  // within int.
  if (!ParseNumber(s, d) || d != std::floor(d) || std::fabs(d) > 1e9) return false;
  value = static_cast<int>(d);
  return true;
}

// A note name from the note table, or a note index.
bool ParseNote(const std::string& s, int& note) {
  for (int n = 0; n < waves::NoteCount; ++n)
    if (s == waves::NoteName[n]) {
      note = n;
      return true;
    }
  return ParseWhole(s, note) && note >= 0 && note < waves::NoteCount;
}

// A note name or a frequency in Hz.
bool ParseFrequency(const std::string& s, double& hz) {
  // Names are tried first; a bare number is then a frequency, whereas ParseNote takes it as a note
  // index.
  for (int n = 0; n < waves::NoteCount; ++n)
    if (s == waves::NoteName[n]) {
      hz = waves::NoteFrequency[n];
      return true;
    }
  return ParseNumber(s, hz) && hz > 0.0;
}

}  // namespace

int NearestSlot(double Hz) {
  const float* first = waves::SlotFrequency;
  const float* last = waves::SlotFrequency + waves::SlotCount;
  // Half a slot's step beyond either end of the bank is still that end.
  constexpr double kHalfStep = 1.00075;
  // Written as negated comparisons so that NaN also gives -1.
  if (!(Hz >= first[0] / kHalfStep) || !(Hz <= last[-1] * kHalfStep)) return -1;
  const float* above = std::lower_bound(first, last, static_cast<float>(Hz));
  // A frequency just past the last slot finds nothing at or above it; returning here avoids
  // reading beyond the table, as the next test avoids reading before it.
  if (above == last) return waves::SlotCount - 1;
  if (above == first) return 0;
  // Nearest on the pitch scale, as the bank is geometric.
  const double up = std::log(*above / Hz);
  // Comparing logarithms compares ratios. Between neighbours at 100 and 110 Hz, 104.95 goes to
  // 110, although 100 is closer in Hz.
  const double down = std::log(Hz / above[-1]);
  return static_cast<int>(above - first) - (down < up ? 1 : 0);
}

bool MakeInstrument(std::istream& Recipe, TInstrumentFile& Out, std::string& Error, const TInstrumentFile* Base) {
  TInstrumentFile file;
  file.Version = FileVersion;
  file.Slots = FileSlots;
  file.SetsMainSlot = true;
  file.MainSlot = waves::DefaultMainSlot;
  file.MasterGain = waves::DefaultMasterGain;
  for (int i = 0; i < settings::SettingCount; ++i)
    file.Positions[i] = settings::Range(static_cast<settings::TSettingId>(i)).Default;
  // Only the main slot and the spectrum come from Base; its gain, settings and tone range are not
  // carried over.
  if (Base) {
    file.MainSlot = Base->MainSlot;
    std::copy(std::begin(Base->Spectrum), std::end(Base->Spectrum), std::begin(file.Spectrum));
  }

  double mainHz = 0.0;
  bool autoGain = true;
  int spread = 0;
  double floor = 0.0;
  bool recording = false;
  std::vector<TPartial> partials;
  std::vector<TFormant> formants;

  std::string text;
  for (int line = 1; std::getline(Recipe, text); ++line) {
    text = text.substr(0, text.find('#'));
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    const std::string& key = w[0];
    const std::size_t n = w.size() - 1;
    auto fail = [&](const std::string& what) {
      Error = std::to_string(line) + ": " + what;
      return false;
    };
    // Out-of-range values are refused here with the line number, not clamped.
    auto setting = [&](settings::TSettingId id, bool isNote) {
      int v;
      if (n != 1 || !(isNote ? ParseNote(w[1], v) : ParseWhole(w[1], v)))
        return fail("'" + key + "' needs " + (isNote ? "a note name or index" : "a whole number"));
      const settings::TSettingRange& r = settings::Range(id);
      if (v < r.Min || v > r.Max)
        return fail("'" + key + "' must be from " + std::to_string(r.Min) + " to " + std::to_string(r.Max));
      file.Positions[id] = v;
      return true;
    };

    if (key == "main") {
      if (n != 1 || !ParseFrequency(w[1], mainHz)) return fail("'main' needs a note name or a frequency in Hz");
      // Checked now so the error names its line, and so the later lookup of the main slot cannot
      // give -1.
      if (NearestSlot(mainHz) < 0) return fail("the main frequency is outside the oscillator bank");
    } else if (key == "harmonics") {
      double first, last, step = 1, rolloff = 1;
      if (n < 2 || n > 4 || !ParseNumber(w[1], first) || !ParseNumber(w[2], last) ||
          (n >= 3 && !ParseNumber(w[3], step)) || (n >= 4 && !ParseNumber(w[4], rolloff)))
        return fail("'harmonics' needs FIRST LAST [STEP [ROLLOFF]]");
      if (first < 1 || last < first || step <= 0 || (last - first) / step > 1000)
        return fail("'harmonics' needs 1 <= FIRST <= LAST and a positive STEP");
      // The small tolerance keeps LAST when repeated addition overshoots it: from 1 to 2 in steps
      // of 0.1 the sum ends slightly above 2. With the default rolloff, FIRST 1, LAST 5 and STEP 2
      // give amplitudes 1, 1/3 and 1/5.
      for (double h = first; h <= last + 1e-9; h += step) partials.push_back({h, 1.0 / std::pow(h, rolloff)});
    } else if (key == "partial") {
      double ratio, amplitude;
      if (n != 2 || !ParseNumber(w[1], ratio) || !ParseNumber(w[2], amplitude) || ratio <= 0 || amplitude < 0)
        return fail("'partial' needs a positive RATIO and an AMPLITUDE of 0 or more");
      partials.push_back({ratio, amplitude});
    } else if (key == "formant") {
      TFormant f;
      if (n != 3 || !ParseNumber(w[1], f.Hz) || !ParseNumber(w[2], f.Width) || !ParseNumber(w[3], f.Gain) ||
          f.Width <= 0 || f.Gain < 0)
        return fail("'formant' needs HZ, a positive WIDTH and a GAIN of 0 or more");
      formants.push_back(f);
    } else if (key == "floor") {
      if (n != 1 || !ParseNumber(w[1], floor) || floor < 0) return fail("'floor' needs a level of 0 or more");
    } else if (key == "spread") {
      if (n != 1 || !ParseWhole(w[1], spread) || spread < 0 || spread > 32)
        return fail("'spread' needs a number of slots from 0 to 32");
    } else if (key == "attack") {
      if (!setting(settings::AttackTime, false)) return false;
    } else if (key == "release") {
      if (!setting(settings::ReleaseTime, false)) return false;
    } else if (key == "lowest") {
      if (!setting(settings::LowestNote, true)) return false;
    } else if (key == "highest") {
      if (!setting(settings::HighestNote, true)) return false;
    } else if (key == "noise") {
      if (!setting(settings::NoiseReduction, false)) return false;
    } else if (key == "webcam") {
      if (!setting(settings::WebcamSensitivity, false)) return false;
    } else if (key == "range") {
      if (n != 1 || (w[1] != "smooth" && w[1] != "standard")) return fail("'range' is smooth or standard");
      file.ToneRange = w[1] == "standard" ? 1 : 0;
    } else if (key == "gain") {
      double g;
      if (n == 1 && w[1] == "auto") {
        autoGain = true;
      } else if (n == 1 && ParseNumber(w[1], g) && g > 0 && g <= 1000) {
        autoGain = false;
        file.MasterGain = static_cast<float>(g);
      } else {
        return fail("'gain' needs auto or a number above 0");
      }
    } else if (key == "recording") {
      if (n == 0) return fail("'recording' needs the arguments of the sox command that makes it");
      recording = true;
    } else {
      return fail("unknown directive '" + key + "'");
    }
  }

  if (recording && !Base) {
    Error = "the recipe takes its spectrum from a recording: give the analysed instrument with --base";
    return false;
  }
  if (!partials.empty() && mainHz == 0.0) {
    if (!Base) {
      Error = "partials need a 'main' frequency";
      return false;
    }
    // Without a main directive the partials are tuned to Base's main slot, which therefore has to
    // be a valid index.
    mainHz = waves::SlotFrequency[file.MainSlot];
  }
  if (mainHz > 0.0) file.MainSlot = NearestSlot(mainHz);
  // Waits until all lines are read, since either limit may be given first or left at its default.
  if (file.Positions[settings::HighestNote] < file.Positions[settings::LowestNote] + 3) {
    Error = "the playing range needs at least three notes from lowest to highest";
    return false;
  }

  for (const TPartial& p : partials) {
    const double hz = p.Ratio * mainHz;
    const int slot = NearestSlot(hz);
    if (slot < 0) continue;  // beyond the bank: not heard at the main pitch
    double amplitude = p.Amplitude;
    if (!formants.empty()) {
      // Formants add to the floor: with floor 0.1 and a formant at 500 Hz, width 100, gain 2, a
      // partial at 600 Hz has d = 1 and a shape of 0.1 + 2 x 0.607, about 1.31. Without formants
      // the floor has no effect.
      double shape = floor;
      for (const TFormant& f : formants) {
        const double d = (hz - f.Hz) / f.Width;
        shape += f.Gain * std::exp(-0.5 * d * d);
      }
      amplitude *= shape;
    }
    for (int k = -spread; k <= spread; ++k) {
      const int s = slot + k;
      if (s < 0 || s >= waves::SlotCount) continue;
      // Dividing by spread + 1 keeps the outermost neighbour audible: a spread of 2 gives 1, 2/3
      // and 1/3. Overlapping partials add up in a slot.
      const double fade = 1.0 - std::abs(k) / static_cast<double>(spread + 1);
      file.Spectrum[s] += static_cast<float>(amplitude * fade);
    }
  }

  float largest = 0.0f;
  double sum = 0.0;
  double squares = 0.0;
  for (float v : file.Spectrum) {
    largest = std::max(largest, v);
    sum += std::max(v, 0.0f);
    squares += static_cast<double>(v) * v;
  }
  // Also guards the division by largest below.
  if (largest <= 0.0f) {
    Error = "the recipe makes a silent instrument";
    return false;
  }
  for (float& v : file.Spectrum) v /= largest;
  if (autoGain) {
    // One note at full volume stays below full scale (the sine tables peak
    // at 100, the output at 32767): all slots in phase for a few partials,
    // three times the root-mean-square sum for many, whose phases spread.
    const double peak = 100.0 * std::min(sum, 3.0 * std::sqrt(squares)) / largest;
    file.MasterGain = static_cast<float>(std::min<double>(waves::DefaultMasterGain, 32000.0 / peak));
  }
  file.StoredMainSlot = file.MainSlot;
  // Out is assigned only on success; after an error it keeps its former contents.
  Out = file;
  return true;
}

}  // namespace instrument
