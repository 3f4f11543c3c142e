// Saving and loading instrument files.
#include <cmath>
#include <limits>
#include <random>

#include "import_support.h"
#include "instrument/instrument_file.h"

using namespace importtest;
using settings::TSettingId;

namespace {

// Everything here that is indexed by a setting follows this order: the positions in Snapshot and
// TFileLayout, the number tables in the tests, and the six position fields in the file. Reordering
// it would pair values with the wrong settings.
constexpr TSettingId kIds[settings::SettingCount] = {
    settings::AttackTime,         settings::ReleaseTime,    settings::LowestNote,
    settings::HighestNote, settings::NoiseReduction, settings::WebcamSensitivity};

// Everything a load may change.
struct Snapshot {
  int32_t mainSlot;
  // The gain and the spectrum are kept as raw bits, so that -0.0f and 0.0f count as different,
  // which a float comparison would miss.
  uint32_t gainBits;
  int positions[settings::SettingCount];
  bool tone;
  std::vector<uint32_t> spectrum;  // lane 0 bits

  static Snapshot Take(const waves::TEngine& e, const settings::TSettings& Settings) {
    Snapshot s;
    s.mainSlot = e.MainSlot();
    const float g = e.MasterGain();
    // Copying the bytes reads the bit pattern without breaking the aliasing rules, as a pointer
    // cast would.
    std::memcpy(&s.gainBits, &g, 4);
    for (int i = 0; i < settings::SettingCount; ++i) s.positions[i] = Settings.Position(kIds[i]);
    s.tone = Settings.StandardToneRange();
    for (int k = 0; k < waves::SlotCount; ++k) {
      uint32_t u;
      const float v = e.SpectrumValue(k);
      std::memcpy(&u, &v, 4);
      s.spectrum.push_back(u);
    }
    return s;
  }
  bool operator==(const Snapshot& o) const {
    // The 6 is the length of the positions array. If settings are added it has to grow too, or the
    // new positions go uncompared.
    return mainSlot == o.mainSlot && gainBits == o.gainBits && std::equal(positions, positions + 6, o.positions) &&
           tone == o.tone && spectrum == o.spectrum;
  }
};

// A file in the given layout, built field by field.
struct TFileLayout {
  // The defaults make a file that loads, so a test changes only the field it is about.
  std::string magic = ".hmv";
  int32_t version = 1;
  int32_t slots = 4096;
  int32_t mainSlot = 1500;
  float gain = 12.5f;
  int32_t positions[6] = {3, 40, 10, 80, 7, 500};
  int32_t tone = 1;
  // Values run from 0 to 1 and start again every 97 slots. As 97 divides neither 4096 nor 8192,
  // slots read from a shifted place give different values.
  std::function<float(int)> value = [](int k) { return static_cast<float>(k % 97) / 96.0f; };
  // Any count but 4096 is stored as 8192 floats. A layout with slots = 5000 still gets 8192, which
  // is what the loader reads for such a count.
  int storedSlots() const { return slots == 4096 ? 4096 : 8192; }
};

// The fields follow each other without padding: 20 bytes up to the gain, 24 of positions and 52 of
// tone range fields make a 96-byte header. With 4096 floats the file has 96 + 16384 = 16480 bytes,
// with 8192 it has 32864.
Bytes Build(const TFileLayout& f) {
  Bytes b(f.magic.begin(), f.magic.end());
  Put32(b, static_cast<uint32_t>(f.version));
  Put32(b, static_cast<uint32_t>(f.slots));
  Put32(b, static_cast<uint32_t>(f.mainSlot));
  PutF(b, f.gain);
  for (int32_t p : f.positions) Put32(b, static_cast<uint32_t>(p));
  // The first of the thirteen is the tone range itself, the other twelve are the reserved fields
  // that repeat it.
  for (int i = 0; i < 13; ++i) Put32(b, static_cast<uint32_t>(f.tone));
  for (int k = 0; k < f.storedSlots(); ++k) PutF(b, f.value(k));
  return b;
}

class InstrumentFileTest : public ImportTest {
 protected:
  // A state unlike the defaults and unlike the files built above.
  void SetUpOddState() {
    E->SetMainSlot(77);
    E->SetMasterGain(3.25f);
    // Counting from each setting's own minimum keeps the position in range, so it is not clamped.
    // The lowest note starts at 0 and gets 2.
    for (int i = 0; i < settings::SettingCount; ++i) Settings.SetPosition(kIds[i], settings::Range(kIds[i]).Min + 2);
    Settings.SetStandardToneRange(false);
    for (int k = 0; k < waves::SlotCount; ++k) E->SetSpectrum(k, k == 77 ? 1.0f : 0.001f * (k % 5));
  }
};

TEST_F(InstrumentFileTest, SaveThenLoadRestoresEverythingBitForBit) {
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(-2.0f, 2.0f);
  std::vector<float> values(waves::SlotCount);
  for (float& v : values) v = u(rng);
  // These three are easily lost on the way: the sign of zero, the smallest denormal if denormals
  // are flushed to zero, and the largest finite float, which must not be refused as infinite.
  values[1] = -0.0f;
  values[2] = std::numeric_limits<float>::denorm_min();
  values[3] = std::numeric_limits<float>::max();
  for (int k = 0; k < waves::SlotCount; ++k) E->SetSpectrum(k, values[k]);
  E->SetMainSlot(4095);
  E->SetMasterGain(0.123456789f);
  // The lowest note, 90, is above the highest, 8. Both come back as they were, so saving and
  // loading treat each position on its own.
  const int saved[6] = {25, 200, 90, 8, 50, 450};
  for (int i = 0; i < 6; ++i) Settings.SetPosition(kIds[i], saved[i]);
  Settings.SetStandardToneRange(true);
  const Snapshot before = Snapshot::Take(*E, Settings);

  const std::string path = dir.File("round.hmv");
  ASSERT_TRUE(Save(path));
  EXPECT_EQ(std::filesystem::file_size(path), 16480u);
  EXPECT_EQ(Snapshot::Take(*E, Settings), before);  // saving changes nothing

  // Without the reset the snapshot would match even if Load restored nothing.
  ResetEngine();
  ASSERT_TRUE(Load(path));
  EXPECT_TRUE(Messages().empty());
  EXPECT_EQ(Snapshot::Take(*E, Settings), before);
  EXPECT_TRUE(std::signbit(E->SpectrumValue(1)));
}

// Compares the saved file byte for byte with one built by hand, so a change in the order, width or
// value of any field shows up.
TEST_F(InstrumentFileTest, LayoutAndReservedFields) {
  for (bool tone : {true, false}) {
    Settings.SetStandardToneRange(tone);
    E->SetMainSlot(1234);
    E->SetSpectrum(4095, 0.75f);
    // The second pass saves over the first one's file, so the exact size and bytes also show that
    // nothing of the old content remains.
    const std::string path = dir.File("layout.hmv");
    ASSERT_TRUE(Save(path));
    const Bytes b = ReadAll(path);
    ASSERT_EQ(b.size(), 16480u);
    TFileLayout layout;
    layout.version = 1;
    layout.mainSlot = 1234;
    layout.gain = waves::DefaultMasterGain;
    // The test sets no positions, so these are the ones the fixture starts with, in the order of
    // kIds.
    const int defaults[6] = {1, 1, 0, 98, 2, 650};
    std::copy(defaults, defaults + 6, layout.positions);
    layout.tone = tone ? 1 : 0;  // and the twelve reserved fields repeat it
    // The one slot that is not zero is the last, at byte 96 + 4 * 4095 = 16476, so it also fixes
    // where the file ends.
    layout.value = [](int k) { return k == 4095 ? 0.75f : 0.0f; };
    EXPECT_EQ(b, Build(layout)) << tone;
  }
}

// With 8192 slots the stored main slot is halved and rounded down, so 2001 gives 1000 and 8191
// gives 4095. A tone range other than 1 loads as the smooth range.
TEST_F(InstrumentFileTest, AcceptedVariants) {
  const struct {
    const char* name;
    TFileLayout layout;
    int mainSlot;    // expected
    bool standard;   // expected tone range
  } cases[] = {
      {"version 1", {}, 1500, true},
      {"version 0", [] { TFileLayout f; f.version = 0; return f; }(), 1500, true},
      {"tone range 2 is the smooth range", [] { TFileLayout f; f.tone = 2; return f; }(), 1500, false},
      {"tone range 0", [] { TFileLayout f; f.tone = 0; return f; }(), 1500, false},
      {"8192 slots", [] { TFileLayout f; f.slots = 8192; f.mainSlot = 2001; return f; }(), 1000, true},
      {"8192 slots, top slot", [] { TFileLayout f; f.slots = 8192; f.mainSlot = 8191; return f; }(), 4095, true},
      // Neither 4096 nor 8192: the main slot is left alone, the spectrum read in pairs.
      {"other count", [] { TFileLayout f; f.slots = 5000; f.mainSlot = 99999; return f; }(), 77, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same state. The "other count" case needs it, as it expects the
    // main slot 77 set here to survive the load.
    SetUpOddState();
    ASSERT_TRUE(Load(dir.Write("v.hmv", Build(c.layout))));
    EXPECT_TRUE(Messages().empty());
    EXPECT_EQ(E->MainSlot(), c.mainSlot);
    EXPECT_EQ(E->MasterGain(), 12.5f);
    EXPECT_EQ(Settings.StandardToneRange(), c.standard);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(Settings.Position(kIds[i]), c.layout.positions[i]);
    for (int k = 0; k < waves::SlotCount; ++k) {
      // In the larger layout slot k is the sum of stored values 2k and 2k + 1. Slot 48 gets
      // value(96) + value(97) = 1 + 0 = 1.
      const float want =
          c.layout.storedSlots() == 4096 ? c.layout.value(k) : c.layout.value(2 * k) + c.layout.value(2 * k + 1);
      ASSERT_EQ(E->SpectrumValue(k), want) << k;
    }
  }
}

// A position out of range moves to the nearest limit and the file still loads: 1000 becomes 200
// and -5 becomes 0.
TEST_F(InstrumentFileTest, PositionsAreClampedAndTellTheSettingsWindow) {
  TFileLayout layout;
  const int32_t stored[6] = {0, 1000, -5, 3, 51, 100000};
  const int clamped[6] = {1, 200, 0, 8, 50, 750};
  std::copy(stored, stored + 6, layout.positions);
  std::vector<TSettingId> heard;
  Settings.AddListener([&](TSettingId id) { heard.push_back(id); });
  int toneHeard = 0;
  Settings.AddToneRangeListener([&] { ++toneHeard; });
  ASSERT_TRUE(Load(dir.Write("c.hmv", Build(layout))));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Settings.Position(kIds[i]), clamped[i]) << i;
  // One call for each setting, in file order, with no repeats.
  EXPECT_EQ(heard, std::vector<TSettingId>(kIds, kIds + 6));
  EXPECT_EQ(toneHeard, 1);
}

// Each file must be refused before the first value is stored. That is why the bad slot sits at the
// very end in several cases: a loader that stored while reading would already have changed the
// rest.
TEST_F(InstrumentFileTest, RefusedFilesChangeNothing) {
  // The value functions refer to these two and are called by Build after the lambda that set them
  // up has returned, so both must live in the test body.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Bytes good = Build(TFileLayout{});
  const Bytes good8192 = Build([] { TFileLayout f; f.slots = 8192; return f; }());
  // Cut to 8 bytes this keeps just the magic and the version. It still has to report a newer
  // version, so the version is judged before the length.
  const Bytes version2 = Build([] { TFileLayout f; f.version = 2; return f; }());
  const struct {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"magic in capitals", Build([] { TFileLayout f; f.magic = ".HMV"; return f; }()), kCorrupted},
      {"magic .hmw", Build([] { TFileLayout f; f.magic = ".hmw"; return f; }()), kCorrupted},
      {"version 2", version2, kNewer},
      {"version 2, header only", Bytes(version2.begin(), version2.begin() + 8), kNewer},
      {"empty", {}, kCorrupted},
      {"magic only", Bytes(good.begin(), good.begin() + 4), kCorrupted},
      {"header cut", Bytes(good.begin(), good.begin() + 50), kCorrupted},
      {"one float short", Bytes(good.begin(), good.end() - 1), kCorrupted},
      {"8192 layout at 4096 length", Bytes(good8192.begin(), good8192.begin() + 16480), kCorrupted},
      {"main slot 4096", Build([] { TFileLayout f; f.mainSlot = 4096; return f; }()), kCorrupted},
      {"main slot -1", Build([] { TFileLayout f; f.mainSlot = -1; return f; }()), kCorrupted},
      {"8192 main slot 8192", Build([] { TFileLayout f; f.slots = 8192; f.mainSlot = 8192; return f; }()), kCorrupted},
      {"8192 main slot -2", Build([] { TFileLayout f; f.slots = 8192; f.mainSlot = -2; return f; }()), kCorrupted},
      {"NaN gain", Build([] { TFileLayout f; f.gain = std::numeric_limits<float>::quiet_NaN(); return f; }()), kCorrupted},
      {"infinite gain", Build([] { TFileLayout f; f.gain = -std::numeric_limits<float>::infinity(); return f; }()),
       kCorrupted},
      {"NaN slot", Build([&] { TFileLayout f; f.value = [&](int k) { return k == 4095 ? nan : 0.5f; }; return f; }()),
       kCorrupted},
      {"infinite slot, 8192", Build([&] {
         TFileLayout f;
         f.slots = 8192;
         f.value = [&](int k) { return k == 8191 ? inf : 0.5f; };
         return f;
       }()),
       kCorrupted},
      {"8192 pair adding past the float range", Build([] {
         TFileLayout f;
         f.slots = 8192;
         // Both values are finite and only their sum overflows, so the check has to be made on the
         // sum of the pair.
         f.value = [](int k) { return k < 2 ? std::numeric_limits<float>::max() : 0.0f; };
         return f;
       }()),
       kCorrupted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUpOddState();
    Messages().clear();
    const Snapshot before = Snapshot::Take(*E, Settings);
    EXPECT_FALSE(Load(dir.Write("bad.hmv", c.bytes)));
    EXPECT_EQ(Messages(), std::vector<std::string>{c.message});
    EXPECT_TRUE(Snapshot::Take(*E, Settings) == before);
  }
}

TEST_F(InstrumentFileTest, FilesThatCannotBeOpenedOrCreatedReportTheSystemsReason) {
  SetUpOddState();
  const Snapshot before = Snapshot::Take(*E, Settings);
  const std::string missing = dir.File("none.hmv");
  EXPECT_FALSE(Load(missing));
  ASSERT_EQ(Messages().size(), 1u);
  // Asking strerror for the text keeps the test independent of how the system words it.
  EXPECT_NE(Messages()[0].find(std::strerror(ENOENT)), std::string::npos) << Messages()[0];
  EXPECT_NE(Messages()[0].find(missing), std::string::npos) << Messages()[0];

  Messages().clear();
  const std::string noFolder = dir.File("no-such-folder/x.hmv");
  EXPECT_FALSE(Save(noFolder));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find(std::strerror(ENOENT)), std::string::npos) << Messages()[0];
  EXPECT_FALSE(std::filesystem::exists(noFolder));

  Messages().clear();
  // Linux lets a folder be opened for reading and fails only at the read, so the reason has to be
  // taken from that step as well.
  EXPECT_FALSE(Load(dir.Path().string()));  // a folder
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find(std::strerror(EISDIR)), std::string::npos) << Messages()[0];
  // The snapshot dates from before the first attempt, so this covers both loads and the save.
  EXPECT_TRUE(Snapshot::Take(*E, Settings) == before);
}

}  // namespace
