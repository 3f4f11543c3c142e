// The Scala readers on tables of good and bad files: the degrees read, and
// for a bad file the line and the reason, with the caller's value untouched.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tuning/scala.h"

namespace {

// 1200 log2(n / d).
double Cents(double n, double d = 1.0) { return 1200.0 * std::log2(n / d); }

// One row gives a whole file as a string, line ends included, and what reading it must yield. Text
// is never written to disk here; it goes straight to ParseScale.
struct TGoodScale {
  const char* Name;
  const char* Text;
  const char* Description;
  // In cents and in file order, without the implied 1/1, so a count of 3 means three values and
  // the last is the period. Inside this struct the name hides the function Cents; the table below
  // stands outside it, so Cents(5, 4) there still calls the function.
  std::vector<double> Cents;
};

// Ratios are worked out by Cents rather than typed in: 5/4 gives about 386.314, 7/5 about 582.512,
// and a bare 3 is read as 3/1, about 1901.955. In the byte order mark row the escape \xBF ends
// only because 'U' is not a hexadecimal digit; a description starting with A to F or a digit would
// need the string split there.
const TGoodScale GoodScales[] = {
    {"cents and ratios, comments between",
     "! meantone.scl\n!\nQuarter-comma meantone, part\n 3\n! the degrees\n193.157\n5/4\n2/1\n",
     "Quarter-comma meantone, part", {193.157, Cents(5, 4), 1200.0}},
    {"a whole number is n/1, text after a value is ignored",
     "Tritave\n2\n 7/5  E\\ lowered\n3 the period\n", "Tritave", {Cents(7, 5), Cents(3)}},
    {"empty description, CRLF, blank lines skipped",
     "\r\n 2\r\n\r\n701.955 fifth\r\n\t1200.\r\n", "", {701.955, 1200.0}},
    {"lone CR line ends",
     "Old Mac\r1\r2/1\r", "Old Mac", {1200.0}},
    {"negative and unsorted degrees kept in order",
     "Odd\n4\n-50.0\n900.0\n300.0\n1200.0\n", "Odd", {-50.0, 900.0, 300.0, 1200.0}},
    {"a degree beyond the period kept",
     "Wide\n2\n1300.0\n1200.0\n", "Wide", {1300.0, 1200.0}},
    {"lines after the count's pitches are ignored",
     "Extra\n1\n2/1\nnot a pitch\n3/2\n", "Extra", {1200.0}},
    {"cents without a whole part or a fraction, and a sign",
     "Forms\n3\n.5\n+7.\n1200.0\n", "Forms", {0.5, 7.0, 1200.0}},
    {"a byte order mark before the description",
     "\xEF\xBB\xBFUTF-8 name\n1\n2/1\n", "UTF-8 name", {1200.0}},
    {"a non-octave period",
     "Carlos alpha\n1\n78.0\n", "Carlos alpha", {78.0}},
};

// Each row gets a fresh scale and error, so nothing read from one row can make the next one pass.
// A failed ASSERT leaves the whole test, so the rows after it are not run.
TEST(ScalaReader, GoodScales) {
  for (const TGoodScale& c : GoodScales) {
    SCOPED_TRACE(c.Name);
    tuning::TScale scale;
    tuning::TReadError error;
    ASSERT_TRUE(tuning::ParseScale(c.Text, scale, error)) << error.Text();
    EXPECT_EQ(scale.Description, c.Description);
    // Must stop the test on a mismatch, because the loop below indexes both vectors by the
    // expected size.
    ASSERT_EQ(scale.Cents.size(), c.Cents.size());
    // A tolerance rather than equality, since ratios reach cents through a logarithm and may
    // differ in the last bits. The degree is printed from 1, as the file counts its pitches.
    for (std::size_t i = 0; i < c.Cents.size(); ++i) EXPECT_NEAR(scale.Cents[i], c.Cents[i], 1e-9) << "degree " << i + 1;
    // A scale read from text does not ask for chromatic keys; the built-in scales, checked in the
    // last test, do.
    EXPECT_FALSE(scale.ChromaticKeys);
  }
}

// Shared by the bad scales and the bad keyboard maps. Text is a std::string, not a pointer,
// because one row builds its file from 400 nines when the table is initialized.
struct TBadFile {
  const char* Name;
  std::string Text;
  // Counted from 1 over every line, comments and blank ones included. A file that ends too early
  // is reported at its last line: 4 for a count of 3 followed by two pitches, and 1 for an empty
  // file.
  int Line;
  // A part of the message, searched for anywhere in it, so the wording around it may change
  // without breaking the row.
  const char* Says;
};

const TBadFile BadScales[] = {
    {"empty file", "", 1, "ends before the description"},
    {"comments only", "! a\n! b\n", 2, "ends before the description"},
    {"no count", "Name\n! nothing more\n", 2, "ends before the number of notes"},
    {"count not a number", "Name\nseven\n", 2, "'seven' is not a number of notes"},
    {"negative count", "Name\n-3\n", 2, "'-3' is not a number of notes"},
    {"count 0: no period", "Name\n0\n", 2, "at least one note"},
    {"count too large", "Name\n5000\n", 2, "at most 4096 notes"},
    {"fewer pitches than the count", "Name\n3\n9/8\n5/4\n", 4, "ends after 2 of the 3 pitches"},
    {"fewer pitches, trailing comments", "Name\n3\n9/8\n! end\n", 4, "ends after 1 of the 3 pitches"},
    {"zero ratio", "Name\n2\n0/1\n2/1\n", 3, "is zero"},
    {"zero denominator", "Name\n2\n3/0\n2/1\n", 3, "divides by zero"},
    {"negative ratio", "Name\n2\n-3/2\n2/1\n", 3, "negative"},
    {"decimal comma", "Name\n2\n5,5\n2/1\n", 3, "'5,5' is not a pitch"},
    {"text stuck to a ratio", "Name\n2\n3/2x\n2/1\n", 3, "'3/2x' is not a pitch"},
    {"ratio without denominator", "Name\n1\n3/\n", 3, "is not a pitch"},
    {"two dots", "Name\n1\n1.2.3\n", 3, "not a pitch in cents"},
    {"a lone dot", "Name\n1\n.\n", 3, "not a pitch in cents"},
    {"cents with an exponent", "Name\n1\n1.2e3\n", 3, "not a pitch in cents"},
    {"huge cents", "Name\n1\n200000.0\n", 3, "more than 100 octaves"},
    {"cents beyond any double", "Name\n1\n" + std::string(400, '9') + ".0\n", 3, "more than 100 octaves"},
    {"huge ratio", "Name\n1\n99999999999999999999/1\n", 3, "too large"},
    {"period below a cent", "Name\n2\n100.0\n0.5\n", 4, "period"},
    {"period at 1/1", "Name\n1\n1/1\n", 3, "period"},
    {"negative period", "Name\n2\n100.0\n-1200.0\n", 4, "period"},
    {"a control byte, shown harmlessly", "Name\n1\n\x01\x02\n", 3, "'?" "?' is not a pitch"},
};

// The scale is filled before the call with values no row contains together, so a reader that
// stored the description or some pitches before meeting the fault would be caught by the last two
// checks.
TEST(ScalaReader, BadScalesSayWhereAndChangeNothing) {
  for (const TBadFile& c : BadScales) {
    SCOPED_TRACE(c.Name);
    tuning::TScale scale;
    scale.Description = "kept";
    scale.Cents = {700.0, 1200.0};
    tuning::TReadError error;
    ASSERT_FALSE(tuning::ParseScale(c.Text, scale, error));
    EXPECT_EQ(error.Line, c.Line) << error.Message;
    EXPECT_NE(error.Message.find(c.Says), std::string::npos) << error.Message;
    EXPECT_EQ(error.Text(), "line " + std::to_string(c.Line) + ": " + error.Message);
    EXPECT_EQ(scale.Description, "kept");
    EXPECT_EQ(scale.Cents, (std::vector<double>{700.0, 1200.0}));
  }
}

// White keys of a seven-note scale: the common hand-written mapping.
const char* const WhiteKeys =
    "! white.kbm\n12\n0\n127\n60\n69\n440.0\n7\n! mapping\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

// One map is reused for all four readings, so each must replace what the one before left: the
// linear map, for instance, has to empty the twelve entries of the white keys.
TEST(ScalaReader, GoodKeyboardMaps) {
  tuning::TKeyboardMap map;
  tuning::TReadError error;
  // The values come in a fixed order: size, first key, last key, middle key, reference key,
  // frequency, octave degree, then one entry per key of the pattern.
  ASSERT_TRUE(tuning::ParseKeyboardMap(WhiteKeys, map, error)) << error.Text();
  EXPECT_EQ(map.Size, 12);
  EXPECT_EQ(map.FirstKey, 0);
  EXPECT_EQ(map.LastKey, 127);
  EXPECT_EQ(map.MiddleKey, 60);
  EXPECT_EQ(map.ReferenceKey, 69);
  EXPECT_EQ(map.ReferenceHz, 440.0);
  EXPECT_EQ(map.OctaveDegree, 7);
  // An x becomes -1. The pattern starts at the middle key, so key 69 is entry 69 - 60 = 9, which
  // holds degree 5.
  EXPECT_EQ(map.Map, (std::vector<int>{0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6}));

  // Linear, blank lines, a frequency in exponent form, text after values.
  ASSERT_TRUE(tuning::ParseKeyboardMap("0\n\n10 first\n100\n62\n62\n2.6e2 Hz\n0\n", map, error)) << error.Text();
  EXPECT_EQ(map.Size, 0);
  EXPECT_EQ(map.FirstKey, 10);
  EXPECT_EQ(map.LastKey, 100);
  // 2.6e2 is accepted here, while a pitch such as 1.2e3 is refused in a scale.
  EXPECT_EQ(map.ReferenceHz, 260.0);
  EXPECT_TRUE(map.Map.empty());

  // Entries left out at the end are not played; lines after the map are ignored.
  ASSERT_TRUE(tuning::ParseKeyboardMap("4\n0\n127\n60\n60\n261.6\n4\n0\n1\nX\n", map, error)) << error.Text();
  // The size is 4 but three entries are given, and the vector keeps just those three, without
  // padding. Code that indexes Map by Size must therefore check its length. A capital X counts as
  // x.
  EXPECT_EQ(map.Map, (std::vector<int>{0, 1, -1}));
  ASSERT_TRUE(tuning::ParseKeyboardMap("1\n0\n127\n60\n60\n261.6\n1\n0\n7\nnonsense\n", map, error));
  EXPECT_EQ(map.Map, (std::vector<int>{0}));
}

const TBadFile BadMaps[] = {
    {"empty", "", 1, "ends before the map size"},
    {"header cut short", "12\n0\n127\n60\n", 4, "ends before the reference key"},
    {"size not a number", "twelve\n", 1, "'twelve' is not a whole number (the map size)"},
    {"negative size", "-1\n", 1, "the map size must be from 0 to 4096"},
    {"key above 127", "12\n0\n128\n", 3, "the last key retuned must be from 0 to 127"},
    {"first above last", "12\n70\n60\n", 3, "is below the first"},
    {"frequency not a number", "0\n0\n127\n60\n69\nA440\n", 6, "'A440' is not a frequency"},
    {"frequency zero", "0\n0\n127\n60\n69\n0.0\n", 6, "must be above 0"},
    {"frequency infinite", "0\n0\n127\n60\n69\ninf\n", 6, "must be above 0"},
    {"octave degree negative", "0\n0\n127\n60\n69\n440\n-2\n", 7, "the formal octave's degree must be from 0"},
    {"a degree not a number", "2\n0\n127\n60\n60\n440\n2\n0\ny\n", 9, "'y' is not a whole number (a mapped degree)"},
    {"a negative degree", "2\n0\n127\n60\n60\n440\n2\n0\n-1\n", 9, "a mapped degree must be from 0"},
    {"reference key unmapped", "2\n0\n127\n60\n61\n440\n2\n0\nx\n", 5, "the reference key 61 falls on a key the map does not play"},
    {"reference key left out", "3\n0\n127\n60\n62\n440\n3\n0\n1\n", 5, "the reference key 62"},
};

TEST(ScalaReader, BadKeyboardMapsSayWhereAndChangeNothing) {
  for (const TBadFile& c : BadMaps) {
    SCOPED_TRACE(c.Name);
    tuning::TKeyboardMap map;
    // A middle key no row uses. It is the fourth value of a file, so in the rows that fail later a
    // reader writing straight into the caller's map would have replaced it with 60.
    map.MiddleKey = 33;
    tuning::TReadError error;
    ASSERT_FALSE(tuning::ParseKeyboardMap(c.Text, map, error));
    EXPECT_EQ(error.Line, c.Line) << error.Message;
    EXPECT_NE(error.Message.find(c.Says), std::string::npos) << error.Message;
    EXPECT_EQ(map.MiddleKey, 33);
  }
}

// The line ends a player's editor may save a file with: Unix, Windows, the
// old Mac's, and a mix (lines pasted from elsewhere). Each case is written
// with "\n"; the test gives it each of these ends, with and without comment
// lines before it, as Scala files usually start.
const char* const LineEnds[][2] = {{"LF", "\n"}, {"CRLF", "\r\n"}, {"CR", "\r"}, {"mixed", nullptr}};

// A null End chooses the mix. Comment lines are added before the line ends are converted, so they
// get the same ends as the rest, and the byte order mark comes before them as the file's first
// bytes.
std::string WithLineEnds(const std::string& Text, const char* End, int CommentLines, bool ByteOrderMark = false) {
  // The order matters: "\n" only ever follows "\r\n". Were it to follow "\r", a blank line between
  // them would turn into one "\r\n" and the expected line numbers would be off by one. This also
  // holds where the list wraps round.
  static const char* const mix[] = {"\r\n", "\n", "\r", "\r\n", "\r"};
  std::string lines = ByteOrderMark ? "\xEF\xBB\xBF" : "";
  for (int i = 0; i < CommentLines; ++i) lines += i == 0 ? "! a file from another program\n" : "!\n";
  lines += Text;
  std::string out;
  int n = 0;
  for (char c : lines) {
    if (c != '\n') {
      out += c;
      continue;
    }
    // n runs over the whole file, comment lines included, so adding comments also shifts which end
    // each line of Text gets.
    out += End ? End : mix[n % 5];
    ++n;
  }
  return out;
}

// Also used for keyboard maps, which have no description: there an empty string only marks a file
// that must be read, and nullptr one that must be refused. Line and Says are not looked at in good
// rows.
struct TLineCase {
  const char* Name;
  const char* Text;         // with "\n" line ends
  const char* Description;  // nullptr: the file is refused
  int Line;                 // of the fault, counted in Text
  const char* Says;
};

const TLineCase ScaleLineCases[] = {
    {"plain", "Pythagorean part\n2\n9/8\n2/1\n", "Pythagorean part", 0, ""},
    {"blanks after the description are dropped", "Spaced out  \t\n1\n2/1\n", "Spaced out", 0, ""},
    {"empty description", "\n1\n1200.0\n", "", 0, ""},
    {"a '!' inside the description", "Just ! not a comment\n1\n3/2\n", "Just ! not a comment", 0, ""},
    {"blank lines and comments between", "Gaps\n\n! n\n2\n\n100.0\n! x\n\n2/1\n", "Gaps", 0, ""},
    {"no line end after the last pitch", "Unended\n1\n2/1", "Unended", 0, ""},
    {"a count that is not a number", "Name\nseven\n", nullptr, 2, "'seven' is not a number of notes"},
    {"a bad pitch after blank lines", "Name\n\n\n2\n0/1\n2/1\n", nullptr, 5, "is zero"},
    {"a bad pitch with text after it", "Name\n2\n9/8 tone\nabc five\n", nullptr, 4, "'abc' is not a pitch"},
    {"the period below a cent", "Name\n2\n100.0\n0.5\n", nullptr, 4, "period"},
    {"fewer pitches than announced", "Name\n3\n9/8\n5/4\n", nullptr, 4, "ends after 2 of the 3"},
    {"fewer pitches, comments at the end", "Name\n3\n9/8\n\n! end\n", nullptr, 5, "ends after 1 of the 3"},
    {"no count, only comments after", "Name\n! nothing\n! more\n", nullptr, 3, "ends before the number of notes"},
};

// A scale's description and a fault's line are the same whatever the line
// ends, counted as an editor shows the lines; from a file as from text.
TEST(ScalaReader, LineEndsAndCommentsFirstKeepTheDescriptionAndTheLine) {
  const std::filesystem::path dir = testing::TempDir();
  for (const TLineCase& c : ScaleLineCases) {
    tuning::TScale reference;
    tuning::TReadError unused;
    const bool good = c.Description != nullptr;
    // This plain reading checks that the row is good or bad as the table says, and leaves in
    // reference the degrees every variant must match.
    ASSERT_EQ(tuning::ParseScale(c.Text, reference, unused), good) << c.Name << ": " << unused.Text();
    for (const auto& end : LineEnds) {
      for (int comments : {0, 3, -3}) {
        // -3: three comment lines after a UTF-8 byte order mark, as Windows editors save.
        SCOPED_TRACE(testing::Message() << c.Name << ", " << end[0] << ", " << comments << " comment lines first");
        // The sign of comments only carries the byte order mark, so the number of lines is its
        // absolute value: -3 gives the mark and three comment lines.
        const std::string text = WithLineEnds(c.Text, end[1], std::abs(comments), comments < 0);
        // The process id keeps test processes running at the same time from writing each other's
        // file.
        const std::string file = (dir / ("line_ends_" + std::to_string(::getpid()) + ".scl")).string();
        // Binary, so that no translation alters the line ends under test. The stream is a
        // temporary, closed and flushed at the end of this statement, before the file is read
        // below.
        std::ofstream(file, std::ios::binary) << text;
        for (const bool fromFile : {false, true}) {
          SCOPED_TRACE(fromFile ? "from a file" : "from text");
          tuning::TScale scale;
          scale.Description = "kept";
          tuning::TReadError error;
          const bool read = fromFile ? tuning::ReadScaleFile(file, scale, error) : tuning::ParseScale(text, scale, error);
          if (good) {
            ASSERT_TRUE(read) << error.Text();
            EXPECT_EQ(scale.Description, c.Description);
            // Exact equality is right here: the same digits pass through the same reader, and only
            // the line ends around them differ.
            EXPECT_EQ(scale.Cents, reference.Cents);
          } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(error.Line, c.Line + std::abs(comments)) << error.Message;
            EXPECT_EQ(error.Text().substr(0, error.Text().find(':')), "line " + std::to_string(c.Line + std::abs(comments)));
            EXPECT_NE(error.Message.find(c.Says), std::string::npos) << error.Message;
            EXPECT_EQ(scale.Description, "kept");
          }
        }
        std::remove(file.c_str());
      }
    }
  }
}

const TLineCase MapLineCases[] = {
    {"white keys", "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n", "", 0, ""},
    {"linear, blank lines", "0\n\n10\n100\n62\n\n62\n261.6\n0\n", "", 0, ""},
    {"a frequency that is not one", "0\n0\n127\n60\n69\nA440\n", nullptr, 6, "'A440' is not a frequency"},
    {"a bad degree after blank lines", "2\n0\n127\n60\n60\n440\n2\n\n0\n\ny\n", nullptr, 11, "'y' is not a whole number"},
    {"the reference key unmapped", "2\n0\n127\n60\n61\n440\n2\n0\nx\n", nullptr, 5, "the reference key 61"},
    {"cut short", "12\n0\n127\n60\n\n", nullptr, 5, "ends before the reference key"},
};

TEST(ScalaReader, KeyboardMapsKeepTheirLinesWhateverTheLineEnds) {
  for (const TLineCase& c : MapLineCases) {
    tuning::TKeyboardMap reference;
    tuning::TReadError unused;
    const bool good = c.Description != nullptr;
    ASSERT_EQ(tuning::ParseKeyboardMap(c.Text, reference, unused), good) << c.Name << ": " << unused.Text();
    for (const auto& end : LineEnds) {
      for (int comments : {0, 2}) {
        SCOPED_TRACE(testing::Message() << c.Name << ", " << end[0] << ", " << comments << " comment lines first");
        // As with the scales, reference holds the reading with "\n" ends; good variants must equal
        // it field by field, and refused ones must leave the 33 below in place.
        tuning::TKeyboardMap map;
        map.MiddleKey = 33;
        tuning::TReadError error;
        const bool read = tuning::ParseKeyboardMap(WithLineEnds(c.Text, end[1], comments), map, error);
        if (good) {
          ASSERT_TRUE(read) << error.Text();
          EXPECT_EQ(map.Size, reference.Size);
          EXPECT_EQ(map.FirstKey, reference.FirstKey);
          EXPECT_EQ(map.LastKey, reference.LastKey);
          EXPECT_EQ(map.MiddleKey, reference.MiddleKey);
          EXPECT_EQ(map.ReferenceKey, reference.ReferenceKey);
          EXPECT_EQ(map.ReferenceHz, reference.ReferenceHz);
          EXPECT_EQ(map.OctaveDegree, reference.OctaveDegree);
          EXPECT_EQ(map.Map, reference.Map);
        } else {
          ASSERT_FALSE(read);
          EXPECT_EQ(error.Line, c.Line + comments) << error.Message;
          EXPECT_NE(error.Message.find(c.Says), std::string::npos) << error.Message;
          EXPECT_EQ(map.MiddleKey, 33);
        }
      }
    }
  }
}

TEST(ScalaReader, FilesAndBuiltins) {
  const std::filesystem::path dir = testing::TempDir();
  const std::string good = (dir / "tuning_good.scl").string(), big = (dir / "tuning_big.scl").string();
  std::ofstream(good) << "! good.scl\nJust fifth\n1\n3/2\n";
  // Ten bytes of a good scale, then 1 MiB of '!'. What follows the last pitch is ignored by the
  // parser, so the refusal expected below comes from the file's size, not its contents.
  std::ofstream(big) << "Big\n1\n2/1\n" << std::string(std::size_t{1} << 20, '!');
  tuning::TScale scale;
  tuning::TReadError error;
  ASSERT_TRUE(tuning::ReadScaleFile(good, scale, error)) << error.Text();
  EXPECT_EQ(scale.Description, "Just fifth");
  // The missing file must come last: the check for "cannot open" after the loop reads the error
  // left by the final round.
  for (const std::string& name : {big, (dir / "no such file.scl").string()}) {
    ASSERT_FALSE(tuning::ReadScaleFile(name, scale, error)) << name;
    // The fault lies with the file as a whole, so there is no line to name and Text() is the bare
    // message.
    EXPECT_EQ(error.Line, 0);
    EXPECT_EQ(error.Text(), error.Message);
  }
  EXPECT_NE(error.Message.find("cannot open"), std::string::npos) << error.Message;
  // Two failed readings into the same scale have left the first file's content alone.
  EXPECT_EQ(scale.Description, "Just fifth");
  std::remove(good.c_str());
  std::remove(big.c_str());

  // The built-ins: twelve-tone subsets whose keys stay chromatic.
  const std::vector<std::pair<const char*, std::vector<int>>> expected = {
      {"chromatic", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"major", {2, 4, 5, 7, 9, 11, 12}},
      {"natural-minor", {2, 3, 5, 7, 8, 10, 12}},
      {"harmonic-minor", {2, 3, 5, 7, 8, 11, 12}},
      {"major-pentatonic", {2, 4, 7, 9, 12}},
      {"minor-pentatonic", {3, 5, 7, 10, 12}},
      {"blues", {3, 5, 6, 7, 10, 12}},
      {"whole-tone", {2, 4, 6, 8, 10, 12}},
  };
  // Guards the indexing below. The list is compared by position, so a new built-in must be added
  // to expected at the same place.
  ASSERT_EQ(tuning::BuiltinScales().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_STREQ(tuning::BuiltinScales()[i].Id, expected[i].first);
    ASSERT_TRUE(tuning::BuiltinScale(expected[i].first, scale));
    EXPECT_TRUE(scale.ChromaticKeys);
    EXPECT_EQ(scale.Description, tuning::BuiltinScales()[i].Name);
    std::vector<int> semitones;
    // The cast cuts off the fraction, so the degrees must be whole hundreds: 700.0 gives 7, but
    // 699.9 would give 6 and fail.
    for (double c : scale.Cents) semitones.push_back(static_cast<int>(c / 100.0));
    EXPECT_EQ(semitones, expected[i].second) << expected[i].first;
  }
  // An unknown id is refused and leaves the scale as the loop's last round set it, which is why
  // the whole-tone description is still there.
  EXPECT_FALSE(tuning::BuiltinScale("dorian", scale));
  EXPECT_EQ(scale.Description, "Whole tone");
}

}  // namespace
