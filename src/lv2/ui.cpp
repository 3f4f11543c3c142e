// The plugin's UI library: what a host loads to open the plugin's editor. It
// links no toolkit (Qt in a host's process crashes or hangs hosts built on
// other toolkits or other Qt versions): it starts the editor, a Qt program of
// our own, as a child process and forwards LV2's port traffic both ways over
// a local socket (editor_protocol.h).
//
// Two ways to show it, as Linux hosts have them: the kx external UI (Ardour,
// Carla), whose widget the host calls run(), show() and hide() on, and
// ui:showInterface with ui:idleInterface (jalv -s, Carla, Ardour).
//
// Every call from the host returns without waiting for the child: the socket
// is non-blocking and what the child has not read yet waits in a bounded
// buffer. A child that stops answering (no reply to a ping within a few
// seconds, or a full buffer) is sent SIGTERM, then SIGKILL; a child that
// ends, however, leaves the plugin as it plays (the preview off, the notes
// its surface held let go) and the host is told the window closed. Showing
// again starts a fresh editor, which asks the plugin what it plays.
#include <fcntl.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lv2/editor_protocol.h"
#include "lv2/external_ui.h"
#include "lv2/uris.h"

extern char** environ;

namespace hmvlv2 {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using editor::TFrameHeader;

// A first start of Qt on a loaded machine may take a while; afterwards a
// ping is answered at once by a live editor.
constexpr auto kStartAllowance = 30s;
constexpr auto kPingEvery = 1s;
constexpr auto kAnswerWithin = 4s;
constexpr auto kTermGrace = 2s;
// What may wait for the child: many instruments' worth.
constexpr std::size_t kMaxPending = 8u << 20;
// What one call reads at most, so that a child that floods cannot hold the
// host's thread.
constexpr std::size_t kReadPerCall = 2u << 20;

// A signal to the editor alone. Never to a number that is not one process:
// kill(0, ...) would reach the host's process group, kill(-1, ...) every
// process the host may signal.
void Signal(pid_t Pid, int Number) {
  if (Pid > 1) kill(Pid, Number);
}

class TEditorUi {
 public:
  TEditorUi(std::string Program, LV2UI_Write_Function Write, LV2UI_Controller Controller, LV2_URID_Map* Map,
            LV2_Log_Log* Log, const LV2_External_UI_Host* KxHost)
      : FProgram(std::move(Program)), FWrite(Write), FController(Controller), FMap(Map), FKxHost(KxHost) {
    lv2_log_logger_init(&FLogger, Map, Log);
    FKx.Calls = {&KxRun, &KxShow, &KxHide};
    FKx.Self = this;
    for (const char* uri : editor::KnownUris) FUrids.push_back(Map->map(Map->handle, uri));
    FEventTransfer = Map->map(Map->handle, LV2_ATOM__eventTransfer);
    if (KxHost && KxHost->plugin_human_id) FTitle = KxHost->plugin_human_id;
  }

  ~TEditorUi() {
    // The editor keeps nothing of its own: it is told to go, and what has
    // not gone after a short while is killed, which no process survives.
    // (The flush may find the editor gone, which ends it here already.)
    const pid_t child = FChild;
    if (child > 0) {
      Send(editor::FrameQuit, 0, nullptr, 0);
      Flush();
      End(false);
      Signal(child, SIGTERM);
    }
    const auto deadline = Clock::now() + 200ms;
    for (pid_t pid : FReap) {
      while (waitpid(pid, nullptr, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
          Signal(pid, SIGKILL);
          waitpid(pid, nullptr, 0);
          break;
        }
        std::this_thread::sleep_for(2ms);
      }
    }
  }

  LV2_External_UI_Widget* KxWidget() { return &FKx.Calls; }

  void PortEvent(uint32_t Port, uint32_t Size, uint32_t Format, const void* Buffer) {
    if (Port >= PortCount || !Buffer) return;
    if (Format == 0 && Size == sizeof(float)) {
      std::memcpy(&FControls[Port], Buffer, sizeof(float));
      FHaveControl[Port] = true;
    } else if (Format != FEventTransfer || Size < sizeof(LV2_Atom) || Size > editor::MaxFrameBody) {
      return;
    }
    // An editor that is not running asks for the instrument when it starts.
    if (FChild > 0) Send(editor::FramePortEvent, Port, Buffer, Size);
    Pump();
  }

  int Show() {
    FClosed = FClosedTold = false;
    if (FChild <= 0 && !Spawn()) {
      FClosed = true;
      return 1;
    }
    Send(editor::FrameShow, 0, nullptr, 0);
    FShown = true;
    Pump();
    return 0;
  }

  int Hide() {
    if (FChild > 0) Send(editor::FrameHide, 0, nullptr, 0);
    FShown = false;
    Pump();
    return 0;
  }

  // The idle interface: non-zero once the window is closed.
  int Idle() {
    Pump();
    return FClosed ? 1 : 0;
  }

 private:
  struct TKxWidget {
    LV2_External_UI_Widget Calls;  // first: the host's pointer is to it
    TEditorUi* Self;
  };
  static TEditorUi* Of(LV2_External_UI_Widget* W) { return reinterpret_cast<TKxWidget*>(W)->Self; }
  static void KxRun(LV2_External_UI_Widget* W) { Of(W)->RunKx(); }
  static void KxShow(LV2_External_UI_Widget* W) { Of(W)->Show(); }
  static void KxHide(LV2_External_UI_Widget* W) { Of(W)->Hide(); }

  void RunKx() {
    Pump();
    if (FClosed && !FClosedTold && FKxHost && FKxHost->ui_closed) {
      FClosedTold = true;
      // Last: a host may end this UI from inside the call.
      FKxHost->ui_closed(FController);
    }
  }

  bool Spawn() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      lv2_log_error(&FLogger, "Harmoven Synth: the editor cannot start: %s\n", std::strerror(errno));
      return false;
    }
    // The editor's end becomes its descriptor 3; nothing else of the
    // host's is left open in it.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&files, pair[1], 3);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 34)
    posix_spawn_file_actions_addclosefrom_np(&files, 4);
#endif
    // A host's blocked or ignored signals are not the editor's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
      sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string fd = "3";
    std::vector<char*> argv = {FProgram.data(), const_cast<char*>("--ui-socket"), fd.data()};
    if (!FTitle.empty()) {
      argv.push_back(const_cast<char*>("--instance-name"));
      argv.push_back(FTitle.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, FProgram.c_str(), &files, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    close(pair[1]);
    if (failed) {
      close(pair[0]);
      lv2_log_error(&FLogger, "Harmoven Synth: the editor %s cannot start: %s\n", FProgram.c_str(),
                    std::strerror(failed));
      return false;
    }
    fcntl(pair[0], F_SETFL, fcntl(pair[0], F_GETFL) | O_NONBLOCK);
    FChild = pid;
    FSocket = pair[0];
    FIn = editor::TFrameReader();
    FOut.Clear();
    FStarted = FLastPing = Clock::now();
    FAnswered = false;
    FTermAt.reset();

    std::vector<uint8_t> table;
    for (std::size_t i = 0; i < FUrids.size(); ++i) {
      const auto* id = reinterpret_cast<const uint8_t*>(&FUrids[i]);
      table.insert(table.end(), id, id + sizeof(uint32_t));
      const char* uri = editor::KnownUris[i];
      table.insert(table.end(), uri, uri + std::strlen(uri) + 1);
    }
    Send(editor::FrameUrids, 0, table.data(), static_cast<uint32_t>(table.size()));
    for (uint32_t p = 0; p < PortCount; ++p)
      if (FHaveControl[p]) Send(editor::FramePortEvent, p, &FControls[p], sizeof(float));
    return true;
  }

  void Send(uint32_t Kind, uint32_t Port, const void* Body, uint32_t Size) {
    if (FChild <= 0 || FTermAt) return;
    if (FOut.Pending() + sizeof(TFrameHeader) + Size > kMaxPending) {
      // The editor has stopped reading: it is ended, not waited for.
      lv2_log_warning(&FLogger, "Harmoven Synth: the editor does not read what it is sent; it is ended\n");
      Terminate();
      return;
    }
    FOut.Put(Kind, Port, Body, Size);
  }

  void Flush() {
    if (FSocket >= 0 && !FOut.Flush(FSocket)) Lost();
  }

  void Receive() {
    uint8_t buffer[65536];
    std::size_t taken = 0;
    while (FSocket >= 0 && taken < kReadPerCall) {
      const ssize_t n = recv(FSocket, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        FIn.Add(buffer, static_cast<std::size_t>(n));
        FAnswered = true;
        FLastHeard = Clock::now();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      Lost();  // the editor's end closed: it ended or was killed
      return;
    }
    TFrameHeader h;
    const uint8_t* body = nullptr;
    while (FSocket >= 0 && FIn.Next(h, body)) Handle(h, body);
    FIn.Compact();
    if (FIn.Broken()) {
      lv2_log_error(&FLogger, "Harmoven Synth: the editor sent a frame too long to be one; it is ended\n");
      Terminate();
    }
  }

  void Handle(const TFrameHeader& H, const uint8_t* Body) {
    switch (H.Kind) {
      case editor::FrameWrite:
        if (H.Port >= PortCount) break;
        if (H.Port == PortControl) {
          // One whole atom, as the control port takes it.
          LV2_Atom atom;
          if (H.Size < sizeof atom) break;
          std::memcpy(&atom, Body, sizeof atom);
          if (sizeof atom + atom.size != H.Size) break;
          FWrite(FController, PortControl, H.Size, FEventTransfer, Body);
        } else if (H.Port >= PortVolume && H.Size == sizeof(float)) {
          float value;
          std::memcpy(&value, Body, sizeof value);
          FControls[H.Port] = value;
          FHaveControl[H.Port] = true;
          FWrite(FController, H.Port, sizeof value, 0, &value);
        }
        break;
      case editor::FrameClosed:
        FShown = false;
        FClosed = true;
        break;
      default:  // a pong: being heard is what counts
        break;
    }
  }

  void Pump() {
    // Each step may find the editor gone, after which there is none to watch.
    if (FChild > 0) Receive();
    if (FChild > 0) Watch();
    if (FChild > 0) Flush();
    Reap();
  }

  void Watch() {
    const auto now = Clock::now();
    if (FTermAt) {
      if (!FKilled && now - *FTermAt > kTermGrace) {
        Signal(FChild, SIGKILL);
        FKilled = true;
      }
      // Its socket closes as it dies; until then there is nothing to do.
      return;
    }
    // Before its first word the editor has a start's allowance; afterwards
    // each ping is answered within a few seconds.
    const bool late = FAnswered ? FLastPing > FLastHeard && now - FLastPing > kAnswerWithin
                                : now - FStarted > kStartAllowance;
    if (late) {
      lv2_log_warning(&FLogger, "Harmoven Synth: the editor does not answer; it is ended\n");
      Terminate();
      return;
    }
    if (now - FLastPing >= kPingEvery && (!FAnswered || FLastPing <= FLastHeard)) {
      FLastPing = now;
      const uint32_t seq = ++FPings;
      Send(editor::FramePing, 0, &seq, sizeof seq);
    }
  }

  void Terminate() {
    if (FChild <= 0 || FTermAt) return;
    Signal(FChild, SIGTERM);
    FTermAt = Clock::now();
    FKilled = false;
  }

  // The editor is gone (its socket closed): it is reaped later, and the
  // plugin is left as if the editor had let go of everything.
  void Lost() { End(true); }

  void End(bool Unexpected) {
    if (FChild <= 0) return;
    if (FSocket >= 0) close(FSocket);
    FSocket = -1;
    FReap.push_back(FChild);
    FChild = -1;
    FTermAt.reset();
    FKilled = false;
    FOut.Clear();
    if (Unexpected) {
      LetGo();
      FShown = false;
      FClosed = true;
    }
  }

  // The preview off, and every note of the editor's channels (the MPE
  // zone's members, 2 to 16) off, as its surface would have done.
  void LetGo() {
    uint8_t buffer[512];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, FMap);
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge, &frame, 0, Id(LV2_PATCH__Set));
    lv2_atom_forge_key(&forge, Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, Id(PreviewUri));
    lv2_atom_forge_key(&forge, Id(LV2_PATCH__value));
    lv2_atom_forge_bool(&forge, false);
    lv2_atom_forge_pop(&forge, &frame);
    const auto* set = reinterpret_cast<const LV2_Atom*>(buffer);
    FWrite(FController, PortControl, sizeof(LV2_Atom) + set->size, FEventTransfer, set);
    for (uint8_t channel = 1; channel < 16; ++channel) {
      struct {
        LV2_Atom Atom;
        uint8_t Bytes[4];
      } off{{3, Id(LV2_MIDI__MidiEvent)}, {static_cast<uint8_t>(0xB0 | channel), 123, 0, 0}};
      FWrite(FController, PortControl, sizeof(LV2_Atom) + 3, FEventTransfer, &off);
    }
  }

  LV2_URID Id(const char* Uri) { return FMap->map(FMap->handle, Uri); }

  void Reap() {
    for (std::size_t i = 0; i < FReap.size();) {
      const pid_t r = waitpid(FReap[i], nullptr, WNOHANG);
      // ECHILD: a host that ignores SIGCHLD has had it reaped already.
      if (r == FReap[i] || (r < 0 && errno == ECHILD))
        FReap.erase(FReap.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
  }

  std::string FProgram;
  LV2UI_Write_Function FWrite;
  LV2UI_Controller FController;
  LV2_URID_Map* FMap;
  LV2_Log_Logger FLogger{};
  const LV2_External_UI_Host* FKxHost;
  std::string FTitle;  // the host's name for the plugin's instance, when it gives one
  TKxWidget FKx{};
  std::vector<LV2_URID> FUrids;
  LV2_URID FEventTransfer = 0;

  pid_t FChild = -1;
  int FSocket = -1;
  std::vector<pid_t> FReap;
  editor::TFrameWriter FOut;
  editor::TFrameReader FIn;
  Clock::time_point FStarted, FLastHeard, FLastPing;
  std::optional<Clock::time_point> FTermAt;
  bool FAnswered = false;
  bool FKilled = false;
  uint32_t FPings = 0;
  bool FShown = false;
  bool FClosed = false;      // the window is closed (by the player, or the editor is gone)
  bool FClosedTold = false;  // the kx host has heard so
  float FControls[PortCount] = {};
  bool FHaveControl[PortCount] = {};
};

TEditorUi* Self(LV2UI_Handle Handle) { return static_cast<TEditorUi*>(Handle); }

LV2UI_Handle Instantiate(const LV2UI_Descriptor*, const char* PluginUri, const char* BundlePath,
                         LV2UI_Write_Function Write, LV2UI_Controller Controller, LV2UI_Widget* Widget,
                         const LV2_Feature* const* Features) {
  if (!PluginUri || std::strcmp(PluginUri, hmvlv2::PluginUri) != 0 || !BundlePath) return nullptr;
  LV2_URID_Map* map = nullptr;
  LV2_Log_Log* log = nullptr;
  const LV2_External_UI_Host* kx = nullptr;
  for (int i = 0; Features && Features[i]; ++i) {
    const char* uri = Features[i]->URI;
    if (!std::strcmp(uri, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(Features[i]->data);
    if (!std::strcmp(uri, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(Features[i]->data);
    if (!std::strcmp(uri, LV2_EXTERNAL_UI__Host) || (!kx && !std::strcmp(uri, LV2_EXTERNAL_UI_DEPRECATED_URI)))
      kx = static_cast<const LV2_External_UI_Host*>(Features[i]->data);
  }
  if (!map) {
    std::fprintf(stderr, "Harmoven Synth: the host gives its editor no URID map\n");
    return nullptr;
  }
  std::string program = BundlePath;
  if (!program.empty() && program.back() != '/') program += '/';
  program += EditorProgram;
  auto* ui = new TEditorUi(std::move(program), Write, Controller, map, log, kx);
  // A kx host shows the widget; any other shows through the show interface.
  if (Widget) *Widget = kx ? static_cast<LV2UI_Widget>(ui->KxWidget()) : nullptr;
  return ui;
}

void Cleanup(LV2UI_Handle Handle) { delete Self(Handle); }

void PortEvent(LV2UI_Handle Handle, uint32_t Port, uint32_t Size, uint32_t Format, const void* Buffer) {
  Self(Handle)->PortEvent(Port, Size, Format, Buffer);
}

int ShowUi(LV2UI_Handle Handle) { return Self(Handle)->Show(); }
int HideUi(LV2UI_Handle Handle) { return Self(Handle)->Hide(); }
int IdleUi(LV2UI_Handle Handle) { return Self(Handle)->Idle(); }

const void* ExtensionData(const char* Uri) {
  static const LV2UI_Show_Interface show = {ShowUi, HideUi};
  static const LV2UI_Idle_Interface idle = {IdleUi};
  if (!std::strcmp(Uri, LV2_UI__showInterface)) return &show;
  if (!std::strcmp(Uri, LV2_UI__idleInterface)) return &idle;
  return nullptr;
}

const LV2UI_Descriptor kDescriptor = {EditorUri, Instantiate, Cleanup, PortEvent, ExtensionData};

}  // namespace

}  // namespace hmvlv2

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor(uint32_t Index) {
  return Index == 0 ? &hmvlv2::kDescriptor : nullptr;
}
