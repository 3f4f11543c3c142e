// Tunings: what MIDI keys play in published tunings against values worked
// out by hand from their ratios, the surface's notes and their names, MIDI
// through a tuning, and the bank's slots that play tuned notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "engine/voices.h"
#include "midi/midi_input.h"
#include "midi/mpe_output.h"
#include "tuning/tuning.h"

namespace {

constexpr double C4 = 261.6255653005986;  // 440 x 2^(-9/12)

// Uses EXPECT because a fatal ASSERT cannot stand in a function that returns a value. Text that
// fails to parse is reported, and the test goes on with whatever s holds.
tuning::TScale Scale(const std::string& Text) {
  tuning::TScale s;
  tuning::TReadError error;
  EXPECT_TRUE(tuning::ParseScale(Text, s, error)) << error.Text();
  return s;
}

tuning::TKeyboardMap Map(const std::string& Text) {
  tuning::TKeyboardMap m;
  tuning::TReadError error;
  EXPECT_TRUE(tuning::ParseKeyboardMap(Text, m, error)) << error.Text();
  return m;
}

// N equal divisions of Ratio as a .scl in cents.
std::string EqualScale(int N, double Ratio) {
  // The description line comes first, such as 19-ED, then the count. The loop writes degrees 1 to
  // N, so the last line is the period itself.
  std::string text = std::to_string(N) + "-ED\n" + std::to_string(N) + "\n";
  char line[64];
  for (int k = 1; k <= N; ++k) {
    // The fixed format always prints a decimal point, which makes the reader take the value as
    // cents: the first of 19 steps in an octave is 63.157894736842. Even the period is written
    // 1200.000000000000, not as a whole number that would be read as a ratio.
    std::snprintf(line, sizeof line, "%.12f\n", 1200.0 * std::log2(Ratio) * k / N);
    text += line;
  }
  return text;
}

// Seven degrees after the implied 1/1. Unmapped, seven keys make an octave; under WhiteKeys the
// same degrees spread over twelve.
const std::string JustMajor = "5-limit just major\n7\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
const std::string BohlenPierce =
    "Bohlen-Pierce, just\n13\n27/25\n25/21\n9/7\n7/5\n75/49\n5/3\n9/5\n49/25\n15/7\n7/3\n63/25\n25/9\n3/1\n";
// White keys of a seven-note scale, A4 = 440 Hz on degree 5.
const std::string WhiteKeys = "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

struct TKeyHz {
  int Key;
  double Hz;  // 0: not played
};

// The tuning is built in the table and each key's frequency is compared with a value worked out
// apart from the code under test.
struct TTuningCase {
  const char* Name;
  tuning::TTuning Tuning;
  std::vector<TKeyHz> Keys;
};

TEST(Tuning, PublishedTuningsAgainstHandValues) {
  tuning::TScale major;
  ASSERT_TRUE(tuning::BuiltinScale("major", major));
  // Below the root the degrees repeat one period down: in the just major from key 60, key 59 takes
  // 15/8 halved, or 15/16. On the white keys, A4 = 440 sits on degree 5, the 5/3, so the 1/1 on
  // key 60 is 440 x 3/5 = 264 and D is 264 x 9/8 = 297. In Bohlen-Pierce the period is 3/1, so 13
  // keys below 440 is a third of it. The linear map plays keys 48 to 72, which leaves 47 and 73
  // silent.
  const TTuningCase cases[] = {
      {"12 equal from a .scl", {Scale(EqualScale(12, 2.0)), std::nullopt},
       {{60, C4}, {61, 440.0 * std::exp2(-8.0 / 12)}, {69, 440.0}, {0, 440.0 * std::exp2(-69.0 / 12)},
        {127, 440.0 * std::exp2(58.0 / 12)}}},
      {"5-limit just major from C4, key after key", {Scale(JustMajor), std::nullopt, 60},
       {{60, C4}, {61, C4 * 9 / 8}, {62, C4 * 5 / 4}, {63, C4 * 4 / 3}, {64, C4 * 3 / 2}, {65, C4 * 5 / 3},
        {66, C4 * 15 / 8}, {67, C4 * 2}, {59, C4 * 15 / 16}, {53, C4 / 2}}},
      {"5-limit just major on the white keys, A4 = 440", {Scale(JustMajor), Map(WhiteKeys)},
       {{60, 264.0}, {62, 297.0}, {64, 330.0}, {65, 352.0}, {67, 396.0}, {69, 440.0}, {71, 495.0}, {72, 528.0},
        {48, 132.0}, {59, 247.5}, {61, 0.0}, {70, 0.0}}},
      {"19 equal from C4", {Scale(EqualScale(19, 2.0)), std::nullopt, 60},
       {{60, C4}, {61, 271.34627480760247}, {65, 313.977552428407}, {71, 390.80553276569003}, {79, C4 * 2},
        {59, 252.2530905109741}}},
      {"Bohlen-Pierce, period 3/1, from A4", {Scale(BohlenPierce), std::nullopt, 69},
       {{69, 440.0}, {70, 440.0 * 27 / 25}, {75, 440.0 * 5 / 3}, {82, 1320.0}, {56, 440.0 / 3},
        {57, 440.0 / 3 * 27 / 25}}},
      {"19 equal, linear map, A4 = 440 on the ninth step", {Scale(EqualScale(19, 2.0)), Map("0\n48\n72\n60\n69\n440\n0\n")},
       {{69, 440.0}, {60, 440.0 * std::exp2(-9.0 / 19)}, {72, 440.0 * std::exp2(3.0 / 19)}, {47, 0.0}, {73, 0.0}}},
      {"whole-tone keys: a map of one key, its octave two degrees",
       {Scale(EqualScale(12, 2.0)), Map("1\n0\n127\n60\n60\n261.6255653005986\n2\n0\n")},
       {{60, C4}, {61, C4 * std::exp2(2.0 / 12)}, {66, C4 * 2}, {54, C4 / 2}}},
      {"a built-in at A4 = 415: every key chromatic, whatever the scale", {major, std::nullopt, 62, 415.0},
       {{69, 415.0}, {60, 415.0 * std::exp2(-9.0 / 12)}, {61, 415.0 * std::exp2(-8.0 / 12)}}},
  };
  for (const TTuningCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const TKeyHz& k : c.Keys) {
      // The tolerance is relative, so for an unplayed key it shrinks to zero and the frequency
      // must be exactly 0.
      EXPECT_NEAR(c.Tuning.KeyFrequency(k.Key), k.Hz, k.Hz * 1e-12) << "key " << k.Key;
      // The two ways of saying "not played" must agree: KeyPitch gives NaN exactly where
      // KeyFrequency gives 0.
      EXPECT_EQ(std::isnan(c.Tuning.KeyPitch(k.Key)), k.Hz == 0.0) << "key " << k.Key;
    }
  }
}

TEST(Tuning, ChromaticAtA440IsTwelveToneExactly) {
  const tuning::TTuning chromatic;
  const auto pitches = tuning::MidiKeyPitches(chromatic);
  for (int key = 0; key < 128; ++key) {
    // Pitches count semitones from A4 = 0, while the MIDI table counts in key numbers, so the two
    // differ by 69. Both are compared exactly, with no rounding allowed.
    EXPECT_EQ(chromatic.KeyPitch(key), key - 69.0);
    EXPECT_EQ(pitches[key], key);
  }
  // A4 is held to its range.
  EXPECT_EQ(tuning::TTuning(tuning::ChromaticScale(), std::nullopt, 60, 400.0).A4Hz(), 415.0);
  EXPECT_EQ(tuning::TTuning(tuning::ChromaticScale(), std::nullopt, 60, 500.0).A4Hz(), 466.0);
  // NaN compares false with both limits, so it needs an answer of its own: the standard 440.
  EXPECT_EQ(tuning::TTuning(tuning::ChromaticScale(), std::nullopt, 60, NAN).A4Hz(), 440.0);
  // What no reader gives: an empty scale, a map placing nothing.
  tuning::TKeyboardMap unplaced;
  // A reference of 0 Hz places no key. The constructor drops such a map and puts twelve notes in
  // place of an empty scale, so the tuning still plays.
  unplaced.ReferenceHz = 0.0;
  const tuning::TTuning odd(tuning::TScale{}, unplaced);
  EXPECT_FALSE(odd.KeyboardMap().has_value());
  EXPECT_EQ(odd.Scale().Notes(), 12);
  EXPECT_EQ(odd.KeyPitch(69), 0.0);
  EXPECT_EQ(odd.NearestPitch(0.4), 0.0);
}

TEST(Tuning, OutOfOrderDegreesStepInFileOrderAndSortOnTheSurface) {
  // The root, key 60, stands at -9. Keys take the degrees as listed: 61 is 50 cents below it at
  // -9.5, 62 is 900 above at 0, 63 is 300 above at -6. Key 65 begins the next period at 3 and
  // takes the -50 again, giving 2.5.
  const tuning::TTuning t(Scale("Odd\n4\n-50.0\n900.0\n300.0\n1200.0\n"), std::nullopt, 60);
  const double keys[] = {-9.0, -9.5, 0.0, -6.0, 3.0, 2.5};  // keys 60..65: 1/1, then the degrees as listed
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.KeyPitch(60 + i), keys[i], 1e-12) << "key " << 60 + i;

  // Both ends of the range are included, hence the root at -9 and again at 3.
  const std::vector<tuning::TScaleNote> notes = t.Notes(-9.0, 3.0);
  const double pitches[] = {-9.0, -6.0, 0.0, 2.5, 3.0};
  // Here a degree is the rank within the sorted period, not the place in the file: 300 cents is 1,
  // 900 is 2, and -50 folds up to 1150 and becomes 3.
  const int degrees[] = {0, 1, 2, 3, 0};
  ASSERT_EQ(notes.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(notes[i].Pitch, pitches[i], 1e-12);
    EXPECT_EQ(notes[i].Degree, degrees[i]);
    EXPECT_EQ(notes[i].IsRoot, degrees[i] == 0);
  }
  EXPECT_NEAR(t.NearestPitch(-7.0), -6.0, 1e-12);
  // The point lies 1.3 above 0 and 1.2 below 2.5, so the upper note wins narrowly.
  EXPECT_NEAR(t.NearestPitch(1.3), 2.5, 1e-12);
  // This and the next line straddle the gap between -9.5 and -9, whose middle is -9.25: -9.2 goes
  // up to the root and -9.7 goes to the note below it.
  EXPECT_NEAR(t.NearestPitch(-9.2), -9.0, 1e-12);
  EXPECT_NEAR(t.NearestPitch(-9.7), -9.5, 1e-12);
  EXPECT_NEAR(t.NearestPitch(-10.0), -9.5, 1e-12);  // 1150 cents above the 1/1 an octave down
  EXPECT_TRUE(std::isnan(t.NearestPitch(NAN)));
}

struct TNamed {
  const char* Name;
  double Cents;
  bool Root;
};

TEST(Tuning, NotesAreNamedFromTheTuningsA4) {
  // The just major from C4: names of the nearest equal-tempered notes, and
  // the distance from them in cents, 1200 log2(ratio) - 100 k.
  const tuning::TTuning just(Scale(JustMajor), std::nullopt, 60);
  // Worked example: 5/4 is 386.314 cents, the nearest equal-tempered note is 400 above C4, so it
  // is named E4 at -13.686.
  const TNamed justNames[] = {{"C4", 0.0, true},       {"D4", 3.910, false},  {"E4", -13.686, false},
                              {"F4", -1.955, false},   {"G4", 1.955, false},  {"A4", -15.641, false},
                              {"B4", -11.731, false},  {"C5", 0.0, true}};
  // C4 and C5 are both ends of the range and both listed, which makes eight notes from a scale of
  // seven.
  std::vector<tuning::TScaleNote> notes = just.Notes(-9.0, 3.0);
  ASSERT_EQ(notes.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(notes[i].Name, justNames[i].Name);
    EXPECT_NEAR(notes[i].Cents, justNames[i].Cents, 1e-3) << justNames[i].Name;
    EXPECT_EQ(notes[i].IsRoot, justNames[i].Root) << justNames[i].Name;
    EXPECT_NEAR(notes[i].Hz, tuning::PitchHz(notes[i].Pitch), 1e-9);
  }
  EXPECT_NEAR(notes[4].Hz, C4 * 3 / 2, 1e-9);

  // D major at A4 = 415: named on the 415 grid, exactly on its notes.
  tuning::TScale major;
  ASSERT_TRUE(tuning::BuiltinScale("major", major));
  const tuning::TTuning d(major, std::nullopt, 62, 415.0);
  // The limits are given in hertz and turned into pitches. The range starts below A3 at 207.5 and
  // ends before A4 at 415, so one octave is listed without its upper A.
  notes = d.Notes(tuning::HzPitch(200.0), tuning::HzPitch(400.0));
  std::string names;
  for (const tuning::TScaleNote& n : notes) {
    // The star marks the root, so the single string below checks names, order and the place of the
    // root at once.
    names += n.Name + (n.IsRoot ? "* " : " ");
    EXPECT_NEAR(n.Cents, 0.0, 1e-9) << n.Name;
  }
  EXPECT_EQ(names, "A3 B3 C#4 D4* E4 F#4 G4 ");
  EXPECT_NEAR(notes[0].Hz, 207.5, 1e-9);
  // The lanes of a tiny period stop at the cap.
  const tuning::TTuning dense(Scale("Dense\n1\n1.0\n"), std::nullopt);
  // With a period of one cent, 200 semitones would hold some 20,000 notes; the list ends at
  // MaxListedNotes.
  EXPECT_EQ(dense.Notes(-100.0, 100.0).size(), static_cast<std::size_t>(tuning::MaxListedNotes));
  // A range whose end lies below its start gives an empty list.
  EXPECT_TRUE(dense.Notes(1.0, 0.0).empty());
}

TEST(Tuning, KeyNames) {
  // The octave number belongs to the letter before the accidental is applied: Cb4 is 60 - 1 = 59
  // and B#3 is 59 + 1 = 60. Letters may be small, and plain key numbers are read as well.
  const std::pair<const char*, int> names[] = {{"C4", 60}, {"c4", 60},  {"F#3", 54}, {"Bb2", 46}, {"C-1", 0},
                                               {"G9", 127}, {"A4", 69}, {"Cb4", 59}, {"B#3", 60}, {"60", 60},
                                               {"0", 0},   {"127", 127}};
  for (const auto& [text, key] : names) EXPECT_EQ(tuning::ParseKeyName(text), key) << text;
  // G#9 is well formed but would be key 128. "-1" is refused as a number although C-1 is a name,
  // and a letter needs its octave.
  for (const char* bad : {"", "H4", "C", "C#", "G#9", "128", "-1", "C4x", "C 4", "1e2", "C123"})
    EXPECT_FALSE(tuning::ParseKeyName(bad).has_value()) << bad;
  // Every name that KeyName gives for a MIDI key must read back as that key.
  for (int key = 0; key < 128; ++key) EXPECT_EQ(tuning::ParseKeyName(tuning::KeyName(key)), key);
  EXPECT_EQ(tuning::KeyName(61), "C#4");
  // KeyName is not held to the MIDI range: one below C-1 is named B-2.
  EXPECT_EQ(tuning::KeyName(-1), "B-2");
}

// Every operation as its frequency, bit for bit.
struct TFrequencies final : midi::TNoteSink {
  // Frequencies are kept as float, the type the sink receives, so the bit-identical test compares
  // what was really sent. Identities are not recorded, only order.
  std::vector<float> On, Move;
  int Offs = 0;
  void NoteOn(int32_t, float F, float) override { On.push_back(F); }
  void NoteMove(int32_t, float F, float) override { Move.push_back(F); }
  void NoteOff(int32_t) override { ++Offs; }
  void ReleaseAll() override {}
};

TEST(Tuning, MidiKeysPlayThroughTheMap) {
  TFrequencies played;
  midi::TMidiInput in(played);
  const tuning::TTuning white(Scale(JustMajor), Map(WhiteKeys));
  in.SetKeyPitches(tuning::MidiKeyPitches(white));
  // Five note-ons, each a 0x90 status, a key and a velocity of 100. Key 61 has no degree in this
  // map.
  const uint8_t keys[] = {0x90, 60, 100, 0x90, 61, 100, 0x90, 64, 100, 0x90, 69, 100, 0x90, 71, 100};
  in.Feed(keys, sizeof keys);
  ASSERT_EQ(played.On.size(), 4u) << "the black key 61 plays nothing";
  const double expected[] = {264.0, 330.0, 440.0, 495.0};
  // The expected values are doubles and the played ones are floats, so the tolerance is about one
  // part in ten million.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(played.On[i], expected[i], expected[i] * 1e-7);
  // The refused key must not be counted as held, or its later note-off would release something.
  EXPECT_EQ(in.SoundingNotes(), 4);

  // A new tuning: struck keys keep their pitch under a bend, new ones take it.
  in.SetKeyPitches(tuning::MidiKeyPitches(tuning::TTuning()));
  // A bend to the top, then key 62 struck, then the off of key 61. The bend comes first so that it
  // moves just the four held keys and is already in force when 62 starts.
  const uint8_t more[] = {0xE0, 0x7F, 0x7F, 0x90, 62, 100, 0x80, 61, 0};
  in.Feed(more, sizeof more);
  ASSERT_EQ(played.Move.size(), 4u);
  // 264 Hz is C in the old tuning; had the held key taken the new one, it would bend up from
  // 261.63.
  EXPECT_NEAR(played.Move[0], 264.0 * std::exp2(2.0 / 12), 1e-3);
  ASSERT_EQ(played.On.size(), 5u);
  // The new key takes both the new tuning and the standing bend of two semitones: 62 - 69 + 2 =
  // -5, about 329.63 Hz.
  EXPECT_NEAR(played.On[4], 440.0 * std::exp2((62 - 69 + 2.0) / 12), 1e-3);
  EXPECT_EQ(played.Offs, 0) << "the unplayed key's off releases nothing";
}

TEST(Tuning, MidiWithTheChromaticTuningIsBitIdentical) {
  TFrequencies plain, tuned;
  midi::TMidiInput a(plain), b(tuned);
  // Just b is given pitches; a keeps what it starts with, so the test holds the default and the
  // chromatic tuning to the same floats.
  b.SetKeyPitches(tuning::MidiKeyPitches(tuning::TTuning()));
  for (int key = 0; key < 128; ++key) {
    // These are the upper seven bits of the bend; with the lower 0x15, 0x40 gives 64 x 128 + 21 =
    // 8213, slightly above the centre of 8192.
    for (uint8_t bend : {0x00, 0x40, 0x21, 0x7F}) {
      // Bend, strike, bend again while the key is held, release. The second bend is 63 x 128 + 127
      // = 8191, one step below the centre, so Move is exercised as well as On.
      const uint8_t bytes[] = {0xE3, 0x15, bend, 0x93, static_cast<uint8_t>(key), 90, 0xE3, 0x7F, 0x3F,
                               0x83, static_cast<uint8_t>(key), 0};
      a.Feed(bytes, sizeof bytes);
      b.Feed(bytes, sizeof bytes);
    }
  }
  // 128 keys at four bends each; the count also shows that the equal lists below are not both
  // empty.
  ASSERT_EQ(plain.On.size(), 512u);
  EXPECT_EQ(plain.On, tuned.On);
  EXPECT_EQ(plain.Move, tuned.Move);
}

TEST(Tuning, MpeOutputCarriesTunedPitches) {
  // Each 19-equal key through the MPE encoder and back through a 12-tone
  // receiver: within half a bend step (48 / 8192 semitones) of its pitch.
  const tuning::TTuning t(Scale(EqualScale(19, 2.0)), std::nullopt, 60);
  std::vector<std::vector<uint8_t>> sent;
  midi::TMpeOutput out([&](const uint8_t* b, std::size_t n) { sent.emplace_back(b, b + n); });
  TFrequencies heard;
  midi::TMidiInput in(heard);
  // Passes on whatever the encoder sent when it was constructed. The loop's first clear would
  // otherwise throw it away before the receiver saw it.
  for (const auto& m : sent) in.Feed(m.data(), m.size());
  for (int key = 40; key < 100; ++key) {
    // Both lists are emptied for each key, so the single note-on checked below belongs to this
    // key.
    sent.clear();
    heard.On.clear();
    out.NoteOn(key, static_cast<float>(t.KeyFrequency(key)), 0.5f);
    out.NoteOff(key);
    for (const auto& m : sent) in.Feed(m.data(), m.size());
    ASSERT_EQ(heard.On.size(), 1u);
    // Half a bend step is 24 / 8192, about 0.0029 semitone; the added 0.0001 leaves room for the
    // rounding to float on the way.
    EXPECT_NEAR(tuning::HzPitch(heard.On[0]), t.KeyPitch(key), 24.0 / 8192 + 1e-4) << "key " << key;
  }
}

// A receiver that plays its keys in a tuning (the plugin does) plays the
// pitch the surface sent when the encoder knows what each key plays there:
// any pitch of the range, with keys that the map leaves silent and keys far
// from twelve-tone equal, and a note held across a change of the tuning
// (both ends keep the pitch its key had when it began). An encoder that
// does not know it sends keys the receiver plays elsewhere.
TEST(Tuning, MpeOutputToATunedReceiverPlaysThePitchSent) {
  const TTuningCase cases[] = {
      {"19 equal from C4", {Scale(EqualScale(19, 2.0)), std::nullopt, 60}, {}},
      {"just major on the white keys", {Scale(JustMajor), Map(WhiteKeys)}, {}},
      {"Bohlen-Pierce from A4", {Scale(BohlenPierce), std::nullopt, 69}, {}},
      {"chromatic at A4 = 432", {tuning::ChromaticScale(), std::nullopt, 60, 432.0}, {}},
  };
  // Half a bend step of 48 semitones, and the receiver's reading of an
  // upward bend in 8191 steps where the encoder writes 8192: half a cent.
  const double near = 0.005;
  for (const TTuningCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::vector<uint8_t>> sent;
    midi::TMpeOutput out([&](const uint8_t* b, std::size_t n) { sent.emplace_back(b, b + n); });
    TFrequencies heard;
    midi::TMidiInput in(heard);
    in.SetKeyPitches(tuning::MidiKeyPitches(c.Tuning));
    out.SetKeyPitches(tuning::MidiKeyPitches(c.Tuning));
    auto deliver = [&] {
      for (const auto& m : sent) in.Feed(m.data(), m.size());
      sent.clear();
    };
    deliver();
    // Every 7 cents from 50 Hz to 5 kHz: each a note of its own.
    int notes = 0;
    for (double pitch = tuning::HzPitch(50.0); pitch < tuning::HzPitch(5000.0); pitch += 0.07, ++notes) {
      heard.On.clear();
      out.NoteOn(1, static_cast<float>(tuning::PitchHz(pitch)), 0.5f);
      out.NoteOff(1);
      deliver();
      ASSERT_EQ(heard.On.size(), 1u) << "no note for " << tuning::PitchHz(pitch) << " Hz";
      ASSERT_NEAR(tuning::HzPitch(heard.On[0]), pitch, near) << tuning::PitchHz(pitch) << " Hz";
    }
    EXPECT_GT(notes, 900);

    // Held from 300 Hz while the tuning becomes another, then moved.
    heard.On.clear();
    heard.Move.clear();
    out.NoteOn(2, 300.0f, 0.5f);
    deliver();
    const tuning::TTuning other(Scale(EqualScale(13, 3.0)), std::nullopt, 62);
    in.SetKeyPitches(tuning::MidiKeyPitches(other));
    out.SetKeyPitches(tuning::MidiKeyPitches(other));
    out.NoteMove(2, 333.0f, 0.5f);
    deliver();
    ASSERT_EQ(heard.On.size(), 1u);
    ASSERT_EQ(heard.Move.size(), 1u);
    EXPECT_NEAR(tuning::HzPitch(heard.On[0]), tuning::HzPitch(300.0), near);
    EXPECT_NEAR(tuning::HzPitch(heard.Move[0]), tuning::HzPitch(333.0), near);
    out.NoteOff(2);
    deliver();
  }
  // The same receiver, the encoder told nothing: a 19-equal receiver plays
  // its key 61 a third of a semitone and more off twelve-tone equal.
  std::vector<std::vector<uint8_t>> sent;
  midi::TMpeOutput naive([&](const uint8_t* b, std::size_t n) { sent.emplace_back(b, b + n); });
  TFrequencies heard;
  midi::TMidiInput in(heard);
  in.SetKeyPitches(tuning::MidiKeyPitches(cases[0].Tuning));
  naive.NoteOn(1, 440.0f, 0.5f);
  for (const auto& m : sent) in.Feed(m.data(), m.size());
  ASSERT_EQ(heard.On.size(), 1u);
  EXPECT_GT(std::fabs(tuning::HzPitch(heard.On[0])), 1.0) << "the untold encoder's note sounds where it was meant";
}

TEST(Tuning, TunedNotesPlayTheNearestSlot) {
  // The tables are shared by the whole program, so they are built only if nothing before this test
  // has done so.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  // Below the bank by more than half its lowest step, or at its top, no slot plays.
  const double lowest = waves::SlotFrequency[0] / std::sqrt(waves::SlotFrequency[1] / waves::SlotFrequency[0]);
  const double top = waves::SlotFrequency[waves::SlotCount - 1];
  const tuning::TTuning tunings[] = {{Scale(EqualScale(19, 2.0)), std::nullopt},
                                     {Scale(JustMajor), Map(WhiteKeys)},
                                     {Scale(BohlenPierce), std::nullopt, 69},
                                     {tuning::ChromaticScale(), std::nullopt, 60, 466.0}};
  int inBank = 0;
  for (const tuning::TTuning& t : tunings) {
    for (int key = 0; key < 128; ++key) {
      const double hz = t.KeyFrequency(key);
      // Unmapped keys have frequency 0 and no logarithm, so they are left out before any
      // comparison.
      if (hz == 0.0) continue;
      const int slot = tuning::PlayingSlot(hz);
      // The top slot's own frequency already counts as outside, while anything just under it still
      // plays that slot.
      if (hz < lowest || hz >= top) {
        EXPECT_EQ(slot, -1) << hz;
        continue;
      }
      ASSERT_GE(slot, 0) << hz;
      // Inside the bank, PlayingSlot must agree with NearestSlot; what it adds is the refusal at
      // the edges.
      EXPECT_EQ(slot, waves::NearestSlot(static_cast<float>(hz)));
      // The slots are at most 5 cents apart.
      EXPECT_LE(std::fabs(1200.0 * std::log2(waves::SlotFrequency[slot] / hz)), 2.5) << hz;
      ++inBank;
    }
  }
  // Guards against a loop that passes because nearly every key was skipped or fell outside the
  // bank.
  EXPECT_GT(inBank, 300);
  // A factor of 1.0001 is about 0.17 cent, so these probes sit just on either side of the lower
  // edge and just below the upper one.
  EXPECT_EQ(tuning::PlayingSlot(lowest * 1.0001), 0);
  EXPECT_EQ(tuning::PlayingSlot(lowest / 1.0001), -1);
  EXPECT_EQ(tuning::PlayingSlot(top * 0.9999), waves::SlotCount - 1);
  EXPECT_EQ(tuning::PlayingSlot(NAN), -1);
}

}  // namespace

namespace {

// Turning A4 on a tuning made at another A4 plays each key bit for bit as a
// tuning made at that A4 (the plugin turns its A4 port so, on its audio
// thread), for built-in, Scala and mapped tunings alike, A4 clamped alike.
TEST(Tuning, AnotherA4IsATuningMadeAtIt) {
  const std::vector<std::pair<const char*, std::function<tuning::TTuning(double)>>> tunings = {
      {"chromatic", [](double A4) { return tuning::TTuning(tuning::ChromaticScale(), std::nullopt, 60, A4); }},
      {"just major on D4", [](double A4) { return tuning::TTuning(Scale(JustMajor), std::nullopt, 62, A4); }},
      {"Bohlen-Pierce on A3", [](double A4) { return tuning::TTuning(Scale(BohlenPierce), std::nullopt, 57, A4); }},
      {"white keys", [](double A4) { return tuning::TTuning(Scale(JustMajor), Map(WhiteKeys), 60, A4); }},
  };
  for (const auto& [name, make] : tunings) {
    SCOPED_TRACE(name);
    const tuning::TTuning at440 = make(440.0);
    for (double a4 : {415.0, 432.0, 440.0, 443.5, 466.0, 500.0, 300.0}) {
      const tuning::TTuning made = make(a4);
      const auto pitches = tuning::MidiKeyPitches(at440, a4), want = tuning::MidiKeyPitches(made);
      for (int k = 0; k < 128; ++k) {
        if (std::isnan(want[k])) {
          EXPECT_TRUE(std::isnan(pitches[k])) << "key " << k << " at " << a4;
          continue;
        }
        EXPECT_EQ(pitches[k], want[k]) << "key " << k << " at " << a4;
      }
    }
  }
}

}  // namespace
