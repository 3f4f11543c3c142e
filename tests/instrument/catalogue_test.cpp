// The catalogue of instruments: which files of which folders, in what order,
// found by name and by words, stepped through and chosen by MIDI program.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "import_support.h"
#include "instrument/catalogue.h"

namespace {

using instrument::TCatalogue;
using instrument::TCatalogueFolder;

std::vector<std::string> Names(const TCatalogue& c) {
  std::vector<std::string> names;
  for (const auto& e : c.Entries()) names.push_back(e.Name);
  return names;
}

void Touch(const std::filesystem::path& File) {
  std::filesystem::create_directories(File.parent_path());
  std::ofstream(File) << "x";
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto root = FDir.Path();
    for (const char* f : {"bundled/organ.hmv", "bundled/Bell.hmv", "bundled/choir-aah.hmv", "bundled/readme.txt",
                          "bundled/deep/hidden.hmv", "mine/zither.HMV", "mine/Alto sax.hmv", "mine/live/pad one.hmv",
                          "mine/live/sketch.wav"})
      Touch(root / f);
    std::filesystem::create_directories(root / "mine" / "folder.hmv");  // a folder is no instrument
    FBundled = {(root / "bundled").string(), false, true};
    FMine = {(root / "mine").string(), true, false};
  }
  importtest::TempDir FDir;
  TCatalogueFolder FBundled, FMine;
};

TEST_F(CatalogueTest, BundledFirstThenThePlayersEachByNameWithSubFolders) {
  const TCatalogue c({FBundled, FMine, {(FDir.Path() / "gone").string(), true, false}});
  // Case folded within each folder; only the player's folder is searched
  // below; other files and folders are not instruments.
  EXPECT_EQ(Names(c), (std::vector<std::string>{"Bell", "choir-aah", "organ", "Alto sax", "pad one", "zither"}));
  EXPECT_TRUE(c[0].Bundled);
  EXPECT_FALSE(c[3].Bundled);
  EXPECT_EQ(c[4].Path, (FDir.Path() / "mine" / "live" / "pad one.hmv").string());
  // A folder named twice lists its files once.
  const TCatalogue twice({FBundled, FBundled});
  EXPECT_EQ(twice.Size(), 3u);
  // A file saved afterwards is found by a rescan.
  TCatalogue later({FBundled});
  Touch(FDir.Path() / "bundled" / "accordion.hmv");
  EXPECT_EQ(later.Size(), 3u);
  later.Rescan();
  EXPECT_EQ(Names(later), (std::vector<std::string>{"accordion", "Bell", "choir-aah", "organ"}));
}

TEST_F(CatalogueTest, NamesAndPathsLeadToTheirEntries) {
  const TCatalogue c({FBundled, FMine});
  EXPECT_EQ(c.IndexOfName("ORGAN"), 2u);
  EXPECT_EQ(c.IndexOfName("alto SAX"), 3u);
  EXPECT_FALSE(c.IndexOfName("org").has_value()) << "a whole name, not a part";
  EXPECT_EQ(c.IndexOfPath((FDir.Path() / "mine" / "zither.HMV").string()), 5u);
  EXPECT_FALSE(c.IndexOfPath((FDir.Path() / "bundled" / "readme.txt").string()).has_value());
  EXPECT_EQ(instrument::InstrumentName("/a/b/Choir Ooh.HMV"), "Choir Ooh");
  EXPECT_EQ(instrument::InstrumentName("C:\\x\\bell.hmv"), "bell");
  EXPECT_EQ(instrument::InstrumentName("plain"), "plain");
}

TEST_F(CatalogueTest, SearchFindsEveryWordInTheName) {
  const TCatalogue c({FBundled, FMine});
  const struct {
    const char* Query;
    std::vector<std::size_t> Found;
  } cases[] = {
      {"", {0, 1, 2, 3, 4, 5}},
      {"   ", {0, 1, 2, 3, 4, 5}},
      {"o", {1, 2, 3, 4}},  // choir-aah, organ, Alto sax, pad one
      {"OR", {2}},  // organ (choir-aah has no "or")
      {"a o", {1, 2, 3, 4}},
      {"pad ONE", {4}},
      {"one pad", {4}},
      {"sax z", {}},
      {"hidden", {}},
  };
  for (const auto& k : cases) EXPECT_EQ(c.Search(k.Query), k.Found) << '"' << k.Query << '"';
}

TEST(CatalogueSteps, RoundTheEndsAndFromOutsideTheSelection) {
  const std::vector<std::size_t> among = {2, 5, 8};
  const struct {
    std::optional<std::size_t> At;
    int Step;
    std::size_t To;
  } cases[] = {
      {std::nullopt, 1, 2}, {std::nullopt, -1, 8},  // nothing chosen yet: the first, or the last
      {2, 1, 5},            {5, 1, 8},  {8, 1, 2},  // forward, round the end
      {2, -1, 8},           {8, -1, 5},             // back, round the start
      {5, 3, 5},            {5, -4, 2},             // whole rounds
      {4, 1, 5},            {4, -1, 2},             // from between two: the one after, the one before
      {9, 1, 2},            {9, -1, 8},  {0, 1, 2}, {0, -1, 8},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << (k.At ? std::to_string(*k.At) : "none") << " by " << k.Step);
    EXPECT_EQ(TCatalogue::Step(among, k.At, k.Step), k.To);
  }
  EXPECT_FALSE(TCatalogue::Step({}, 3, 1).has_value());
  EXPECT_EQ(TCatalogue::ForProgram(among, 0), 2u);
  EXPECT_EQ(TCatalogue::ForProgram(among, 2), 8u);
  EXPECT_FALSE(TCatalogue::ForProgram(among, 3).has_value());
  EXPECT_FALSE(TCatalogue::ForProgram(among, -1).has_value());
}

}  // namespace
