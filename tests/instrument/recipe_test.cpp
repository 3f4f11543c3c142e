// Instrument recipes and the writer of an instrument held in memory.
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>

#include "import_support.h"
#include "instrument/instrument_file.h"
#include "instrument/recipe.h"

namespace {

using importtest::ImportTest;
using instrument::MakeInstrument;
using instrument::NearestSlot;
using instrument::TInstrumentFile;

// Runs a recipe and returns the instrument, or null if it is refused. The error text goes to the
// caller in both cases, and on success it must be empty.
std::unique_ptr<TInstrumentFile> Make(const std::string& recipe, std::string* error = nullptr,
                                      const TInstrumentFile* base = nullptr) {
  auto out = std::make_unique<TInstrumentFile>();
  std::istringstream in(recipe);
  std::string e;
  const bool ok = MakeInstrument(in, *out, e, base);
  // Copied before the early return, since the failing cases are the ones that read it.
  if (error) *error = e;
  if (!ok) return nullptr;
  EXPECT_TRUE(e.empty());
  return out;
}

class RecipeTest : public ImportTest {};

TEST_F(RecipeTest, NearestSlotOnThePitchScale) {
  // A slot's own frequency must give that slot back, at both ends of the bank too.
  for (int s : {0, 1, 1000, 2048, 4094, 4095}) EXPECT_EQ(NearestSlot(waves::SlotFrequency[s]), s);
  // Just below the geometric middle of two slots is the lower one.
  const double mid = std::sqrt(double(waves::SlotFrequency[1000]) * waves::SlotFrequency[1001]);
  EXPECT_EQ(NearestSlot(mid * 0.99999), 1000);
  EXPECT_EQ(NearestSlot(mid * 1.00001), 1001);
  // Frequencies outside the bank give -1 and are not moved to the first or last slot.
  EXPECT_EQ(NearestSlot(10.0), -1);
  EXPECT_EQ(NearestSlot(20000.0), -1);
}

TEST_F(RecipeTest, OddHarmonicsWithSettings) {
  // The harmonics line gives first, last, step and falloff: 1, 3, 5 and 7, each with amplitude
  // 1/n.
  const auto f = Make(
      "# a clarinet\n"
      "main A3   # 220 Hz\n"
      "harmonics 1 7 2 1\n"
      "attack 3\nrelease 40\nlowest C2\nhighest 80\nnoise 7\nwebcam 500\nrange standard\n");
  ASSERT_TRUE(f);
  const int main = NearestSlot(220.0);
  EXPECT_EQ(f->MainSlot, main);
  EXPECT_EQ(f->StoredMainSlot, main);
  EXPECT_EQ(f->Spectrum[main], 1.0f) << "normalised to the largest slot";
  for (int n : {3, 5, 7}) EXPECT_FLOAT_EQ(f->Spectrum[NearestSlot(220.0 * n)], 1.0f / n) << n;
  int nonZero = 0;
  // The comparison counts as 0 or 1, so the sum is the number of slots in use.
  for (float v : f->Spectrum) nonZero += v != 0.0f;
  EXPECT_EQ(nonZero, 4) << "no even harmonics, nothing else";
  // In the order of the settings. The recipe's note name C2 has become index 15, while the highest
  // note was already given as an index.
  const int expected[settings::SettingCount] = {3, 40, 15, 80, 7, 500};
  for (int i = 0; i < settings::SettingCount; ++i) EXPECT_EQ(f->Positions[i], expected[i]) << i;
  EXPECT_EQ(f->ToneRange, 1);
  // 1 + 1/3 + 1/5 + 1/7 in phase at full volume stays below full scale.
  EXPECT_EQ(f->MasterGain, waves::DefaultMasterGain);
}

TEST_F(RecipeTest, FormantsSpreadAndAutomaticGain) {
  // A falloff of 0 makes all twenty harmonics equally strong, so the differences between them come
  // from the formant and the floor alone.
  const auto f = Make("main 200\nharmonics 1 20 1 0\nformant 1000 50 1\nfloor 0.01\nspread 2\n");
  ASSERT_TRUE(f);
  // Harmonic 5 sits on the formant; harmonic 1 only on the floor.
  const int peak = NearestSlot(1000.0);
  EXPECT_EQ(f->Spectrum[peak], 1.0f);
  EXPECT_NEAR(f->Spectrum[NearestSlot(200.0)], 0.01f, 1e-4);
  // The neighbours fade linearly: 2/3 and 1/3 of the partial.
  EXPECT_NEAR(f->Spectrum[peak + 1], 2.0f / 3, 1e-5);
  // With a spread of 2 the share at distance d is 1 - d/3, which reaches 0 at the third slot.
  EXPECT_NEAR(f->Spectrum[peak - 2], 1.0f / 3, 1e-5);
  EXPECT_EQ(f->Spectrum[peak + 3], 0.0f);
  // Twenty equal partials of five slots each would clip at the default gain.
  const auto loud = Make("main 200\nharmonics 1 20 1 0\nspread 2\n");
  ASSERT_TRUE(loud);
  // The automatic gain is only held between two bounds, so its exact formula may change without
  // breaking the test.
  EXPECT_LT(loud->MasterGain, waves::DefaultMasterGain);
  EXPECT_GT(loud->MasterGain, 10.0f);
  // A gain given in the recipe is used as it stands.
  const auto fixed = Make("main 200\npartial 1 1\ngain 12.5\n");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(fixed->MasterGain, 12.5f);
}

// Partials count from the base's main slot when the recipe has no main line. They are added before
// normalising: the largest value is then 0.5, so everything is doubled, 0.25 to 0.5 and the new
// partial from 0.5 to 1.
TEST_F(RecipeTest, ABaseInstrumentKeepsItsSpectrumAndMainSlot) {
  auto base = std::make_unique<TInstrumentFile>();
  base->MainSlot = 1500;
  base->Spectrum[1500] = 0.5f;
  base->Spectrum[1600] = 0.25f;
  std::string error;
  // A recording line without a base is refused, and the message has to name the option that
  // supplies one.
  EXPECT_FALSE(Make("recording synth 2 pluck 220\n", &error));
  EXPECT_NE(error.find("--base"), std::string::npos) << error;
  const auto f = Make("recording synth 2 pluck 220\nrelease 30\npartial 2 0.5\n", &error, base.get());
  ASSERT_TRUE(f) << error;
  EXPECT_EQ(f->MainSlot, 1500);
  EXPECT_EQ(f->Positions[settings::ReleaseTime], 30);
  EXPECT_EQ(f->Spectrum[1500], 1.0f);
  EXPECT_EQ(f->Spectrum[1600], 0.5f);
  EXPECT_EQ(f->Spectrum[NearestSlot(2.0 * waves::SlotFrequency[1500])], 1.0f);
}

// A mistake in a directive is reported with its line number. The last three concern the recipe as
// a whole and carry none.
TEST_F(RecipeTest, MistakesNameTheirLine) {
  const struct {
    const char* recipe;
    const char* error;
  } cases[] = {
      {"main A3\npartial 1 1\nvibrato 5\n", "3: unknown directive 'vibrato'"},
      {"main H2\n", "1: 'main' needs a note name or a frequency in Hz"},
      {"main 5\n", "1: the main frequency is outside the oscillator bank"},
      {"main A3\nharmonics 5 1\n", "2: 'harmonics' needs 1 <= FIRST <= LAST and a positive STEP"},
      {"main A3\npartial 1\n", "2: 'partial' needs a positive RATIO and an AMPLITUDE of 0 or more"},
      {"main A3\npartial 1 1\nattack 26\n", "3: 'attack' must be from 1 to 25"},
      {"main A3\npartial 1 1\nlowest Q1\n", "3: 'lowest' needs a note name or index"},
      {"main A3\npartial 1 1\nrange piano\n", "3: 'range' is smooth or standard"},
      {"partial 1 1\n", "partials need a 'main' frequency"},
      {"main A3\n", "the recipe makes a silent instrument"},
      {"main A3\npartial 1 1\nlowest 50\nhighest 51\n", "the playing range needs at least three notes"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Make(c.recipe, &error)) << c.recipe;
    // Finding the text at position 0 means the message starts with it; more may follow.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.recipe << " gave " << error;
  }
}

TEST_F(RecipeTest, WrittenFileReadsBackAndAFailedWriteLeavesNothing) {
  const auto f = Make("main C4\nharmonics 1 9\nrelease 60\nrange standard\n");
  ASSERT_TRUE(f);
  const std::string path = dir.File("made.hmv");
  ASSERT_TRUE(Write(path, *f));
  EXPECT_EQ(std::filesystem::file_size(path), instrument::FileBytes);
  auto back = std::make_unique<TInstrumentFile>();
  ASSERT_TRUE(Read(path, *back));
  EXPECT_EQ(back->MainSlot, f->MainSlot);
  EXPECT_EQ(back->MasterGain, f->MasterGain);
  EXPECT_EQ(back->ToneRange, 1);
  for (int i = 0; i < settings::SettingCount; ++i) EXPECT_EQ(back->Positions[i], f->Positions[i]);
  for (int s = 0; s < waves::SlotCount; ++s) ASSERT_EQ(back->Spectrum[s], f->Spectrum[s]) << s;
  // The reserved fields repeat the range mode.
  const importtest::Bytes bytes = importtest::ReadAll(path);
  // The reserved fields start at byte 48, after 20 bytes up to the gain, 24 of positions and 4 for
  // the range. The low byte comes first, so it holds the 1.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(bytes[48 + 4 * i], 1) << i;

  // Checks that the write and read above were silent, so the single message counted below comes
  // from the failed write.
  EXPECT_TRUE(Messages().empty());
  const std::string missing = dir.File("no/such/folder/x.hmv");
  EXPECT_FALSE(Write(missing, *f));
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("No such file or directory"), std::string::npos) << Messages()[0];
  // Neither the file nor its ".part" neighbour may be left behind.
  EXPECT_FALSE(std::filesystem::exists(missing + ".part"));
}

}  // namespace
