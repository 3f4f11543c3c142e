/*
 * Checks the settings store through free functions that share one state: positions, the tone range
 * and the two listeners. What one test sets would carry over to the next, so both begin and end
 * with ResetDefaults, and listeners are detached before the locals they capture go out of scope.
 */
#include <gtest/gtest.h>

#include <vector>

#include "settings/settings_store.h"

using namespace settings;

TEST(SettingsStoreTest, DefaultsRangesAndClamping) {
  ResetDefaults();
  struct Case {
    TSettingId id;
    int min, max, def;
  };
  const Case cases[] = {{TrackBarAttackTime, 1, 25, 1},         {TrackBarReleaseTime, 1, 200, 1},
                        {TrackBarLowestPlayingNote, 0, 90, 0},  {TrackBarHighestPlayingNote, 8, 98, 98},
                        {TrackBarNoiseReduction, 1, 50, 2},     {TrackBarWebCam, 450, 750, 650}};
  for (const Case& c : cases) {
    EXPECT_EQ(Position(c.id), c.def);
    SetPosition(c.id, c.min - 1);
    EXPECT_EQ(Position(c.id), c.min);
    SetPosition(c.id, c.max + 1000);
    EXPECT_EQ(Position(c.id), c.max);
    // A value inside the range is kept as given: 451 stays 451 for the webcam.
    SetPosition(c.id, c.min + 1);
    EXPECT_EQ(Position(c.id), c.min + 1);
  }
  ResetDefaults();
  EXPECT_EQ(Position(TrackBarWebCam), 650);
  EXPECT_FLOAT_EQ(NoiseThreshold(), 0.002f);
}

TEST(SettingsStoreTest, EverySetTellsTheListenerEvenWhenClamped) {
  ResetDefaults();
  std::vector<TSettingId> heard;
  SetChangeListener([&](TSettingId id) { heard.push_back(id); });
  // 500 is stored as 200, the top of the range, and is still announced.
  SetPosition(TrackBarReleaseTime, 500);
  SetPosition(TrackBarWebCam, 600);
  SetChangeListener(nullptr);
  SetPosition(TrackBarAttackTime, 3);
  EXPECT_EQ(heard, (std::vector<TSettingId>{TrackBarReleaseTime, TrackBarWebCam}));
  bool toneHeard = false;
  SetToneRangeListener([&] { toneHeard = true; });
  SetStandardToneRange(true);
  SetToneRangeListener(nullptr);
  EXPECT_TRUE(StandardToneRange());
  EXPECT_TRUE(toneHeard);
  ResetDefaults();
  EXPECT_FALSE(StandardToneRange());
}
