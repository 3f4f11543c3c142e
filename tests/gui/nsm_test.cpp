// harmoven-synth under a session manager: the test plays the manager with a
// liblo server of its own on 127.0.0.1 and starts the program as nsmd would
// (NSM_URL, offscreen, a home of its own that holds a player's own state).
// Open, change (over OSC), save, quit and open again gives the instrument
// byte for byte; two clients keep two instruments; a switch opens another
// folder in place; errors come with the protocol's codes; the windows are the
// optional GUI; and the player's own state is never touched.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/instrument_file.h"
#include "support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteAll(const fs::path& File, const std::string& Bytes) {
  fs::create_directories(File.parent_path());
  std::ofstream(File, std::ios::binary) << Bytes;
}

// Every file under Folder with its bytes.
std::map<std::string, std::string> Snapshot(const fs::path& Folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(Folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    files[e.path().string()] = e.is_regular_file() ? ReadAll(e.path()) : std::string("<folder>");
  return files;
}

// A UDP port nobody holds now, as the system picks them (liblo's own pick
// repeats itself in processes started in the same second).
int FreeUdpPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

struct TGot {
  std::string Path, Types;
  std::vector<std::string> S;
  std::vector<int> I;
  int From = 0;  // the sender's port
};

// The manager's side: a liblo server that keeps every message it gets.
class TManager {
 public:
  TManager() {
    for (int tries = 0; !FServer && tries < 20; ++tries)
      FServer = lo_server_new_with_proto(std::to_string(FreeUdpPort()).c_str(), LO_UDP, nullptr);
    EXPECT_NE(FServer, nullptr);
    lo_server_add_method(FServer, nullptr, nullptr, &TManager::Handler, this);
  }
  ~TManager() { lo_server_free(FServer); }
  std::string Url() const { return "osc.udp://127.0.0.1:" + std::to_string(lo_server_get_port(FServer)) + "/"; }

  // Takes messages in until one from Port matches, at most Seconds; the
  // first that matches is taken out and given back.
  bool Expect(int Port, const std::function<bool(const TGot&)>& Match, TGot* Found = nullptr, double Seconds = 60) {
    const bool found = testwait::WaitFor(
        [&] {
          while (lo_server_recv_noblock(FServer, 0) > 0) {
          }
          for (auto it = FGot.begin(); it != FGot.end(); ++it)
            if ((Port == 0 || it->From == Port) && Match(*it)) {
              if (Found) *Found = *it;
              FGot.erase(it);
              return true;
            }
          return false;
        },
        Seconds);
    return found;
  }
  bool ExpectPath(int Port, const std::string& Path, double Seconds = 60) {
    return Expect(Port, [&](const TGot& g) { return g.Path == Path; }, nullptr, Seconds);
  }
  // The answer to To: the /reply or the /error.
  TGot Answer(int Port, const std::string& To) {
    TGot got;
    EXPECT_TRUE(Expect(Port, [&](const TGot& g) {
      return (g.Path == "/reply" || g.Path == "/error") && !g.S.empty() && g.S[0] == To;
    }, &got)) << "no answer to " << To;
    return got;
  }
  void Send(int Port, const char* Path, const std::vector<std::string>& Strings = {}) {
    lo_address to = lo_address_new("127.0.0.1", std::to_string(Port).c_str());
    lo_message m = lo_message_new();
    for (const std::string& s : Strings) lo_message_add_string(m, s.c_str());
    lo_send_message_from(to, FServer, Path, m);
    lo_message_free(m);
    lo_address_free(to);
  }

 private:
  static int Handler(const char* Path, const char* Types, lo_arg** Argv, int Argc, lo_message Message, void* Self) {
    TGot g;
    g.Path = Path;
    g.Types = Types;
    for (int i = 0; i < Argc; ++i) {
      if (Types[i] == 's') g.S.push_back(&Argv[i]->s);
      if (Types[i] == 'i') g.I.push_back(Argv[i]->i);
    }
    g.From = std::atoi(lo_address_get_port(lo_message_get_source(Message)));
    static_cast<TManager*>(Self)->FGot.push_back(g);
    return 0;
  }
  lo_server FServer = nullptr;
  std::vector<TGot> FGot;
};

// A home with the player's own state in it, as the program keeps it.
struct THome {
  fs::path Root;
  THome() {
    char name[] = "/tmp/harmoven-nsm-XXXXXX";
    Root = ::mkdtemp(name);
    WriteAll(Config() / "Brelvik" / "harmoven-synth.conf", "[settings]\nattackTime=20\n");
    fs::create_directories(Data() / "Brelvik" / "harmoven-synth");
    fs::copy_file(fs::path(HARMOVEN_INSTRUMENTS) / "bell.hmv", Data() / "Brelvik" / "harmoven-synth" / "last-instrument.hmv");
    fs::create_directories(Root / "runtime");
    fs::permissions(Root / "runtime", fs::perms::owner_all);
  }
  ~THome() { fs::remove_all(Root); }
  fs::path Config() const { return Root / "config"; }
  fs::path Data() const { return Root / "data"; }
  fs::path Session() const { return Root / "session"; }
};

// One harmoven-synth started by the manager.
struct TClient {
  pid_t Pid = -1;
  int Port = 0;      // its NSM socket's
  int OscPort = 0;   // where it takes OSC
  std::string Log;   // its standard error
  TGot Announce;
};

TClient Launch(TManager& Manager, const THome& Home, const std::string& Name) {
  TClient c;
  c.OscPort = FreeUdpPort();
  c.Log = (Home.Root / (Name + ".log")).string();
  c.Pid = testwait::Spawn({"env", "-u", "XDG_DOCUMENTS_DIR", "QT_QPA_PLATFORM=offscreen", "HOME=" + Home.Root.string(),
                           "XDG_CONFIG_HOME=" + Home.Config().string(), "XDG_DATA_HOME=" + Home.Data().string(),
                           "XDG_RUNTIME_DIR=" + (Home.Root / "runtime").string(), "NSM_URL=" + Manager.Url(),
                           HARMOVEN_SYNTH, "--osc-port", std::to_string(c.OscPort)},
                          c.Log, c.Log);
  EXPECT_GT(c.Pid, 0);
  const bool announced = Manager.Expect(
      0, [&](const TGot& g) { return g.Path == "/nsm/server/announce" && g.I.size() == 3 && g.I[2] == c.Pid; },
      &c.Announce);
  EXPECT_TRUE(announced) << "no announce from " << Name << "; it said: " << ReadAll(c.Log);
  c.Port = c.Announce.From;
  if (announced) {
    Manager.Send(c.Port, "/reply", {"/nsm/server/announce", "Welcome", "Test Manager", ":server-control:optional-gui:"});
  }
  return c;
}

TGot Open(TManager& Manager, const TClient& C, const fs::path& Folder, const std::string& Id) {
  Manager.Send(C.Port, "/nsm/client/open", {Folder.string(), "song", Id});
  return Manager.Answer(C.Port, "/nsm/client/open");
}

TGot Save(TManager& Manager, const TClient& C) {
  Manager.Send(C.Port, "/nsm/client/save");
  return Manager.Answer(C.Port, "/nsm/client/save");
}

void Quit(TClient& C) {
  ASSERT_EQ(::kill(C.Pid, SIGTERM), 0);
  const int status = testwait::Reap(C.Pid, 60, "harmoven-synth after SIGTERM");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; it said: " << ReadAll(C.Log);
  C.Pid = -1;
}

void SendOsc(const TClient& C, const char* Path, float Value) {
  lo_address to = lo_address_new("127.0.0.1", std::to_string(C.OscPort).c_str());
  lo_send(to, Path, "f", Value);
  lo_address_free(to);
}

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
