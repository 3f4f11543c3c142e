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
#include "support/temp_folder.h"

namespace {

using tuning::TTuningSettings;

struct TStep {
  const char* What;
  std::function<void(settings::TSettings&, TTuningSettings&)> Do;
  int Strength;
  bool Standard;
  int StrengthHeard;  // how often listeners heard the strength change, in all
};

TEST(TuningSettings, StrengthAndRangeModeStayInStep) {
  settings::TSettings s;
  TTuningSettings t(s);
  int heard = 0;
  t.AddListener([&](TTuningSettings::TPart p) { heard += p == TTuningSettings::tpStrength; });
  EXPECT_EQ(t.Strength(), 0);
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
  const int listener = t.AddListener([&](TTuningSettings::TPart p) { heard.push_back(p); });
  EXPECT_TRUE(t.Plain());
  EXPECT_EQ(t.ScaleId(), "chromatic");
  EXPECT_DOUBLE_EQ(t.Tuning().KeyFrequency(61), 440.0 * std::exp2(-8.0 / 12.0));

  const std::filesystem::path dir = testtemp::OwnFolder();
  const std::string fifths = (dir / "settings_19.scl").string(), bad = (dir / "settings_bad.scl").string();
  const std::string map = (dir / "settings_map.kbm").string(), badMap = (dir / "settings_bad.kbm").string();
  {
    std::ofstream f(fifths);
    f << std::setprecision(12) << "19 equal\n19\n";
    for (int k = 1; k <= 19; ++k) f << 1200.0 * k / 19 << (k == 19 ? "." : "") << "\n";
  }
  std::ofstream(bad) << "Broken\n3\n100.0\n5/0\n";
  // Key 60 plays degree 0 at 261.6255653 Hz, and every key one degree on.
  std::ofstream(map) << "0\n0\n127\n60\n60\n261.6255653\n0\n";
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
  EXPECT_NEAR(t.Tuning().KeyPitch(63), -7.0 + 12.0 / 19.0, 1e-9);
  t.SetA4Hz(500.0);
  EXPECT_EQ(t.A4Hz(), 466.0);
  EXPECT_NEAR(t.Tuning().KeyPitch(62), -7.0 + 12.0 * std::log2(466.0 / 440.0), 1e-9);
  ASSERT_TRUE(t.SetMapFile(map, error)) << error.Text();
  EXPECT_NEAR(t.Tuning().KeyPitch(60), -9.0, 1e-6) << "the map places the keys, not the root";
  EXPECT_NEAR(t.Tuning().KeyPitch(79), 3.0, 1e-6);
  t.ClearMap();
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
  t.SetRoot(48);
  EXPECT_TRUE(t.Plain());
  ASSERT_TRUE(t.SetBuiltinScale("minor-pentatonic"));
  EXPECT_FALSE(t.Plain());
  t.RemoveListener(listener);
  for (const std::string& f : {fifths, bad, map, badMap}) std::remove(f.c_str());
}

}  // namespace
