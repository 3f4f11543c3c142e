/*
 * Exercises the settings object through its public calls: positions are set and read back, and
 * listeners record what they are told in local vectors and counters. Each test builds its own
 * TSettings, so nothing carries over between them. The expectations right after a set rely on
 * listeners being called before the setter returns.
 */
#include <gtest/gtest.h>

#include <vector>

#include "settings/settings_store.h"

using namespace settings;

TEST(SettingsTest, DefaultsRangesAndClamping) {
  TSettings s;
  struct Case {
    TSettingId id;
    int min, max, def;
  };
  const Case cases[] = {{AttackTime, 1, 25, 1}, {ReleaseTime, 1, 200, 1},     {LowestNote, 0, 90, 0},
                        {HighestNote, 8, 98, 98}, {NoiseReduction, 1, 50, 2}, {WebcamSensitivity, 450, 750, 650}};
  for (const Case& c : cases) {
    EXPECT_EQ(s.Position(c.id), c.def);
    // For AttackTime, 0 reads back as 1, 1001 as 25, and 2 stays 2.
    s.SetPosition(c.id, c.min - 1);
    EXPECT_EQ(s.Position(c.id), c.min);
    s.SetPosition(c.id, c.max + 1000);
    EXPECT_EQ(s.Position(c.id), c.max);
    s.SetPosition(c.id, c.min + 1);
    EXPECT_EQ(s.Position(c.id), c.min + 1);
  }
  // The loop left WebcamSensitivity at 451, so reading 650 shows the reset worked; NoiseReduction
  // at 2 gives the 0.002 threshold.
  s.ResetDefaults();
  EXPECT_EQ(s.Position(WebcamSensitivity), 650);
  EXPECT_FLOAT_EQ(s.NoiseThreshold(), 0.002f);
  // Two objects share nothing.
  TSettings other;
  s.SetPosition(AttackTime, 9);
  EXPECT_EQ(other.Position(AttackTime), 1);
}

TEST(SettingsTest, EverySetTellsEachListenerUntilItIsRemoved) {
  TSettings s;
  std::vector<TSettingId> first, second;
  const int a = s.AddListener([&](TSettingId id) { first.push_back(id); });
  s.AddListener([&](TSettingId id) { second.push_back(id); });
  s.SetPosition(ReleaseTime, 500);  // clamped, and still told
  s.RemoveListener(a);
  s.SetPosition(WebcamSensitivity, 600);
  EXPECT_EQ(first, (std::vector<TSettingId>{ReleaseTime}));
  EXPECT_EQ(second, (std::vector<TSettingId>{ReleaseTime, WebcamSensitivity}));

  int toneHeard = 0;
  const int t = s.AddToneRangeListener([&] { ++toneHeard; });
  s.SetStandardToneRange(true);
  EXPECT_TRUE(s.StandardToneRange());
  // The same call removes either kind of listener, by the id its Add returned; the count then
  // stays at 1.
  s.RemoveListener(t);
  s.SetStandardToneRange(false);
  EXPECT_EQ(toneHeard, 1);
  s.SetStandardToneRange(true);
  s.ResetDefaults();
  EXPECT_FALSE(s.StandardToneRange());
}

// A listener that sets another value (the playing range keeps three notes
// apart) is told again, inside the first call, and nobody is left out.
TEST(SettingsTest, AListenerMaySetAnotherValue) {
  TSettings s;
  std::vector<TSettingId> heard;
  s.AddListener([&](TSettingId id) {
    // With 20 and 40, 18 <= 40 holds, so HighestNote becomes 43. The id test stops the nested call
    // from recursing.
    if (id == LowestNote && s.Position(HighestNote) - 2 <= s.Position(LowestNote))
      s.SetPosition(HighestNote, s.Position(LowestNote) + 3);
  });
  s.AddListener([&](TSettingId id) { heard.push_back(id); });
  s.SetPosition(HighestNote, 20);
  heard.clear();
  s.SetPosition(LowestNote, 40);
  EXPECT_EQ(s.Position(LowestNote), 40);
  EXPECT_EQ(s.Position(HighestNote), 43);
  // The second listener hears the nested change first, then the outer one.
  EXPECT_EQ(heard, (std::vector<TSettingId>{HighestNote, LowestNote}));
}
