// harmoven-synth's JACK clients under a session manager, on a private JACK
// server (dummy driver, named after the test's process): each program of a
// session names its sound output's client and its MIDI ports' clients by the
// client id the manager gave, so two of them never share a name and what the
// manager connects by name reaches the right one; nothing registers before
// the open, and a switch closes the old names and opens the new. On its own
// the program keeps the names players' connections know.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <rtmidi/RtMidi.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../midi/jack_server.h"
#include "nsm_manager.h"

namespace {

namespace fs = std::filesystem;

const auto* const JackEnv = ::testing::AddGlobalTestEnvironment(new TJackServer);

// The test's own clients carry its process's number: JACK keeps a client's
// socket under the client's name whichever server it talks to, so clients
// of one name opened at the same moment by tests side by side, each on its
// own server, would break each other's open. For that reason too the graph
// is read through a client of the test's own rather than with jack_lsp.
std::string Own(const std::string& Name) { return Name + "-" + std::to_string(::getpid()); }

// The server's ports and connections, as another program sees them.
class TGraph {
 public:
  TGraph() {
    jack_status_t status{};
    FClient = jack_client_open(Own("graph").c_str(), JackNoStartServer, &status);
    EXPECT_NE(FClient, nullptr) << "the test's own JACK client did not open (status " << status << ")";
  }
  ~TGraph() {
    if (FClient) jack_client_close(FClient);
  }
  std::vector<std::string> Ports() const {
    std::vector<std::string> names;
    if (!FClient) return names;
    if (const char** ports = jack_get_ports(FClient, nullptr, nullptr, 0)) {
      for (int i = 0; ports[i]; ++i) names.push_back(ports[i]);
      jack_free(ports);
    }
    return names;
  }
  bool Listed(const std::string& Port) const {
    const std::vector<std::string> ports = Ports();
    return std::find(ports.begin(), ports.end(), Port) != ports.end();
  }
  bool Connected(const std::string& From, const std::string& To) const {
    jack_port_t* port = FClient ? jack_port_by_name(FClient, From.c_str()) : nullptr;
    if (!port) return false;
    bool found = false;
    if (const char** to = jack_port_get_all_connections(FClient, port)) {
      for (int i = 0; to[i]; ++i) found = found || To == to[i];
      jack_free(to);
    }
    return found;
  }
  // Every port, each with what it is connected to.
  std::string Shown() const {
    std::string all;
    for (const std::string& p : Ports()) {
      all += "\n  " + p;
      jack_port_t* port = jack_port_by_name(FClient, p.c_str());
      if (const char** to = port ? jack_port_get_all_connections(FClient, port) : nullptr) {
        for (int i = 0; to[i]; ++i) all += std::string("\n      -> ") + to[i];
        jack_free(to);
      }
    }
    return all;
  }

 private:
  jack_client_t* FClient = nullptr;
};

// The ports of clients other than the test's own.
std::vector<std::string> ProgramPorts(const TGraph& Graph, const std::set<std::string>& TestClients) {
  std::vector<std::string> ours;
  for (const std::string& port : Graph.Ports())
    if (!TestClients.count(port.substr(0, port.find(':')))) ours.push_back(port);
  return ours;
}

std::string Joined(const std::vector<std::string>& Lines) {
  std::string all;
  for (const std::string& l : Lines) all += "\n  " + l;
  return all;
}

// The MIDI ports a player chose in the settings window, as the program
// keeps them in Folder (a session's folder, or the player's configuration).
void RememberMidi(const fs::path& Folder, const std::string& Input, const std::string& Output) {
  WriteAll(Folder / "Brelvik" / "Harmoven Synth.conf", "[midi]\ninput=" + Input + "\noutput=" + Output + "\n");
}

void Touch(int OscPort, int Id, float X, float Y) {
  lo_address to = lo_address_new("127.0.0.1", std::to_string(OscPort).c_str());
  lo_send(to, "/harmoven/surface/touch", "iff", Id, X, Y);
  lo_address_free(to);
}

void Release(int OscPort, int Id) {
  lo_address to = lo_address_new("127.0.0.1", std::to_string(OscPort).c_str());
  lo_send(to, "/harmoven/surface/release", "i", Id);
  lo_address_free(to);
}

// What the programs said on standard error, for a failure's message.
using TSaid = std::function<std::string()>;
TSaid SaidIn(std::vector<std::string> Logs) {
  return [Logs] {
    std::string all;
    for (const std::string& log : Logs) all += "\n" + log + ":\n" + ReadAll(log);
    return all;
  };
}

// A finger on the surface over OSC presses Play with the first note, which
// opens the sound output: touches until its JACK port is there (the first
// may come before the program listens).
::testing::AssertionResult PlaysAt(const TGraph& Graph, int OscPort, const std::string& Port, const TSaid& Said) {
  if (testwait::WaitFor(
          [&] {
            Touch(OscPort, 1, 0.5f, 0.5f);
            return Graph.Listed(Port);
          },
          60))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited 60 s for the port " << Port << "; there are:" << Graph.Shown()
                                       << "\n" << Said();
}

::testing::AssertionResult PortsAppear(const TGraph& Graph, const std::vector<std::string>& Ports, const TSaid& Said) {
  if (testwait::WaitFor(
          [&] { return std::all_of(Ports.begin(), Ports.end(), [&](const std::string& p) { return Graph.Listed(p); }); },
          60))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "waited 60 s for" << Joined(Ports) << "\nthere are:" << Graph.Shown() << "\n"
                                       << Said();
}

bool HeardNoteOn(TListener& L) {
  for (const auto& m : L.Messages())
    if (m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0) return true;
  return false;
}

#define REQUIRE_JACK_MIDI()                                                                  \
  REQUIRE_JACK();                                                                            \
  if (fs::exists("/dev/snd/seq"))                                                            \
  GTEST_SKIP() << "the program's MIDI takes the ALSA sequencer here (/dev/snd/seq), not JACK"

TEST(SessionManagerJack, EachClientIsNamedByItsIdAndASwitchRenamesIt) {
  REQUIRE_JACK_MIDI();
  const std::string keysClient = Own("keys"), aClient = Own("listener-a"), bClient = Own("listener-b");
  RtMidiOut keys(RtMidi::UNIX_JACK, keysClient);
  keys.openVirtualPort("keys");
  TListener synthA(aClient), synthB(bClient);
  synthA.In.openVirtualPort("synth");
  synthA.Connect("");
  synthB.In.openVirtualPort("synth");
  synthB.Connect("");
  const TGraph graph;
  const std::set<std::string> testClients = {"system", keysClient, aClient, bClient};
  const std::string keysPort = keysClient + ":keys", aPort = aClient + ":synth", bPort = bClient + ":synth";
  THome home;
  const fs::path folderA = home.Session() / "nAAAA", folderB = home.Session() / "Harmoven Synth.nBBBB",
                 folderC = home.Session() / "nCCCC";
  RememberMidi(folderA, keysPort, aPort);
  RememberMidi(folderB, keysPort, bPort);
  RememberMidi(folderC, keysPort, bPort);

  TManager manager;
  TClient a = Launch(manager, home, "a");
  TClient b = Launch(manager, home, "b");
  ASSERT_GT(a.Port, 0);
  ASSERT_GT(b.Port, 0);
  // Announced and waiting for the open: everything it makes before one is
  // made, and none of it is a JACK client.
  ASSERT_TRUE(manager.ExpectPath(a.Port, "/nsm/client/gui_is_hidden"));
  ASSERT_TRUE(manager.ExpectPath(b.Port, "/nsm/client/gui_is_hidden"));
  EXPECT_EQ(ProgramPorts(graph, testClients), std::vector<std::string>()) << "a JACK client registered before the open";

  ASSERT_EQ(Open(manager, a, folderA, "nAAAA").Path, "/reply") << ReadAll(a.Log);
  ASSERT_EQ(Open(manager, b, folderB, "Harmoven Synth.nBBBB").Path, "/reply") << ReadAll(b.Log);
  // The remembered MIDI ports open at the open, one JACK client a port,
  // each under its client's id.
  ASSERT_TRUE(PortsAppear(graph,
                          {"nAAAA/midi_in:midi_in", "nAAAA/midi_out:midi_out", "Harmoven Synth.nBBBB/midi_in:midi_in",
                           "Harmoven Synth.nBBBB/midi_out:midi_out"},
                          SaidIn({a.Log, b.Log})));
  // The sound's client once each plays: named by the id, not numbered.
  ASSERT_TRUE(PlaysAt(graph, a.OscPort, "nAAAA:outport 0", SaidIn({a.Log})));
  ASSERT_TRUE(PlaysAt(graph, b.OscPort, "Harmoven Synth.nBBBB:outport 0", SaidIn({b.Log})));
  // What each name stands for is that program's: A's output goes where A's
  // folder says, and its finger is heard there; B's likewise.
  EXPECT_TRUE(graph.Connected("nAAAA/midi_out:midi_out", aPort)) << graph.Shown();
  EXPECT_TRUE(graph.Connected("Harmoven Synth.nBBBB/midi_out:midi_out", bPort)) << graph.Shown();
  EXPECT_TRUE(graph.Connected(keysPort, "nAAAA/midi_in:midi_in")) << graph.Shown();
  EXPECT_TRUE(graph.Connected(keysPort, "Harmoven Synth.nBBBB/midi_in:midi_in")) << graph.Shown();
  EXPECT_TRUE(testwait::WaitFor([&] { return HeardNoteOn(synthA); }, 30)) << "A's finger was not heard at A's port";
  EXPECT_TRUE(testwait::WaitFor([&] { return HeardNoteOn(synthB); }, 30)) << "B's finger was not heard at B's port";
  Release(a.OscPort, 1);
  Release(b.OscPort, 1);
  // These and nothing else: none under the program's own names, none that
  // JACK numbered.
  std::vector<std::string> ports = ProgramPorts(graph, testClients);
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"Harmoven Synth.nBBBB/midi_in:midi_in",
                                             "Harmoven Synth.nBBBB/midi_out:midi_out", "Harmoven Synth.nBBBB:outport 0",
                                             "nAAAA/midi_in:midi_in", "nAAAA/midi_out:midi_out", "nAAAA:outport 0"}))
      << graph.Shown();

  // B switches to another client's folder: its old clients close, and the
  // new id names what opens; A stays as it was.
  ASSERT_EQ(Open(manager, b, folderC, "nCCCC").Path, "/reply") << ReadAll(b.Log);
  EXPECT_TRUE(testwait::WaitFor(
      [&] {
        const std::vector<std::string> now = ProgramPorts(graph, testClients);
        const bool old = std::any_of(now.begin(), now.end(), [](const std::string& p) {
          return p.rfind("Harmoven Synth.nBBBB", 0) == 0;
        });
        return !old && graph.Listed("nCCCC/midi_in:midi_in") && graph.Listed("nCCCC/midi_out:midi_out");
      },
      60))
      << "waited 60 s for B's clients under nCCCC alone; there are:" << graph.Shown() << SaidIn({b.Log})();
  ASSERT_TRUE(PlaysAt(graph, b.OscPort, "nCCCC:outport 0", SaidIn({b.Log})));
  EXPECT_TRUE(graph.Connected("nCCCC/midi_out:midi_out", bPort)) << graph.Shown();
  EXPECT_TRUE(graph.Connected(keysPort, "nCCCC/midi_in:midi_in")) << graph.Shown();
  EXPECT_TRUE(graph.Listed("nAAAA:outport 0") && graph.Listed("nAAAA/midi_in:midi_in") &&
              graph.Listed("nAAAA/midi_out:midi_out"))
      << graph.Shown();
  Quit(a);
  Quit(b);
}

TEST(SessionManagerJack, OnItsOwnTheProgramKeepsItsNames) {
  REQUIRE_JACK_MIDI();
  const std::string keysClient = Own("keys"), synthClient = Own("listener");
  RtMidiOut keys(RtMidi::UNIX_JACK, keysClient);
  keys.openVirtualPort("keys");
  TListener synth(synthClient);
  synth.In.openVirtualPort("synth");
  synth.Connect("");
  const TGraph graph;
  THome home;
  // A first start (no instrument kept): the first note presses Play.
  fs::remove(home.Data() / "Brelvik" / "harmoven-synth" / "last-instrument.hmv");
  RememberMidi(home.Config(), keysClient + ":keys", synthClient + ":synth");
  const int oscPort = FreeUdpPort();
  const std::string log = (home.Root / "own.log").string();
  pid_t pid = testwait::Spawn({"env", "-u", "XDG_DOCUMENTS_DIR", "-u", "NSM_URL", "QT_QPA_PLATFORM=offscreen",
                               "HOME=" + home.Root.string(), "XDG_CONFIG_HOME=" + home.Config().string(),
                               "XDG_DATA_HOME=" + home.Data().string(),
                               "XDG_RUNTIME_DIR=" + (home.Root / "runtime").string(), HARMOVEN_SYNTH, "--osc-port",
                               std::to_string(oscPort)},
                              log, log);
  ASSERT_GT(pid, 0);
  // The input opens first and keeps the name; JACK numbers the output's
  // client, a second of that name, as it always has.
  EXPECT_TRUE(PortsAppear(graph, {"harmoven-synth:midi_in", "harmoven-synth-01:midi_out"}, SaidIn({log})));
  EXPECT_TRUE(PlaysAt(graph, oscPort, "Harmoven Synth:outport 0", SaidIn({log})));
  EXPECT_TRUE(graph.Connected(keysClient + ":keys", "harmoven-synth:midi_in")) << graph.Shown();
  EXPECT_TRUE(graph.Connected("harmoven-synth-01:midi_out", synthClient + ":synth")) << graph.Shown();
  EXPECT_TRUE(testwait::WaitFor([&] { return HeardNoteOn(synth); }, 30)) << "the finger was not heard at the port";
  Release(oscPort, 1);
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  const int status = testwait::Reap(pid, 60, "harmoven-synth after SIGTERM");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; it said: " << ReadAll(log);
}

}  // namespace
