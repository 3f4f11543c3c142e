// harmoven-synth under a session manager: the test plays the manager with a
// liblo server of its own on 127.0.0.1 and starts the program as nsmd would
// (NSM_URL, offscreen, a home of its own that holds a player's own state).
// Open, change (over OSC), save, quit and open again gives the instrument
// byte for byte; two clients keep two instruments; a switch opens another
// folder in place; errors come with the protocol's codes; the windows are the
// optional GUI; and the player's own state is never touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "instrument/instrument_file.h"
#include "nsm_manager.h"

namespace {

namespace fs = std::filesystem;

std::unique_ptr<instrument::TInstrumentFile> Instrument(const fs::path& File) {
  auto file = std::make_unique<instrument::TInstrumentFile>();
  EXPECT_TRUE(instrument::ReadInstrumentFile(File.string(), *file).Ok()) << File;
  return file;
}

TEST(SessionManager, OpenChangeSaveQuitAndOpenAgainGiveTheSameInstrument) {
  THome home;
  const auto own = Snapshot(home.Root / "config");
  const auto ownData = Snapshot(home.Root / "data");
  TManager manager;
  TClient client = Launch(manager, home, "first");
  ASSERT_GT(client.Port, 0);
  ASSERT_EQ(client.Announce.Types, "sssiii");
  EXPECT_EQ(client.Announce.S[0], "Harmoven Synth");
  EXPECT_EQ(client.Announce.S[1], ":switch:dirty:message:optional-gui:");
  EXPECT_EQ(client.Announce.S[2], "harmoven-synth");
  EXPECT_EQ(client.Announce.I[0], 1);
  EXPECT_EQ(client.Announce.I[1], 1);
  EXPECT_TRUE(manager.ExpectPath(client.Port, "/nsm/client/gui_is_hidden")) << "the first visibility was not told";

  const fs::path folder = home.Session() / "song" / "Harmoven Synth.nABCD";
  const TGot opened = Open(manager, client, folder, "Harmoven Synth.nABCD");
  ASSERT_EQ(opened.Path, "/reply") << (opened.S.size() > 1 ? opened.S[1] : "") << ReadAll(client.Log);
  EXPECT_TRUE(manager.ExpectPath(client.Port, "/nsm/client/is_clean"));
  EXPECT_TRUE(fs::is_directory(folder / "takes")) << "the recordings' folder";
  // A change by the player: the attack, from a controller.
  SendOsc(client, "/harmoven/attack", 300.0f);
  ASSERT_TRUE(manager.ExpectPath(client.Port, "/nsm/client/is_dirty")) << "the change was not told: " << ReadAll(client.Log);
  const TGot saved = Save(manager, client);
  ASSERT_EQ(saved.Path, "/reply") << (saved.S.size() > 1 ? saved.S[1] : "");
  EXPECT_TRUE(manager.ExpectPath(client.Port, "/nsm/client/is_clean")) << "the save was not told clean";
  const std::string first = ReadAll(folder / "instrument.hmv");
  ASSERT_EQ(first.size(), instrument::FileBytes);
  EXPECT_EQ(Instrument(folder / "instrument.hmv")->Positions[settings::AttackTime], 14) << "300 ms is 14 steps";
  // Not the player's own instrument: a new client starts from the bundled one.
  EXPECT_NE(first, ReadAll(home.Data() / "Brelvik" / "harmoven-synth" / "last-instrument.hmv"));
  Quit(client);

  TClient again = Launch(manager, home, "again");
  ASSERT_GT(again.Port, 0);
  ASSERT_EQ(Open(manager, again, folder, "Harmoven Synth.nABCD").Path, "/reply");
  EXPECT_TRUE(manager.ExpectPath(again.Port, "/nsm/client/is_clean"));
  ASSERT_EQ(Save(manager, again).Path, "/reply");
  EXPECT_EQ(ReadAll(folder / "instrument.hmv"), first) << "the instrument came back other than it was saved";
  Quit(again);
  EXPECT_EQ(Snapshot(home.Root / "config"), own) << "the player's own settings were touched";
  EXPECT_EQ(Snapshot(home.Root / "data"), ownData) << "the player's own instrument was touched";
}

TEST(SessionManager, TwoClientsKeepTwoInstrumentsAndASwitchOpensAnotherFolder) {
  THome home;
  const auto own = Snapshot(home.Root / "config");
  const auto ownData = Snapshot(home.Root / "data");
  TManager manager;
  TClient a = Launch(manager, home, "a");
  TClient b = Launch(manager, home, "b");
  ASSERT_GT(a.Port, 0);
  ASSERT_GT(b.Port, 0);
  const fs::path folderA = home.Session() / "Harmoven Synth.nAAAA", folderB = home.Session() / "Harmoven Synth.nBBBB";
  ASSERT_EQ(Open(manager, a, folderA, "Harmoven Synth.nAAAA").Path, "/reply");
  ASSERT_EQ(Open(manager, b, folderB, "Harmoven Synth.nBBBB").Path, "/reply");
  SendOsc(a, "/harmoven/release", 1000.0f);
  SendOsc(b, "/harmoven/release", 2000.0f);
  ASSERT_TRUE(manager.ExpectPath(a.Port, "/nsm/client/is_dirty"));
  ASSERT_TRUE(manager.ExpectPath(b.Port, "/nsm/client/is_dirty"));
  ASSERT_EQ(Save(manager, a).Path, "/reply");
  ASSERT_EQ(Save(manager, b).Path, "/reply");
  EXPECT_EQ(Instrument(folderA / "instrument.hmv")->Positions[settings::ReleaseTime], 47);
  EXPECT_EQ(Instrument(folderB / "instrument.hmv")->Positions[settings::ReleaseTime], 94);
  const std::string savedA = ReadAll(folderA / "instrument.hmv");

  // B switches to a third folder in place: a fresh instrument there, and
  // B's own folder stays as it was saved.
  const std::string savedB = ReadAll(folderB / "instrument.hmv");
  const fs::path folderC = home.Session() / "Harmoven Synth.nCCCC";
  ASSERT_EQ(Open(manager, b, folderC, "Harmoven Synth.nCCCC").Path, "/reply");
  ASSERT_EQ(Save(manager, b).Path, "/reply");
  EXPECT_NE(Instrument(folderC / "instrument.hmv")->Positions[settings::ReleaseTime], 94);
  EXPECT_EQ(ReadAll(folderB / "instrument.hmv"), savedB);
  // And back to its first folder: what was saved there.
  ASSERT_EQ(Open(manager, b, folderB, "Harmoven Synth.nBBBB").Path, "/reply");
  ASSERT_EQ(Save(manager, b).Path, "/reply");
  EXPECT_EQ(ReadAll(folderB / "instrument.hmv"), savedB);
  EXPECT_EQ(ReadAll(folderA / "instrument.hmv"), savedA) << "one client wrote into the other's folder";
  Quit(a);
  Quit(b);
  EXPECT_EQ(Snapshot(home.Root / "config"), own);
  EXPECT_EQ(Snapshot(home.Root / "data"), ownData);
}

TEST(SessionManager, ErrorsComeWithTheProtocolsCodes) {
  THome home;
  TManager manager;
  TClient c = Launch(manager, home, "errors");
  ASSERT_GT(c.Port, 0);
  // Nothing open yet.
  TGot got = Save(manager, c);
  ASSERT_EQ(got.Path, "/error");
  ASSERT_EQ(got.I.size(), 1u);
  EXPECT_EQ(got.I[0], -8) << "ERR_NOT_NOW";
  // A folder that cannot be made: a file stands where its parent would be.
  WriteAll(home.Session() / "a-file", "not a folder");
  got = Open(manager, c, home.Session() / "a-file" / "Harmoven Synth.nXXXX", "Harmoven Synth.nXXXX");
  ASSERT_EQ(got.Path, "/error");
  ASSERT_EQ(got.I.size(), 1u);
  EXPECT_EQ(got.I[0], -10) << "ERR_CREATE_FAILED";
  // A damaged project is refused and left as it is.
  const fs::path damaged = home.Session() / "Harmoven Synth.nDDDD";
  WriteAll(damaged / "instrument.hmv", "this is no instrument");
  got = Open(manager, c, damaged, "Harmoven Synth.nDDDD");
  ASSERT_EQ(got.Path, "/error");
  ASSERT_EQ(got.I.size(), 1u);
  EXPECT_EQ(got.I[0], -9) << "ERR_BAD_PROJECT";
  EXPECT_EQ(ReadAll(damaged / "instrument.hmv"), "this is no instrument");
  got = Save(manager, c);
  EXPECT_EQ(got.Path, "/error") << "a refused project must not be saved over";
  EXPECT_EQ(ReadAll(damaged / "instrument.hmv"), "this is no instrument");
  // A save that cannot be written: a folder where the instrument goes.
  const fs::path good = home.Session() / "Harmoven Synth.nGGGG";
  ASSERT_EQ(Open(manager, c, good, "Harmoven Synth.nGGGG").Path, "/reply");
  fs::create_directories(good / "instrument.hmv" / "in-the-way");
  got = Save(manager, c);
  ASSERT_EQ(got.Path, "/error");
  ASSERT_EQ(got.I.size(), 1u);
  EXPECT_EQ(got.I[0], -1) << "ERR_GENERAL";
  ASSERT_EQ(got.S.size(), 2u);
  EXPECT_NE(got.S[1].find("instrument.hmv"), std::string::npos) << got.S[1];
  EXPECT_TRUE(fs::is_directory(good / "instrument.hmv" / "in-the-way"));
  Quit(c);
}

TEST(SessionManager, TheWindowsAreTheOptionalGuiAndTheSessionKeepsWhetherTheyShow) {
  THome home;
  TManager manager;
  TClient c = Launch(manager, home, "gui");
  ASSERT_GT(c.Port, 0);
  const fs::path folder = home.Session() / "Harmoven Synth.nWWWW";
  ASSERT_EQ(Open(manager, c, folder, "Harmoven Synth.nWWWW").Path, "/reply");
  // A new client starts hidden.
  EXPECT_TRUE(manager.ExpectPath(c.Port, "/nsm/client/gui_is_hidden"));
  manager.Send(c.Port, "/nsm/client/show_optional_gui");
  EXPECT_TRUE(manager.ExpectPath(c.Port, "/nsm/client/gui_is_shown"));
  manager.Send(c.Port, "/nsm/client/hide_optional_gui");
  EXPECT_TRUE(manager.ExpectPath(c.Port, "/nsm/client/gui_is_hidden"));
  manager.Send(c.Port, "/nsm/client/show_optional_gui");
  EXPECT_TRUE(manager.ExpectPath(c.Port, "/nsm/client/gui_is_shown"));
  ASSERT_EQ(Save(manager, c).Path, "/reply");
  Quit(c);
  // Shown when saved: shown when opened again.
  TClient again = Launch(manager, home, "gui-again");
  ASSERT_EQ(Open(manager, again, folder, "Harmoven Synth.nWWWW").Path, "/reply");
  EXPECT_TRUE(manager.ExpectPath(again.Port, "/nsm/client/gui_is_shown"));
  Quit(again);
}

}  // namespace
