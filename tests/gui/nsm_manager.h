#pragma once
// The session manager's side for the tests of harmoven-synth under one: a
// liblo server of the test's own on 127.0.0.1 that keeps every message it
// gets, a home with a player's own state in it, and the program started as
// nsmd would start it (NSM_URL, offscreen).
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

#include "support/bounded_wait.h"

namespace {

namespace fs = std::filesystem;

inline std::string ReadAll(const fs::path& File) {
  std::ifstream in(File, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteAll(const fs::path& File, const std::string& Bytes) {
  fs::create_directories(File.parent_path());
  std::ofstream(File, std::ios::binary) << Bytes;
}

// Every file under Folder with its bytes.
inline std::map<std::string, std::string> Snapshot(const fs::path& Folder) {
  std::map<std::string, std::string> files;
  if (!fs::exists(Folder)) return files;
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    files[e.path().string()] = e.is_regular_file() ? ReadAll(e.path()) : std::string("<folder>");
  return files;
}

// A UDP port nobody holds now, as the system picks them (liblo's own pick
// repeats itself in processes started in the same second).
inline int FreeUdpPort() {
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

inline TClient Launch(TManager& Manager, const THome& Home, const std::string& Name) {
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

inline TGot Open(TManager& Manager, const TClient& C, const fs::path& Folder, const std::string& Id) {
  Manager.Send(C.Port, "/nsm/client/open", {Folder.string(), "song", Id});
  return Manager.Answer(C.Port, "/nsm/client/open");
}

inline TGot Save(TManager& Manager, const TClient& C) {
  Manager.Send(C.Port, "/nsm/client/save");
  return Manager.Answer(C.Port, "/nsm/client/save");
}

inline void Quit(TClient& C) {
  ASSERT_EQ(::kill(C.Pid, SIGTERM), 0);
  const int status = testwait::Reap(C.Pid, 60, "harmoven-synth after SIGTERM");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "; it said: " << ReadAll(C.Log);
  C.Pid = -1;
}

inline void SendOsc(const TClient& C, const char* Path, float Value) {
  lo_address to = lo_address_new("127.0.0.1", std::to_string(C.OscPort).c_str());
  lo_send(to, Path, "f", Value);
  lo_address_free(to);
}

}  // namespace
