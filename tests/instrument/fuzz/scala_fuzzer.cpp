// libFuzzer harness of the Scala readers and the tuning made from what they
// read. The input is a .scl file up to its first NUL byte and a .kbm file
// after it (none without a NUL). Whatever the bytes: a file is refused with a
// line inside the file and a message, leaving the caller's value as it was,
// or read into values within the documented limits; and the tuning then made
// (with a root, A4 and strength taken from the input's last bytes) gives
// finite, ordered answers to every question the surface and MIDI ask.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "tuning/glide.h"
#include "tuning/scala.h"
#include "tuning/surface.h"
#include "tuning/tuning.h"

namespace {

// The lines as the readers count them: "\n", "\r\n" and "\r" end one.
int Lines(std::string_view Text) {
  int lines = 0;
  for (std::size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') ++i;
    if (Text[i] == '\n' || Text[i] == '\r') ++lines;
  }
  if (!Text.empty() && Text.back() != '\n' && Text.back() != '\r') ++lines;
  return std::max(lines, 1);
}

void CheckError(const tuning::TReadError& Error, std::string_view Text) {
  FUZZ_REQUIRE(Error.Line >= 1 && Error.Line <= Lines(Text));
  FUZZ_REQUIRE(!Error.Message.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view sclText = input.substr(0, nul);
  const std::string_view kbmText = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  tuning::TReadError error;
  tuning::TScale scale;
  scale.Description = "kept";
  scale.Cents = {700.0, 1200.0};
  if (!tuning::ParseScale(sclText, scale, error)) {
    CheckError(error, sclText);
    FUZZ_REQUIRE(scale.Description == "kept" && scale.Cents == (std::vector<double>{700.0, 1200.0}));
    scale = tuning::ChromaticScale();
  } else {
    FUZZ_REQUIRE(scale.Notes() >= 1 && scale.Notes() <= tuning::MaxScaleNotes);
    for (double c : scale.Cents) FUZZ_REQUIRE(std::fabs(c) <= 120000.0);
    FUZZ_REQUIRE(scale.PeriodCents() >= 1.0);
  }

  std::optional<tuning::TKeyboardMap> map;
  if (!kbmText.empty()) {
    tuning::TKeyboardMap m;
    m.MiddleKey = -3;
    if (!tuning::ParseKeyboardMap(kbmText, m, error)) {
      CheckError(error, kbmText);
      FUZZ_REQUIRE(m.MiddleKey == -3);
    } else {
      FUZZ_REQUIRE(m.Size >= 0 && m.Size <= tuning::MaxScaleNotes);
      FUZZ_REQUIRE(0 <= m.FirstKey && m.FirstKey <= m.LastKey && m.LastKey <= 127);
      FUZZ_REQUIRE(m.MiddleKey >= 0 && m.MiddleKey <= 127 && m.ReferenceKey >= 0 && m.ReferenceKey <= 127);
      FUZZ_REQUIRE(std::isfinite(m.ReferenceHz) && m.ReferenceHz > 0.0);
      FUZZ_REQUIRE(static_cast<int>(m.Map.size()) <= m.Size);
      for (int d : m.Map) FUZZ_REQUIRE(d >= -1);
      map = m;
    }
  }

  const uint8_t last = size > 0 ? data[size - 1] : 0;
  const tuning::TTuning t(scale, map, last, 400.0 + last * 0.3);
  FUZZ_REQUIRE(t.A4Hz() >= tuning::MinA4Hz && t.A4Hz() <= tuning::MaxA4Hz);
  const auto pitches = tuning::MidiKeyPitches(t);
  for (int key = 0; key < 128; ++key) {
    const double p = t.KeyPitch(key), hz = t.KeyFrequency(key);
    if (std::isnan(p)) {
      FUZZ_REQUIRE(hz == 0.0 && std::isnan(pitches[key]));
    } else {
      FUZZ_REQUIRE(std::fabs(p) <= 1200.0 && std::isfinite(hz) && hz > 0.0);
      FUZZ_REQUIRE(std::isfinite(tuning::PlayedFrequency(p)));
    }
  }

  // The notes of a wide surface, in order, and the nearest of them to
  // pitches across it.
  const std::vector<tuning::TScaleNote> notes = t.Notes(-60.0, 60.0);
  FUZZ_REQUIRE(notes.size() <= static_cast<std::size_t>(tuning::MaxListedNotes));
  const bool whole = notes.size() < static_cast<std::size_t>(tuning::MaxListedNotes);
  for (std::size_t i = 0; i < notes.size(); ++i) {
    FUZZ_REQUIRE(notes[i].Pitch >= -60.0 && notes[i].Pitch <= 60.0);
    FUZZ_REQUIRE(i == 0 || notes[i].Pitch > notes[i - 1].Pitch);
    FUZZ_REQUIRE(notes[i].Degree >= 0 && notes[i].Degree <= scale.Notes());
    FUZZ_REQUIRE(std::fabs(notes[i].Cents) <= 50.0 + 1e-9 && !notes[i].Name.empty());
  }
  for (double p = -59.0; p < 59.0 && whole; p += 0.37) {
    const double n = t.NearestPitch(p);
    FUZZ_REQUIRE(std::isfinite(n));
    const auto above = std::lower_bound(notes.begin(), notes.end(), p,
                                        [](const tuning::TScaleNote& a, double b) { return a.Pitch < b; });
    double best = INFINITY;
    if (above != notes.end()) best = std::min(best, above->Pitch - p);
    if (above != notes.begin()) best = std::min(best, p - (above - 1)->Pitch);
    FUZZ_REQUIRE(std::fabs(n - p) <= best + 1e-9);
  }

  const std::vector<surface::TLane> lanes = surface::ScaleLanes(t, 1300, 0, 98);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    FUZZ_REQUIRE(lanes[i].X1 <= lanes[i].X2);
    FUZZ_REQUIRE(i == 0 || lanes[i].X1 >= lanes[i - 1].X1);
  }

  tuning::TGlide glide(last % 101);
  for (int i = 0; i < 16; ++i) {
    const double raw = -30.0 + (size > 0 ? data[i % size] & 0x3F : i) * 0.9;
    const double played = glide.Update(i * 0.01, raw, t.NearestPitch(raw));
    FUZZ_REQUIRE(std::isfinite(played));
  }
  return 0;
}
