// The rounding glide over time: a resting finger drawn to its note at the
// strength's rate, a moving one followed (vibrato and slides pass), and no
// jump anywhere in between. The finger is sampled every few milliseconds as
// the window would feed it; the scale is the chromatic one (whole pitches).
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "tuning/glide.h"
#include "tuning/scala.h"
#include "tuning/tuning.h"

namespace {

struct TSample {
  double T, Raw, Played;
  bool Resting;
};

// Drives a contact along Finger(t) from 0 to Seconds, every Step seconds.
std::vector<TSample> Drive(int Strength, double Seconds, double Step, const std::function<double(double)>& Finger) {
  tuning::TGlide glide(Strength);
  std::vector<TSample> samples;
  for (int i = 0; i * Step <= Seconds + 1e-9; ++i) {
    const double t = i * Step, raw = Finger(t);
    const double played = glide.Update(t, raw, std::nearbyint(raw));
    samples.push_back({t, raw, played, glide.Resting()});
  }
  return samples;
}

// Between two samples the played pitch moves at most as far as the finger
// plus what the glide covers in the time.
void ExpectNoJump(const std::vector<TSample>& s, int Strength) {
  const double rate = tuning::GlideRate(Strength);
  for (std::size_t i = 1; i < s.size(); ++i)
    ASSERT_LE(std::fabs(s[i].Played - s[i - 1].Played),
              std::fabs(s[i].Raw - s[i - 1].Raw) + rate * (s[i].T - s[i - 1].T) + 1e-12)
        << "t " << s[i].T << " strength " << Strength;
}

TEST(Glide, RateFromStrength) {
  EXPECT_EQ(tuning::GlideRate(0), 0.0);
  EXPECT_DOUBLE_EQ(tuning::GlideRate(1), 0.1);               // a semitone in 10 s
  EXPECT_DOUBLE_EQ(tuning::GlideRate(50), 3.1622776601683795);  // 0.1 x sqrt(1000)
  EXPECT_DOUBLE_EQ(tuning::GlideRate(99), 100.0);            // a semitone in 10 ms
  EXPECT_TRUE(std::isinf(tuning::GlideRate(100)));
  for (int s = 1; s < 100; ++s) EXPECT_LT(tuning::GlideRate(s - 1), tuning::GlideRate(s)) << s;
}

TEST(Glide, RestingFingerIsDrawnToItsNote) {
  // A finger held 0.3 semitone above a note, from the moment it lands.
  struct TCase {
    int Strength;
    double Rate;     // semitones per second, from the curve above
    double Arrives;  // 0.3 / Rate, rounded up to the 10 ms samples
  };
  const TCase cases[] = {{0, 0.0, INFINITY}, {1, 0.1, INFINITY}, {25, 0.542867543932386, 0.56},
                         {50, 3.1622776601683795, 0.10}, {99, 100.0, 0.01}, {100, INFINITY, 0.0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "strength " << c.Strength);
    ASSERT_DOUBLE_EQ(tuning::GlideRate(c.Strength), c.Rate);
    const std::vector<TSample> s = Drive(c.Strength, 2.0, 0.01, [](double) { return 0.3; });
    for (const TSample& x : s) {
      ASSERT_TRUE(x.Resting);
      if (x.T >= c.Arrives - 1e-9) {
        ASSERT_EQ(x.Played, 0.0) << "t " << x.T;  // exactly the note once there
      } else {
        ASSERT_NEAR(x.Played, 0.3 - c.Rate * x.T, 1e-12) << "t " << x.T;
        ASSERT_GT(x.Played, 0.0);
      }
    }
    if (c.Strength > 0 && c.Strength < 100) ExpectNoJump(s, c.Strength);
  }
}

TEST(Glide, VibratoPassesAndTheSemitoneModeSnapsIt) {
  // 5 Hz, ±0.4 semitone around 0.2: never still for the rest time.
  auto vibrato = [](double t) { return 0.2 + 0.4 * std::sin(2 * M_PI * 5 * t); };
  for (int strength : {1, 50, 99}) {
    SCOPED_TRACE(testing::Message() << "strength " << strength);
    const std::vector<TSample> s = Drive(strength, 1.0, 0.005, vibrato);
    ExpectNoJump(s, strength);
    for (const TSample& x : s) {
      if (x.T < 0.05) continue;  // the first few ms drew it a little towards the note
      ASSERT_FALSE(x.Resting) << "t " << x.T;
      ASSERT_EQ(x.Played, x.Raw) << "t " << x.T;
    }
  }
  for (const TSample& x : Drive(100, 1.0, 0.005, vibrato)) ASSERT_EQ(x.Played, std::nearbyint(x.Raw)) << x.T;
  for (const TSample& x : Drive(0, 1.0, 0.005, vibrato)) ASSERT_EQ(x.Played, x.Raw) << x.T;
}

TEST(Glide, SlideFollowsThenRestsOnTheNote) {
  // From 0 up to 2.3 semitones in half a second, then held.
  auto slide = [](double t) { return t < 0.5 ? 4.6 * t : 2.3; };
  const double rate = tuning::GlideRate(50);
  const std::vector<TSample> s = Drive(50, 1.5, 0.01, slide);
  ExpectNoJump(s, 50);
  double restFrom = -1.0;
  for (const TSample& x : s) {
    if (x.T < 0.1) {
      // Held on the note until the finger leaves the rest window, then
      // catching up with it.
      ASSERT_GE(x.Raw - x.Played, 0.0) << "t " << x.T;
      ASSERT_LE(x.Raw - x.Played, tuning::TGlide::RestSemitones + 1e-9) << "t " << x.T;
    } else if (x.T <= 0.5) {
      ASSERT_EQ(x.Played, x.Raw) << "t " << x.T;
    } else if (!x.Resting) {
      ASSERT_EQ(x.Played, 2.3) << "t " << x.T;  // stopped, not yet resting
    } else if (restFrom < 0.0) {
      restFrom = x.T;
    }
  }
  // The rest begins within the rest time of the finger's last step.
  EXPECT_GT(restFrom, 0.5);
  EXPECT_LE(restFrom, 0.5 + tuning::TGlide::RestSeconds + 0.01 + 1e-9);
  for (const TSample& x : s) {
    if (x.T < restFrom) continue;
    const double left = 0.3 - rate * (x.T - restFrom);
    if (left > 0) {
      ASSERT_NEAR(x.Played, 2.0 + left, 1e-9) << "t " << x.T;
    } else {
      ASSERT_EQ(x.Played, 2.0) << "t " << x.T;
    }
  }
  EXPECT_EQ(s.back().Played, 2.0);
}

TEST(Glide, SettingOffFromARestDoesNotJump) {
  // Held 0.3 above a note for half a second, then moving up at 2.5
  // semitones a second: it leaves the rest window between 0.54 and 0.55.
  auto finger = [](double t) { return t < 0.5 ? 0.3 : 0.3 + 2.5 * (t - 0.5); };
  for (int strength : {10, 50, 90}) {
    SCOPED_TRACE(testing::Message() << "strength " << strength);
    const std::vector<TSample> s = Drive(strength, 2.0, 0.01, finger);
    ExpectNoJump(s, strength);
    const double rate = tuning::GlideRate(strength);
    std::size_t off = 0;
    while (off < s.size() && s[off].Resting) ++off;
    ASSERT_LT(off, s.size());
    EXPECT_NEAR(s[off].T, 0.55, 1e-9);
    // What the rest had drawn the pitch from the finger shrinks at the rate
    // from the last resting sample on, then the pitch is the finger's.
    const double drawn = s[off - 1].Raw - s[off - 1].Played;
    EXPECT_GT(drawn, 0.1);
    for (std::size_t i = off; i < s.size(); ++i) {
      ASSERT_FALSE(s[i].Resting) << "t " << s[i].T;
      ASSERT_NEAR(s[i].Raw - s[i].Played, std::max(0.0, drawn - rate * (s[i].T - s[off - 1].T)), 1e-9)
          << "t " << s[i].T;
    }
    EXPECT_EQ(s.back().Played, s.back().Raw);
  }
}

TEST(Glide, TicksTimeAndSettling) {
  tuning::TGlide glide(50);
  EXPECT_EQ(glide.Update(10.0, 0.3, 0.0), 0.3);
  EXPECT_FALSE(glide.Settled());
  // Time that does not pass (or runs back) moves nothing.
  EXPECT_EQ(glide.Update(10.0, 0.3, 0.0), 0.3);
  EXPECT_EQ(glide.Tick(9.0), 0.3);
  EXPECT_NEAR(glide.Tick(10.05), 0.3 - 0.05 * tuning::GlideRate(50), 1e-12);
  EXPECT_FALSE(glide.Settled());
  EXPECT_EQ(glide.Tick(10.2), 0.0);
  EXPECT_TRUE(glide.Settled());
  EXPECT_EQ(glide.Played(), 0.0);
  // A tremor within the rest window passes as far as the rate cannot follow
  // it, and the still finger is back on the note.
  EXPECT_NEAR(glide.Update(10.21, 0.35, 0.0), 0.05 - 0.01 * tuning::GlideRate(50), 1e-12);
  EXPECT_EQ(glide.Update(10.25, 0.3, 0.0), 0.0);
  EXPECT_TRUE(glide.Settled());
  tuning::TGlide firm(99);
  firm.Update(0.0, 0.3, 0.0);
  EXPECT_EQ(firm.Tick(0.01), 0.0);
  EXPECT_EQ(firm.Update(0.02, 0.4, 0.0), 0.0) << "a firm hold does not let it pass";
  // The strength is clamped, and 0 and 100 never need ticks.
  glide.SetStrength(250);
  EXPECT_EQ(glide.Strength(), 100);
  EXPECT_EQ(glide.Update(10.3, 0.7, 1.0), 1.0);
  EXPECT_TRUE(glide.Settled());
  glide.SetStrength(-5);
  EXPECT_EQ(glide.Update(10.4, 0.7, 1.0), 0.7);
  EXPECT_TRUE(glide.Settled());
}

// A finger that comes to rest near the middle between two notes of C major
// (E4 and F4 a semitone apart, F4 and G4 two), trembling across the middle
// for a while and then still: it glides to the note nearest where it came to
// rest, never turns towards the other one (played is never nearer the other
// note than the finger itself), never leaves its note once there, and once
// the finger is still it arrives there, exactly, in the time the strength's
// rate takes.
TEST(Glide, ARestNearTheMiddleStaysOnTheNoteItRestedOn) {
  tuning::TScale major;
  ASSERT_TRUE(tuning::BuiltinScale("major", major));
  const tuning::TTuning tuning(major, std::nullopt, 60, 440.0);
  const double e4 = -5.0, f4 = -4.0, g4 = -2.0;
  ASSERT_EQ(tuning.NearestPitch(-4.45), f4);
  ASSERT_EQ(tuning.NearestPitch(-4.55), e4);
  ASSERT_EQ(tuning.NearestPitch(-3.05), f4);
  ASSERT_EQ(tuning.NearestPitch(-2.95), g4);
  struct TCase {
    const char* Name;
    double Centre;  // where the finger stops and trembles
    double From;    // where it slides from (the centre: it lands there)
    double Rested;  // the note nearest the centre
    double Other;   // the note across the middle
  };
  const TCase cases[] = {
      {"lands just above the middle of E and F", -4.47, -4.47, f4, e4},
      {"lands just below the middle of E and F", -4.53, -4.53, e4, f4},
      {"lands just below the middle of F and G", -3.03, -3.03, f4, g4},
      {"lands just above the middle of F and G", -2.97, -2.97, g4, f4},
      {"slides up to just below the middle of F and G", -3.01, -6.0, f4, g4},
      {"slides down to just above the middle of E and F", -4.49, -1.0, f4, e4},
  };
  // Seconds: the slide, the stop before the tremor, the tremor.
  constexpr double Step = 0.005, Slide = 0.4, Stop = 0.15, Tremor = 1.5;
  constexpr double Still = Slide + Stop + Tremor;
  for (int strength : {5, 30, 60, 95}) {
    const double rate = tuning::GlideRate(strength);
    for (const TCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.Name << ", strength " << strength);
      ASSERT_EQ(tuning.NearestPitch(c.Centre), c.Rested);
      // At most 0.05 either way of the centre: within a rest's window.
      auto finger = [&](double t) {
        if (t < Slide) return c.From + (c.Centre - c.From) * t / Slide;
        if (t < Slide + Stop) return c.Centre;
        const double u = std::min(t, Still) - Slide - Stop;
        return c.Centre + 0.035 * std::sin(2 * M_PI * 6 * u) + 0.015 * std::sin(2 * M_PI * 17 * u);
      };
      const double still = finger(Still);
      const double end = Still + 1.0 / rate + 0.5;  // long enough to get there from anywhere near
      tuning::TGlide glide(strength);
      double arrived = NAN, lastDistance = INFINITY;
      bool sawOther = false;
      for (int i = 0; i * Step <= end; ++i) {
        const double t = i * Step, raw = finger(t);
        const double target = tuning.NearestPitch(raw);
        const double played = glide.Update(t, raw, target);
        sawOther |= target == c.Other;
        if (t < Slide + Stop) continue;
        ASSERT_TRUE(glide.Resting()) << "t " << t << ": not resting";
        ASSERT_GE(std::fabs(played - c.Other), std::fabs(raw - c.Other) - 1e-12)
            << "t " << t << ": turned towards the other note (played " << played << ", finger " << raw << ")";
        if (t < Still) continue;
        if (!std::isnan(arrived)) {
          ASSERT_EQ(played, c.Rested) << "t " << t << ": left its note";
        } else if (played == c.Rested) {
          arrived = t;
        }
        const double distance = std::fabs(played - c.Rested);
        ASSERT_LE(distance, lastDistance + 1e-12) << "t " << t << ": moved away from its note";
        lastDistance = distance;
      }
      EXPECT_TRUE(sawOther) << "the tremor never crossed the middle";
      ASSERT_FALSE(std::isnan(arrived)) << "the still finger (at " << still << ") never reached " << c.Rested;
      EXPECT_LE(arrived - Still, std::fabs(still - c.Rested) / rate + 2 * Step);
    }
  }
}

}  // namespace
