#pragma once
// Scales: the built-in ones, Scala scale files (.scl) and Scala keyboard
// mappings (.kbm). Plain C++; a reader takes the file's text and gives the
// value, or the first fault with its line, and then leaves the caller's
// value as it was.
//
// A .scl file:
//   ! a line starting with '!' is a comment, anywhere in the file
//   the first other line is the description (it may be empty)
//   the next is the number of notes N (1..4096)
//   then N pitch lines, the implied 1/1 not among them: a value with a '.'
//   is cents ("386.3137", "-5.", ".5"), any other a ratio ("5/4") or a
//   whole number ("3", which is 3/1). Blanks before the value are skipped;
//   after it, a blank and then anything (a name, a comment) is ignored.
//   The last degree is the period, the interval at which the scale repeats
//   (usually 2/1, but any interval of at least a cent).
// Where the format leaves room, this reader:
//   - skips blank lines after the description, as comments;
//   - ignores every line after the N pitches;
//   - refuses a value with something stuck to it ("5,5", "3/2x"), so that a
//     decimal comma is not read as a whole number;
//   - keeps negative degrees, degrees beyond the period and degrees out of
//     order as they are, in file order: keys step through them in that order
//     (TTuning), while the surface's notes are the degrees folded into one
//     period and sorted;
//   - refuses a ratio of zero or below, a degree more than 100 octaves from
//     1/1, a period below one cent (so a count of 0, a scale of 1/1 alone,
//     which repeats nothing), and fewer pitch lines than announced, at the
//     file's last line.
//
// A .kbm file, one value a line after any comments, blank lines skipped:
//   map size (0..4096; 0 is a linear map: key after key, degree after
//   degree), first and last MIDI key retuned (0..127; the others are not
//   played), middle key (where the map's first entry sits), reference key
//   and its frequency in Hz, the degree that is the map's formal octave (0:
//   the scale's period), then up to map-size entries, each a scale degree
//   (0 or more) or 'x' for a key that is not played. Missing entries at the
//   end are not played; lines after the last entry are ignored. The
//   reference key must fall on a mapped entry.
#include <string>
#include <string_view>
#include <vector>

namespace tuning {

constexpr int MaxScaleNotes = 4096;

struct TScale {
  std::string Description;  // a built-in's name, or the .scl's description line
  // Degrees 1..N in cents, as listed; the last is the period.
  std::vector<double> Cents;
  // A built-in scale: every key plays its twelve-tone equal-tempered pitch,
  // and the degrees only say which notes the surface marks and rounds to.
  bool ChromaticKeys = false;

  int Notes() const { return static_cast<int>(Cents.size()); }
  double PeriodCents() const { return Cents.back(); }
  // Degree D in cents for any D: degree 0 is 1/1, degree N the period, and
  // so on up and down by whole periods.
  double DegreeCents(long long D) const;
};

struct TKeyboardMap {
  int Size = 0;  // keys in one repeat of the map; 0 for a linear map
  int FirstKey = 0;
  int LastKey = 127;
  int MiddleKey = 60;
  int ReferenceKey = 69;
  double ReferenceHz = 440.0;
  int OctaveDegree = 0;   // 0: the scale's period
  std::vector<int> Map;   // degrees from MiddleKey on; -1: not played. At most Size entries.
};

struct TReadError {
  int Line = 0;  // 1-based; 0 when the file itself could not be read
  std::string Message;
  // "line 4: ..." (or the message alone for line 0).
  std::string Text() const;
};

bool ParseScale(std::string_view Text, TScale& Scale, TReadError& Error);
bool ParseKeyboardMap(std::string_view Text, TKeyboardMap& Map, TReadError& Error);
// The same from a file (UTF-8 name, at most 1 MiB).
bool ReadScaleFile(const std::string& FileName, TScale& Scale, TReadError& Error);
bool ReadKeyboardMapFile(const std::string& FileName, TKeyboardMap& Map, TReadError& Error);
// A file's text as those read it (at most 1 MiB), for a caller that keeps it.
bool ReadTuningText(const std::string& FileName, std::string& Text, TReadError& Error);

// The built-in scales, all within twelve-tone equal temperament.
struct TBuiltinScale {
  const char* Id;    // "natural-minor": for files and command lines
  const char* Name;  // "Natural minor": for people
};
const std::vector<TBuiltinScale>& BuiltinScales();
// False (Scale unchanged) for an unknown id.
bool BuiltinScale(std::string_view Id, TScale& Scale);
// The chromatic scale: twelve equal steps to 2/1.
TScale ChromaticScale();

}  // namespace tuning
