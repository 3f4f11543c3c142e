#pragma once
// The plugin's editor in our own host, as an LV2 host loads a UI: the UI
// library opened with dlopen, its descriptor from lv2ui_descriptor,
// instantiated with what a host gives (the URID map and unmap, a log, and
// the kx external UI's host feature, or none for ui:showInterface; no
// instance access). One thread plays the plugin and drives the UI in turn,
// as a simple host's loop does: so any UI call that waited on the editor
// would stall the plugin's output, and every UI call is timed.
//
// The editor's test hooks (src/editor/test_hooks.h) play it as a player
// would, over a socket of the test's own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/ui/ui.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "engine/tables.h"
#include "lv2/external_ui.h"
#include "lv2_host.h"
#include "support/bounded_wait.h"

namespace lv2host {

// What every editor test needs once: the bundle, the slot grid the plugin
// plays, and Qt's offscreen platform for the editor the UI starts.
struct TEditorSuite : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_NE(Plugin(), nullptr) << "the bundle is not in " HARMOVEN_LV2_DIR;
    waves::InitBank(waves::SlotCount);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
};

// The editor's test hooks: one line out, one line back, never waiting (the
// host's loop goes on meanwhile: see Ask below).
class THooks {
 public:
  explicit THooks(std::string Path) : FPath(std::move(Path)) {}
  ~THooks() { Close(); }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
    FIn.clear();
  }
  // Connected to the editor's socket (tried once more when not yet).
  bool Connected() {
    if (FFd >= 0) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, FPath.c_str(), sizeof a.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      FFd = fd;
      return true;
    }
    ::close(fd);
    return false;
  }
  bool Send(const std::string& Line) {
    const std::string out = Line + "\n";
    return FFd >= 0 && ::send(FFd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  // A whole line of the answer, when one has come.
  bool Take(std::string& Line) {
    char buffer[4096];
    ssize_t n;
    while (FFd >= 0 && (n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) FIn.append(buffer, n);
    const auto end = FIn.find('\n');
    if (end == std::string::npos) return false;
    Line = FIn.substr(0, end);
    FIn.erase(0, end + 1);
    return true;
  }

 private:
  std::string FPath;
  int FFd = -1;
  std::string FIn;
};

class TEditorHost {
 public:
  // Kx: offer the kx external UI's host feature (Ardour's and Carla's way);
  // otherwise the UI is shown through ui:showInterface (jalv -s's way).
  TEditorHost(TInstance& Plugin, double Rate, bool Kx, const std::string& HooksPath)
      : FPlugin(Plugin), FRate(Rate), FKx(Kx) {
    setenv("HARMOVEN_EDITOR_TEST_HOOKS", HooksPath.c_str(), 1);
    const std::string so = std::string(HARMOVEN_LV2_DIR) + "/harmoven-synth.lv2/harmoven-synth-ui.so";
    FLibrary = dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!FLibrary) return;
    auto entry = reinterpret_cast<LV2UI_DescriptorFunction>(dlsym(FLibrary, "lv2ui_descriptor"));
    if (!entry) return;
    for (uint32_t i = 0; (FDescriptor = entry(i)); ++i)
      if (std::string(FDescriptor->URI) == hmvlv2::EditorUri) break;
    if (!FDescriptor) return;
    FKxHost.ui_closed = [](void* Controller) {
      auto* self = static_cast<TEditorHost*>(Controller);
      self->FClosedTold++;
      self->FClosedNow = true;
    };
    FKxHost.plugin_human_id = "Harmoven Synth (test)";
    FFeatures[0] = {LV2_URID__map, &Plugin.Urids.Map};
    FFeatures[1] = {LV2_URID__unmap, &Plugin.Urids.Unmap};
    FFeatures[2] = {LV2_EXTERNAL_UI__Host, &FKxHost};
    for (int i = 0; i < 3; ++i) FFeatureList[i] = &FFeatures[i];
    FFeatureList[Kx ? 3 : 2] = nullptr;
    const std::string bundle = std::string(HARMOVEN_LV2_DIR) + "/harmoven-synth.lv2/";
    const auto start = testwait::Clock::now();
    FUi = FDescriptor->instantiate(FDescriptor, hmvlv2::PluginUri, bundle.c_str(), &Write, this, &FWidget,
                                   FFeatureList);
    Time(start);
    if (!FUi) return;
    FShow = static_cast<const LV2UI_Show_Interface*>(FDescriptor->extension_data(LV2_UI__showInterface));
    FIdle = static_cast<const LV2UI_Idle_Interface*>(FDescriptor->extension_data(LV2_UI__idleInterface));
    // A host tells a new UI the controls' values.
    for (unsigned p = hmvlv2::PortVolume; p < hmvlv2::PortCount; ++p) {
      FSentControls[p] = Plugin.Controls[p];
      PortEvent(p, sizeof(float), 0, &Plugin.Controls[p]);
    }
  }
  ~TEditorHost() {
    if (FUi) {
      const auto start = testwait::Clock::now();
      FDescriptor->cleanup(FUi);
      Time(start);
    }
    if (FLibrary) dlclose(FLibrary);
  }
  TEditorHost(const TEditorHost&) = delete;
  TEditorHost& operator=(const TEditorHost&) = delete;

  bool Ready() const { return FUi && FShow && FIdle && (!FKx || FWidget); }

  void Show() {
    FClosedNow = false;
    FIdleSaid = 0;
    const auto start = testwait::Clock::now();
    if (FKx)
      static_cast<LV2_External_UI_Widget*>(FWidget)->show(static_cast<LV2_External_UI_Widget*>(FWidget));
    else
      FShow->show(FUi);
    Time(start);
  }

  void Hide() {
    const auto start = testwait::Clock::now();
    if (FKx)
      static_cast<LV2_External_UI_Widget*>(FWidget)->hide(static_cast<LV2_External_UI_Widget*>(FWidget));
    else
      FShow->hide(FUi);
    Time(start);
  }

  // Events of the host's own (a track's MIDI) for the next call.
  std::vector<TEvent> HostEvents;
  // The MIDI events the UI wrote, each with the plugin's output frame its
  // call began at.
  struct TMidi {
    std::size_t Frame;
    std::vector<uint8_t> Bytes;
  };
  std::vector<TMidi> Midi;

  // One turn of the host's loop: the UI's idle, then one call of the plugin
  // with what the UI wrote, then the plugin's notifications and changed
  // controls to the UI.
  void Step(uint32_t Frames = 256) {
    // In real time, as a host's period comes: never ahead of the clock.
    const auto due = FEpoch + std::chrono::duration_cast<testwait::Clock::duration>(
                                  std::chrono::duration<double>(static_cast<double>(FFrames) / FRate));
    if (due > testwait::Clock::now()) std::this_thread::sleep_until(due);
    FFrames += Frames;
    auto start = testwait::Clock::now();
    if (FKx)
      static_cast<LV2_External_UI_Widget*>(FWidget)->run(static_cast<LV2_External_UI_Widget*>(FWidget));
    else
      FIdleSaid = FIdle->idle(FUi);
    Time(start);
    // What the plugin's control buffer holds in one call; the rest waits.
    std::vector<TEvent> events = std::move(HostEvents);
    HostEvents.clear();
    std::size_t bytes = 0;
    while (!FWritten.empty() && bytes + FWritten.front().size() < 48 * 1024) {
      bytes += FWritten.front().size() + 16;
      LV2_Atom atom;
      std::memcpy(&atom, FWritten.front().data(), sizeof atom);
      if (atom.type == FPlugin.Urids.Id(LV2_MIDI__MidiEvent)) {
        const uint8_t* body = FWritten.front().data() + sizeof atom;
        Midi.push_back({FPlugin.Left.size(), std::vector<uint8_t>(body, body + atom.size)});
      }
      events.push_back({0, {}, "", std::move(FWritten.front())});
      FWritten.pop_front();
    }
    FPlugin.Run(Frames, events);
    for (const auto& atom : FPlugin.NotifyAtoms)
      PortEvent(hmvlv2::PortNotify, static_cast<uint32_t>(atom.size()), FPlugin.Urids.Id(LV2_ATOM__eventTransfer),
                atom.data());
    for (unsigned p = hmvlv2::PortVolume; p < hmvlv2::PortCount; ++p)
      if (FPlugin.Controls[p] != FSentControls[p]) {
        FSentControls[p] = FPlugin.Controls[p];
        PortEvent(p, sizeof(float), 0, &FPlugin.Controls[p]);
      }
  }

  // Steps until Done holds, at most Seconds; true when it held.
  bool StepUntil(const std::function<bool()>& Done, double Seconds) {
    const auto end = testwait::After(Seconds);
    while (testwait::Clock::now() < end) {
      if (Done()) return true;
      Step();
    }
    return Done();
  }
  // Steps for about Seconds of the plugin's time.
  void StepFor(double Seconds) {
    const auto frames = static_cast<int64_t>(Seconds * FRate);
    for (int64_t done = 0; done < frames; done += 256) Step();
  }

  // The host's view of the UI: whether it said its window closed.
  bool Closed() const { return FKx ? FClosedNow : FIdleSaid != 0; }
  int ClosedTold() const { return FClosedTold; }
  // The longest any call into the UI took, in seconds.
  double WorstCall() const { return FWorst; }
  void ResetWorstCall() { FWorst = 0; }
  // Control port values the UI wrote.
  std::vector<std::pair<uint32_t, float>> ControlWrites;

 private:
  static void Write(LV2UI_Controller Controller, uint32_t Port, uint32_t Size, uint32_t Protocol, const void* Buffer) {
    auto* self = static_cast<TEditorHost*>(Controller);
    if (Protocol == 0 && Size == sizeof(float)) {
      float v;
      std::memcpy(&v, Buffer, sizeof v);
      self->FPlugin.Controls[Port] = v;
      self->FSentControls[Port] = v;  // the UI knows what it wrote
      self->ControlWrites.emplace_back(Port, v);
      return;
    }
    if (Port == hmvlv2::PortControl && Protocol == self->FPlugin.Urids.Id(LV2_ATOM__eventTransfer)) {
      const auto* p = static_cast<const uint8_t*>(Buffer);
      self->FWritten.emplace_back(p, p + Size);
      return;
    }
    ADD_FAILURE() << "the UI wrote to port " << Port << " with protocol " << Protocol;
  }
  void PortEvent(uint32_t Port, uint32_t Size, uint32_t Format, const void* Buffer) {
    const auto start = testwait::Clock::now();
    FDescriptor->port_event(FUi, Port, Size, Format, Buffer);
    Time(start);
  }
  void Time(testwait::Clock::time_point Start) {
    FWorst = std::max(FWorst, std::chrono::duration<double>(testwait::Clock::now() - Start).count());
  }

  TInstance& FPlugin;
  double FRate;
  bool FKx;
  const testwait::Clock::time_point FEpoch = testwait::Clock::now();
  int64_t FFrames = 0;
  void* FLibrary = nullptr;
  const LV2UI_Descriptor* FDescriptor = nullptr;
  LV2UI_Handle FUi = nullptr;
  LV2UI_Widget FWidget = nullptr;
  const LV2UI_Show_Interface* FShow = nullptr;
  const LV2UI_Idle_Interface* FIdle = nullptr;
  LV2_External_UI_Host FKxHost{};
  LV2_Feature FFeatures[3];
  const LV2_Feature* FFeatureList[4];
  std::deque<std::vector<uint8_t>> FWritten;
  float FSentControls[hmvlv2::PortCount] = {};
  int FIdleSaid = 0;
  int FClosedTold = 0;  // times the kx host was told, in all
  bool FClosedNow = false;
  double FWorst = 0;
};

// A socket path for the editor's hooks, of this test's own (Name says
// whose): cases run side by side.
inline std::string HooksPath(const std::string& Name) {
  static int count = 0;
  return testing::TempDir() + "hmv-" + Name + "-" + std::to_string(getpid()) + "-" + std::to_string(++count) + ".sock";
}

// The largest magnitude in X[From, To).
inline double Peak(const std::vector<float>& X, std::size_t From, std::size_t To) {
  float m = 0;
  for (std::size_t i = From; i < std::min(To, X.size()); ++i) m = std::max(m, std::fabs(X[i]));
  return m;
}

// The editor's answer to Line, the host's loop running while it comes;
// empty when none came within Seconds.
inline std::string Ask(TEditorHost& Ui, THooks& Hooks, const std::string& Line, double Seconds = 30.0) {
  if (!Ui.StepUntil([&] { return Hooks.Connected(); }, Seconds)) return "";
  if (!Hooks.Send(Line)) return "";
  std::string answer;
  Ui.StepUntil([&] { return Hooks.Take(answer); }, Seconds);
  return answer;
}

// Shown, and told by the plugin what it plays.
inline void Open(TEditorHost& Ui, THooks& Hooks) {
  ASSERT_TRUE(Ui.Ready()) << "the UI library did not instantiate";
  Ui.Show();
  const bool heard = Ui.StepUntil(
      [&] {
        if (!Hooks.Connected()) return false;
        Hooks.Send("heard");
        std::string a;
        return Ui.StepUntil([&] { return Hooks.Take(a); }, 30.0) && a == "heard 1";
      },
      60.0);
  ASSERT_TRUE(heard) << "the editor did not start, or never heard from the plugin what it plays";
}

// The frequency an "ok Note: 123.45Hz at volume: ..." answer names.
inline double NoteOf(const std::string& Answer) {
  double f = 0;
  const auto at = Answer.find("Note: ");
  if (at == std::string::npos || std::sscanf(Answer.c_str() + at, "Note: %lfHz", &f) != 1) return 0;
  return f;
}

}  // namespace lv2host
