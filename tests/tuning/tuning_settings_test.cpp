// The player's tuning setting: the strength and the range mode kept in step
// both ways, so the toolbar, a loaded instrument and the strength slider
// agree; and choices that read files, where a bad file changes nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <string>
#include <vector>

#include "settings/settings_store.h"
#include "tuning/tuning_settings.h"

namespace {

using tuning::TTuningSettings;

// The steps run in order on one pair of settings, so each row's expectations depend on the rows
// before it. Moving or adding a row shifts the later counts.
struct TStep {
  const char* What;
  // Takes both objects, so a step can come from either side: the range mode in s or the strength
  // in t.
  std::function<void(settings::TSettings&, TTuningSettings&)> Do;
  int Strength;
  bool Standard;
  int StrengthHeard;  // how often listeners heard the strength change, in all
};

TEST(TuningSettings, StrengthAndRangeModeStayInStep) {
  settings::TSettings s;
  TTuningSettings t(s);
  int heard = 0;
  // Adds 1 for a strength change and 0 for other parts, so the count ignores notifications about
  // anything else.
  t.AddListener([&](TTuningSettings::TPart p) { heard += p == TTuningSettings::tpStrength; });
  EXPECT_EQ(t.Strength(), 0);
  // The range mode is standard exactly when the strength is 100. Going smooth drops 100 to 0 but
  // leaves 60 alone, since 60 is smooth already; going standard raises 60 to 100. Values outside
  // the range are clamped, 250 to 100 and -3 to 0, and a step that changes nothing leaves the
  // count as it was.
  const TStep steps[] = {
      {"the notes button", [](auto&, auto& t) { t.SetStrength(100); }, 100, true, 1},
      {"a smooth instrument loaded", [](auto& s, auto&) { s.SetStandardToneRange(false); }, 0, false, 2},
      {"the strength slider", [](auto&, auto& t) { t.SetStrength(60); }, 60, false, 3},
      {"a smooth instrument keeps 60", [](auto& s, auto&) { s.SetStandardToneRange(false); }, 60, false, 3},
      {"a standard instrument", [](auto& s, auto&) { s.SetStandardToneRange(true); }, 100, true, 4},
      {"the same again tells nobody", [](auto& s, auto&) { s.SetStandardToneRange(true); }, 100, true, 4},
      {"99 is smooth", [](auto&, auto& t) { t.SetStrength(99); }, 99, false, 5},
      {"clamped", [](auto&, auto& t) { t.SetStrength(250); }, 100, true, 6},
      {"the smooth button", [](auto&, auto& t) { t.SetStrength(-3); }, 0, false, 7},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.What);
    step.Do(s, t);
    EXPECT_EQ(t.Strength(), step.Strength);
    EXPECT_EQ(s.StandardToneRange(), step.Standard);
    EXPECT_EQ(heard, step.StrengthHeard);
  }
  // A setting made in the standard tone range starts at 100.
  s.SetStandardToneRange(true);
  TTuningSettings late(s);
  EXPECT_EQ(late.Strength(), 100);
}

TEST(TuningSettings, FilesAndChoices) {
  settings::TSettings s;
  TTuningSettings t(s);
  std::vector<TTuningSettings::TPart> heard;
  // Records the parts in the order they are announced; the comparison further down checks order
  // and number together.
  const int listener = t.AddListener([&](TTuningSettings::TPart p) { heard.push_back(p); });
  EXPECT_TRUE(t.Plain());
  EXPECT_EQ(t.ScaleId(), "chromatic");
  // Key 61 lies 8 semitones below A4, about 277.18 Hz.
  EXPECT_DOUBLE_EQ(t.Tuning().KeyFrequency(61), 440.0 * std::exp2(-8.0 / 12.0));

  const std::filesystem::path dir = testing::TempDir();
  const std::string fifths = (dir / "settings_19.scl").string(), bad = (dir / "settings_bad.scl").string();
  const std::string map = (dir / "settings_map.kbm").string(), badMap = (dir / "settings_bad.kbm").string();
  {
    std::ofstream f(fifths);
    f << std::setprecision(12) << "19 equal\n19\n";
    // Twelve significant digits print the last degree as a bare 1200, which would be read as the
    // ratio 1200/1; the added dot makes it cents. The other degrees, such as 63.1578947368, never
    // come out whole and carry their own dot.
    for (int k = 1; k <= 19; ++k) f << 1200.0 * k / 19 << (k == 19 ? "." : "") << "\n";
  }
  std::ofstream(bad) << "Broken\n3\n100.0\n5/0\n";
  // Key 60 plays degree 0 at 261.6255653 Hz, and every key one degree on.
  std::ofstream(map) << "0\n0\n127\n60\n60\n261.6255653\n0\n";
  // Six lines, so the map ends before its octave degree and is refused.
  std::ofstream(badMap) << "1\n0\n127\n60\n69\n440\n";

  tuning::TReadError error;
  EXPECT_FALSE(t.SetBuiltinScale("no-such-scale"));
  EXPECT_FALSE(t.SetScaleFile(bad, error));
  EXPECT_EQ(error.Line, 4);
  EXPECT_FALSE(t.SetMapFile(badMap, error));
  EXPECT_GT(error.Line, 0);
  EXPECT_TRUE(heard.empty()) << "a refusal changes nothing and tells nobody";
  EXPECT_TRUE(t.Plain());

  ASSERT_TRUE(t.SetScaleFile(fifths, error)) << error.Text();
  EXPECT_EQ(t.ScaleId(), "");
  EXPECT_EQ(t.ScaleFile(), fifths);
  EXPECT_FALSE(t.Plain());
  // Root C4: key 61 plays one step of 19 above C4.
  EXPECT_NEAR(t.Tuning().KeyPitch(61), -9.0 + 12.0 / 19.0, 1e-9);
  t.SetRoot(62);
  // The root key now stands at -7, where key 62 lies counted from A4, and key 63 is one step of
  // 12/19 semitone above it.
  EXPECT_NEAR(t.Tuning().KeyPitch(63), -7.0 + 12.0 / 19.0, 1e-9);
  t.SetA4Hz(500.0);
  // 500 Hz is held to the upper limit of 466, which raises the root by 12 log2(466/440), about
  // 0.994 semitone.
  EXPECT_EQ(t.A4Hz(), 466.0);
  EXPECT_NEAR(t.Tuning().KeyPitch(62), -7.0 + 12.0 * std::log2(466.0 / 440.0), 1e-9);
  ASSERT_TRUE(t.SetMapFile(map, error)) << error.Text();
  // The map's own reference frequency also overrides A4 = 466, or key 60 would not be back at -9.
  // The tolerance is wider because the file gives that frequency to ten digits.
  EXPECT_NEAR(t.Tuning().KeyPitch(60), -9.0, 1e-6) << "the map places the keys, not the root";
  // Nineteen keys above key 60 make one period of 12 semitones: -9 + 12 = 3.
  EXPECT_NEAR(t.Tuning().KeyPitch(79), 3.0, 1e-6);
  t.ClearMap();
  // The second call finds no map and tells nobody: the list below has tpKeyboardMap twice, once
  // for setting the map and once for clearing it.
  t.ClearMap();
  EXPECT_EQ(t.MapFile(), "");
  t.SetScaleNotesOnly(true);
  EXPECT_EQ(heard, (std::vector<TTuningSettings::TPart>{TTuningSettings::tpScale, TTuningSettings::tpRoot,
                                                       TTuningSettings::tpA4, TTuningSettings::tpKeyboardMap,
                                                       TTuningSettings::tpKeyboardMap,
                                                       TTuningSettings::tpScaleNotesOnly}));

  // Back to the chromatic scale from another C at 440 Hz: the surface of old.
  t.SetScaleNotesOnly(false);
  ASSERT_TRUE(t.SetBuiltinScale("chromatic"));
  EXPECT_EQ(t.ScaleFile(), "");
  t.SetA4Hz(440.0);
  EXPECT_FALSE(t.Plain()) << "root D";
  // Key 48 is a C one octave below the first root, and the chromatic scale plays the same notes
  // from either.
  t.SetRoot(48);
  EXPECT_TRUE(t.Plain());
  ASSERT_TRUE(t.SetBuiltinScale("minor-pentatonic"));
  EXPECT_FALSE(t.Plain());
  // heard is declared after t and so destroyed before it; removing the listener leaves t without a
  // callback that refers to it.
  t.RemoveListener(listener);
  for (const std::string& f : {fifths, bad, map, badMap}) std::remove(f.c_str());
}

// A file's text given with its name (as the plugin keeps it, the file gone)
// is the tuning that reading the file gave, key for key, under the same
// name; a text that does not read is refused with its line and tells nobody.
TEST(TuningSettings, AFilesTextIsTheFile) {
  const std::filesystem::path dir = testing::TempDir();
  const std::string scaleText = "Just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
  const std::string mapText = "12\n0\n127\n60\n69\n432.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";
  const std::string scaleFile = (dir / "settings_text.scl").string(), mapFile = (dir / "settings_text.kbm").string();
  std::ofstream(scaleFile) << scaleText;
  std::ofstream(mapFile) << mapText;
  settings::TSettings s;
  TTuningSettings fromFiles(s), fromTexts(s);
  tuning::TReadError error;
  ASSERT_TRUE(fromFiles.SetScaleFile(scaleFile, error)) << error.Text();
  ASSERT_TRUE(fromFiles.SetMapFile(mapFile, error)) << error.Text();
  std::remove(scaleFile.c_str());
  std::remove(mapFile.c_str());

  std::vector<TTuningSettings::TPart> heard;
  fromTexts.AddListener([&](TTuningSettings::TPart p) { heard.push_back(p); });
  EXPECT_FALSE(fromTexts.SetScaleText(scaleFile, "Cut\n7\n9/8\n", error));
  EXPECT_EQ(error.Line, 3);
  EXPECT_FALSE(fromTexts.SetMapText(mapFile, "12\n0\n200\n", error));
  EXPECT_EQ(error.Line, 3);
  EXPECT_TRUE(heard.empty());
  EXPECT_TRUE(fromTexts.Plain());

  ASSERT_TRUE(fromTexts.SetScaleText(scaleFile, scaleText, error)) << error.Text();
  ASSERT_TRUE(fromTexts.SetMapText(mapFile, mapText, error)) << error.Text();
  EXPECT_EQ(heard, (std::vector<TTuningSettings::TPart>{TTuningSettings::tpScale, TTuningSettings::tpKeyboardMap}));
  EXPECT_EQ(fromTexts.ScaleFile(), scaleFile);
  EXPECT_EQ(fromTexts.ScaleId(), "");
  EXPECT_EQ(fromTexts.MapFile(), mapFile);
  EXPECT_EQ(fromTexts.Tuning().Scale().Description, "Just major");
  for (int key = 0; key < 128; ++key) {
    const double a = fromFiles.Tuning().KeyPitch(key), b = fromTexts.Tuning().KeyPitch(key);
    EXPECT_TRUE(a == b || (std::isnan(a) && std::isnan(b))) << "key " << key << ": " << a << " and " << b;
  }
  // Key 69 on degree 5 at 432 Hz: key 60 is 432 x 3/5.
  EXPECT_NEAR(fromTexts.Tuning().KeyFrequency(60), 259.2, 1e-9);
}

}  // namespace
