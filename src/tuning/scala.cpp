/*
 * Turns the text of Scala scale and keyboard-map files into TScale and TKeyboardMap values, and
 * builds the built-in scales from a table of semitones. The file readers load the whole text
 * through ReadText and hand it to a parser, which pulls lines from a TLines cursor, cuts out the
 * first word of each value line and checks it with PitchCents or WholeNumber. Each parser fills a
 * local value and moves it to the caller's only after the last check. On a fault, Fail records the
 * line and message and returns the false that travels up.
 */
#include "tuning/scala.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/file_io.h"

namespace tuning {
namespace {

constexpr double kMaxCents = 120000.0;  // 100 octaves
// Small enough that a degree which passed this bound fits an int, as the casts in ParseKeyboardMap
// need.
constexpr long long kMaxDegree = 100000;
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 20;

// Division rounded towards minus infinity, where C++ rounds towards zero: -3 / 12 is 0 with
// remainder -3, so 1 is taken off and the result is -1. Subtracting result * B then leaves a step
// in 0..B-1 even for keys and degrees below the start. B must not be zero.
long long FloorDiv(long long A, long long B) { return A / B - ((A % B != 0) && ((A < 0) != (B < 0))); }

// The text's lines, numbered from 1, with "\n", "\r\n" or "\r" ending each.
// Comment lines ('!' first, after any blanks) and, once Skip is set, blank
// lines are passed over.
class TLines {
 public:
  explicit TLines(std::string_view Text) : FText(Text) {
    if (FText.substr(0, 3) == "\xEF\xBB\xBF") FText.remove_prefix(3);  // a UTF-8 byte order mark
  }

  // The next line that counts, or nothing at the end of the text.
  std::optional<std::string_view> Next(bool SkipBlank) {
    // An empty text yields no line at all, and a line end that closes the text does not start
    // another, empty line.
    while (FAt < FText.size()) {
      std::size_t end = FAt;
      while (end < FText.size() && FText[end] != '\n' && FText[end] != '\r') ++end;
      const std::string_view line = FText.substr(FAt, end - FAt);
      FAt = end;
      // At the end of "a\r\nb"'s first line this moves from 1 to 3. Taking the pair as one ending
      // keeps the line numbers right and avoids a false blank line, which could pass for an empty
      // description.
      if (FAt < FText.size()) FAt += FText.substr(FAt, 2) == "\r\n" ? 2 : 1;
      // Counted before the skips below, so comments and blank lines are included and a reported
      // number matches the place in the file.
      ++FLine;
      const std::string_view body = Trimmed(line);
      if (!body.empty() && body[0] == '!') continue;
      if (SkipBlank && body.empty()) continue;
      // Handed out with its leading blanks. The view points into the constructor's text, which
      // must outlive it.
      return line;
    }
    return std::nullopt;
  }

  int Line() const { return FLine; }
  // Where a fault found at the end of the text is reported: its last line.
  int LastLine() const { return FLine > 0 ? FLine : 1; }

  static std::string_view Trimmed(std::string_view S) {
    std::size_t i = 0;
    while (i < S.size() && (S[i] == ' ' || S[i] == '\t')) ++i;
    return S.substr(i);
  }

 private:
  std::string_view FText;
  std::size_t FAt = 0;
  int FLine = 0;
};

// The value a line starts with: after any blanks, up to the next blank.
std::string_view FirstWord(std::string_view Line) {
  const std::string_view s = TLines::Trimmed(Line);
  std::size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\t') ++n;
  return s.substr(0, n);
}

// Makes a piece of the file fit for an error message, cutting it after 40 bytes. The cast to
// unsigned char matters: where char is signed, the bytes of a UTF-8 letter would be negative and
// be replaced as control bytes.
std::string Quoted(std::string_view S) {
  constexpr std::size_t kShown = 40;
  std::string q = "'" + std::string(S.substr(0, kShown)) + (S.size() > kShown ? "...'" : "'");
  // Control bytes would garble the message.
  for (char& c : q)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return q;
}

bool AllDigits(std::string_view S) {
  // An empty text is not a number, which is what refuses "/4", "3/" and a lone "-".
  if (S.empty()) return false;
  for (char c : S)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits to a number, nothing when it does not fit.
std::optional<unsigned long long> Digits(std::string_view S) {
  unsigned long long v = 0;
  const auto r = std::from_chars(S.data(), S.data() + S.size(), v);
  if (r.ec != std::errc() || r.ptr != S.data() + S.size()) return std::nullopt;
  return v;
}

// A whole number with an optional '-', within Low..High; Error says what is
// wrong otherwise.
bool WholeNumber(std::string_view Word, long long Low, long long High, const char* What, long long& Value,
                 std::string& Error) {
  // Only '-' is taken as a sign; "+5" fails the digit test.
  const bool negative = !Word.empty() && Word[0] == '-';
  const std::string_view digits = negative ? Word.substr(1) : Word;
  if (!AllDigits(digits)) {
    Error = Quoted(Word) + " is not a whole number (" + What + ")";
    return false;
  }
  const std::optional<unsigned long long> v = Digits(digits);
  // A number too big to handle is replaced by one just outside the range, so the range check below
  // refuses it: for 0..127, "99999999999" becomes 128. The message still quotes the word as
  // written.
  long long signedValue = 0;
  if (!v || *v > 1000000000ull)
    signedValue = negative ? Low - 1 : High + 1;  // beyond every range these files use
  else
    signedValue = negative ? -static_cast<long long>(*v) : static_cast<long long>(*v);
  if (signedValue < Low || signedValue > High) {
    Error = std::string(What) + " must be from " + std::to_string(Low) + " to " + std::to_string(High) +
            ", not " + Quoted(Word);
    return false;
  }
  Value = signedValue;
  return true;
}

// A pitch line's value in cents.
bool PitchCents(std::string_view Line, double& Cents, std::string& Error) {
  // A '.' alone decides the kind of value: "2.0" is two cents, "2" is the ratio 2/1.
  const std::string_view word = FirstWord(Line);
  if (word.find('.') != std::string_view::npos) {
    // Cents: an optional sign, digits with one '.', at least one digit.
    std::string_view body = word;
    const bool negative = !body.empty() && body[0] == '-';
    // The sign comes off here because from_chars takes no '+'; a '-' is put back at the end. "-5."
    // leaves "5.", with whole part "5" and an empty fraction, and gives -5.
    if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
    const std::size_t dot = body.find('.');
    const std::string_view whole = body.substr(0, dot), fraction = body.substr(dot + 1);
    // A second '.', an exponent or a letter ends up in one of the two parts and fails the digit
    // test, so from_chars below consumes the entire body.
    if ((!whole.empty() && !AllDigits(whole)) || (!fraction.empty() && !AllDigits(fraction)) ||
        (whole.empty() && fraction.empty())) {
      Error = Quoted(word) + " is not a pitch in cents";
      return false;
    }
    // Of such text only a number beyond the double's range fails.
    double v = 0.0;
    const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::fixed);
    if (r.ec != std::errc() || !(std::fabs(v) <= kMaxCents)) {
      Error = Quoted(word) + " is more than 100 octaves from 1/1";
      return false;
    }
    Cents = negative ? -v : v;
    return true;
  }
  if (!word.empty() && word[0] == '-') {
    Error = "the ratio " + Quoted(word) + " is negative";
    return false;
  }
  // A ratio n/d, or a whole number n.
  const std::size_t slash = word.find('/');
  const std::string_view num = word.substr(0, slash);
  // Without a slash the denominator is 1. Only the first slash splits, so "3/2/1" has the
  // denominator "2/1" and is refused.
  const std::string_view den = slash == std::string_view::npos ? std::string_view("1") : word.substr(slash + 1);
  if (!AllDigits(num) || !AllDigits(den)) {
    Error = Quoted(word) + " is not a pitch: cents have a '.', a ratio is n/d or a whole number";
    return false;
  }
  const std::optional<unsigned long long> n = Digits(num), d = Digits(den);
  if (!n || !d) {
    Error = "the ratio " + Quoted(word) + " has a number too large";
    return false;
  }
  // Must come before the logarithms, which have no finite value at zero.
  if (*n == 0 || *d == 0) {
    Error = "the ratio " + Quoted(word) + (*d == 0 ? " divides by zero" : " is zero");
    return false;
  }
  // Two 64-bit numbers are within 64 octaves of each other: no bound to check.
  const long double cents = 1200.0L * (std::log2(static_cast<long double>(*n)) - std::log2(static_cast<long double>(*d)));
  // 3/2 gives 1200 * (1.58496 - 1) = 701.955 cents; a ratio below one, such as 4/5, gives a
  // negative value.
  Cents = static_cast<double>(cents);
  return true;
}

// Returns false so that a caller can report and leave in one statement.
bool Fail(TReadError& Error, int Line, std::string Message) {
  Error.Line = Line;
  Error.Message = std::move(Message);
  return false;
}

bool ReadText(const std::string& FileName, std::string& Text, TReadError& Error) {
  std::FILE* f = platform::OpenFile(FileName, "rb");
  if (!f) return Fail(Error, 0, std::string("cannot open it: ") + std::strerror(errno));
  std::string text;
  char buffer[65536];
  bool bad = false;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
    text.append(buffer, n);
    // Stops soon after the limit is passed, so a huge file costs at most one buffer more than the
    // limit in memory. A file of exactly the limit is accepted.
    if (text.size() > kMaxFileBytes) break;
  }
  // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must be
  // asked before the file is closed.
  bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) return Fail(Error, 0, "cannot read it");
  if (text.size() > kMaxFileBytes) return Fail(Error, 0, "it is larger than 1 MiB");
  Text = std::move(text);
  return true;
}

}  // namespace

// Splits D into whole periods and a step of 0..N-1. In the major scale (N = 7), D = -1 gives
// period -1 and step 6, so -1200 + 1100 = -100 cents; D = 7 gives period 1 and step 0, so 1200.
// Cents starts at degree 1, hence step - 1, and must not be empty.
double TScale::DegreeCents(long long D) const {
  const long long n = static_cast<long long>(Cents.size());
  const long long periods = FloorDiv(D, n);
  const long long step = D - periods * n;
  return static_cast<double>(periods) * PeriodCents() + (step == 0 ? 0.0 : Cents[static_cast<std::size_t>(step - 1)]);
}

std::string TReadError::Text() const { return Line > 0 ? "line " + std::to_string(Line) + ": " + Message : Message; }

bool ParseScale(std::string_view Text, TScale& Scale, TReadError& Error) {
  TLines lines(Text);
  TScale scale;
  // Blank lines count here, since a blank first line is an empty description; skipping it would
  // take the note count for the description.
  const std::optional<std::string_view> description = lines.Next(false);
  if (!description) return Fail(Error, lines.LastLine(), "the file ends before the description and the number of notes");
  scale.Description = std::string(*description);
  while (!scale.Description.empty() && (scale.Description.back() == ' ' || scale.Description.back() == '\t'))
    scale.Description.pop_back();

  const std::optional<std::string_view> countLine = lines.Next(true);
  if (!countLine) return Fail(Error, lines.LastLine(), "the file ends before the number of notes");
  const std::string_view countWord = FirstWord(*countLine);
  if (!AllDigits(countWord)) return Fail(Error, lines.Line(), Quoted(countWord) + " is not a number of notes");
  const std::optional<unsigned long long> count = Digits(countWord);
  if (!count || *count > MaxScaleNotes)
    return Fail(Error, lines.Line(), "a scale has at most " + std::to_string(MaxScaleNotes) + " notes, not " + Quoted(countWord));
  if (*count == 0) return Fail(Error, lines.Line(), "a scale needs at least one note, its period");

  // Reserved only after the count is bounded, so a file cannot ask for an arbitrary amount of
  // memory.
  scale.Cents.reserve(*count);
  std::string message;
  while (scale.Cents.size() < *count) {
    const std::optional<std::string_view> line = lines.Next(true);
    if (!line)
      return Fail(Error, lines.LastLine(),
                  "the file ends after " + std::to_string(scale.Cents.size()) + " of the " + std::to_string(*count) +
                      " pitches it announces");
    double cents = 0.0;
    if (!PitchCents(*line, cents, message)) return Fail(Error, lines.Line(), message);
    scale.Cents.push_back(cents);
  }
  // The count is at least 1, so there is a last degree to test. Line() still stands at that
  // degree's line, because the loop reads no further.
  if (!(scale.PeriodCents() >= 1.0))
    return Fail(Error, lines.Line(), "the period (the last degree) must be at least one cent above 1/1");
  Scale = std::move(scale);
  return true;
}

bool ParseKeyboardMap(std::string_view Text, TKeyboardMap& Map, TReadError& Error) {
  TLines lines(Text);
  TKeyboardMap map;
  std::string message;
  // The seven fields before the map, in file order.
  struct TField {
    const char* What;
    long long Low, High;
    // Points into the local map; null marks the frequency, the one field that is not a whole
    // number.
    int* Value;
  };
  const TField fields[] = {
      {"the map size", 0, MaxScaleNotes, &map.Size},
      {"the first key retuned", 0, 127, &map.FirstKey},
      {"the last key retuned", 0, 127, &map.LastKey},
      {"the middle key", 0, 127, &map.MiddleKey},
      {"the reference key", 0, 127, &map.ReferenceKey},
      {"the reference frequency", 0, 0, nullptr},
      {"the formal octave's degree", 0, kMaxDegree, &map.OctaveDegree},
  };
  // Remembered because the reference key can be checked only once the map entries are read, when
  // the cursor is past its line.
  int referenceLine = 0;
  for (const TField& field : fields) {
    const std::optional<std::string_view> line = lines.Next(true);
    if (!line) return Fail(Error, lines.LastLine(), std::string("the file ends before ") + field.What);
    const std::string_view word = FirstWord(*line);
    if (!field.Value) {
      double hz = 0.0;
      const auto r = std::from_chars(word.data(), word.data() + word.size(), hz, std::chars_format::general);
      // A number out of a double's range is still a number, so it passes here and gets the range
      // message below.
      if (word.empty() || r.ptr != word.data() + word.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range))
        return Fail(Error, lines.Line(), Quoted(word) + " is not a frequency in Hz");
      // from_chars also reads "inf" and "nan"; both are refused here.
      if (r.ec != std::errc() || !std::isfinite(hz) || !(hz > 0.0) || hz > 1e9)
        return Fail(Error, lines.Line(), "the reference frequency must be above 0 and at most 1 GHz, not " + Quoted(word));
      map.ReferenceHz = hz;
      continue;
    }
    long long v = 0;
    if (!WholeNumber(word, field.Low, field.High, field.What, v, message)) return Fail(Error, lines.Line(), message);
    *field.Value = static_cast<int>(v);
    // Relies on the field order: the first key is already stored when the last one arrives.
    if (field.Value == &map.LastKey && map.LastKey < map.FirstKey)
      return Fail(Error, lines.Line(),
                  "the last key retuned (" + std::to_string(map.LastKey) + ") is below the first (" +
                      std::to_string(map.FirstKey) + ")");
    if (field.Value == &map.ReferenceKey) referenceLine = lines.Line();
  }
  // A linear map has size 0 and reads no entries.
  while (static_cast<int>(map.Map.size()) < map.Size) {
    const std::optional<std::string_view> line = lines.Next(true);
    if (!line) break;  // the keys left out at the end are not played
    const std::string_view word = FirstWord(*line);
    if (word == "x" || word == "X") {
      map.Map.push_back(-1);
      continue;
    }
    long long degree = 0;
    if (!WholeNumber(word, 0, kMaxDegree, "a mapped degree", degree, message))
      return Fail(Error, lines.Line(), message + " (or 'x' for a key not played)");
    map.Map.push_back(static_cast<int>(degree));
  }
  // Wraps the reference key into the map as TTuning::DegreePitchOffset does, since that key's
  // degree anchors the tuning's pitch. With size 12 and middle key 60, reference key 57 has step
  // -3 and entry 9. An entry that is 'x' or was left out has no degree to anchor to. A linear map
  // gives each key a degree, so it needs no check.
  if (map.Size > 0) {
    const long long step = map.ReferenceKey - map.MiddleKey;
    const long long entry = step - FloorDiv(step, map.Size) * map.Size;
    if (entry >= static_cast<long long>(map.Map.size()) || map.Map[static_cast<std::size_t>(entry)] < 0)
      return Fail(Error, referenceLine,
                  "the reference key " + std::to_string(map.ReferenceKey) + " falls on a key the map does not play");
  }
  Map = std::move(map);
  return true;
}

bool ReadTuningText(const std::string& FileName, std::string& Text, TReadError& Error) {
  return ReadText(FileName, Text, Error);
}

bool ReadScaleFile(const std::string& FileName, TScale& Scale, TReadError& Error) {
  std::string text;
  // Parsing runs only if the read succeeded, so Error holds the fault of whichever step failed.
  return ReadText(FileName, text, Error) && ParseScale(text, Scale, Error);
}

bool ReadKeyboardMapFile(const std::string& FileName, TKeyboardMap& Map, TReadError& Error) {
  std::string text;
  return ReadText(FileName, text, Error) && ParseKeyboardMap(text, Map, Error);
}

namespace {

struct TBuiltin {
  TBuiltinScale Names;
  std::vector<int> Semitones;  // degrees 1..N
};

// Built on the first call and kept. Each row leaves out the implied 1/1 and must end with its
// period, here 12 semitones.
const std::vector<TBuiltin>& Builtins() {
  static const std::vector<TBuiltin> builtins = {
      {{"chromatic", "Chromatic"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {{"major", "Major"}, {2, 4, 5, 7, 9, 11, 12}},
      {{"natural-minor", "Natural minor"}, {2, 3, 5, 7, 8, 10, 12}},
      {{"harmonic-minor", "Harmonic minor"}, {2, 3, 5, 7, 8, 11, 12}},
      {{"major-pentatonic", "Major pentatonic"}, {2, 4, 7, 9, 12}},
      {{"minor-pentatonic", "Minor pentatonic"}, {3, 5, 7, 10, 12}},
      {{"blues", "Blues"}, {3, 5, 6, 7, 10, 12}},
      {{"whole-tone", "Whole tone"}, {2, 4, 6, 8, 10, 12}},
  };
  return builtins;
}

}  // namespace

const std::vector<TBuiltinScale>& BuiltinScales() {
  // A copy of the names alone, made once; the pointers refer to string literals and so stay valid.
  static const std::vector<TBuiltinScale> names = [] {
    std::vector<TBuiltinScale> n;
    for (const TBuiltin& b : Builtins()) n.push_back(b.Names);
    return n;
  }();
  return names;
}

bool BuiltinScale(std::string_view Id, TScale& Scale) {
  for (const TBuiltin& b : Builtins()) {
    // The id must match exactly, case included.
    if (Id != b.Names.Id) continue;
    TScale scale;
    scale.Description = b.Names.Name;
    // Makes TTuning::KeyPitch place keys by plain semitones instead of by these degrees.
    scale.ChromaticKeys = true;
    // A semitone is 100 cents, so major becomes 200, 400, 500, 700, 900, 1100, 1200.
    for (int s : b.Semitones) scale.Cents.push_back(100.0 * s);
    Scale = std::move(scale);
    return true;
  }
  return false;
}

TScale ChromaticScale() {
  TScale scale;
  // The result can be ignored only while the table has this id. Without it the scale would be
  // empty, and TTuning, which falls back on this scale when given an unusable one, needs its last
  // degree as the period.
  BuiltinScale("chromatic", scale);
  return scale;
}

}  // namespace tuning
