// The plugin's editor as a host opens it: our liblilv host loads the UI
// library, which starts the editor (offscreen); the editor's surface and
// keys play the plugin, and what the plugin plays comes out of the host's
// own call; an edit is the plugin's state and outlives a saved session; the
// editor shows what the plugin plays when the host changes it; an editor
// killed or hung never stalls the plugin's output, is ended, and a fresh one
// opens on what plays. The editor's instrument browser chooses the plugin's
// instrument, and shows what a program change from the host chose.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "editor_host.h"
#include "partials.h"
#include "player_home.h"
#include "engine/tables.h"
#include "engine/voices.h"
#include "instrument/instrument_file.h"
#include "support/tone.h"

// Every signal sent from this process, the UI library's among them (it is
// loaded into this process and takes this kill, as the executable exports
// it). One that would reach more than one process (a number of 1 or less)
// is refused and kept, and fails the test: the UI library signals its
// editor alone.
namespace {
std::mutex gSignalsLock;
std::vector<std::pair<pid_t, int>> gSignals;
std::vector<std::pair<pid_t, int>> gRefusedSignals;
}  // namespace

extern "C" int kill(pid_t Pid, int Signal) {
  std::lock_guard<std::mutex> hold(gSignalsLock);
  gSignals.emplace_back(Pid, Signal);
  if (Pid <= 1 && Signal != 0) {
    gRefusedSignals.emplace_back(Pid, Signal);
    errno = EPERM;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_kill, Pid, Signal));
}

namespace {

using lv2host::Ask;
using lv2host::HooksPath;
using lv2host::NoteOf;
using lv2host::Open;
using lv2host::Peak;
using lv2host::TEditorHost;
using lv2host::THooks;
using lv2host::TEvent;
using lv2host::TInstance;

std::filesystem::path InstrumentFile(const std::string& Name) {
  return std::filesystem::path(HARMOVEN_INSTRUMENT_DIR) / (Name + ".hmv");
}

std::vector<unsigned char> FileBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

instrument::TInstrumentFile Parsed(const std::vector<unsigned char>& Bytes) {
  instrument::TInstrumentFile f;
  EXPECT_TRUE(instrument::ParseInstrumentFile(Bytes.data(), Bytes.size(), f));
  return f;
}

// What the editor's "state" answer begins with when it shows File.
std::string StateOf(const instrument::TInstrumentFile& F) {
  double sum = 0;
  int slots = 0;
  for (float v : F.Spectrum) sum += v, slots += v != 0.0f;
  char want[160];
  std::snprintf(want, sizeof want, "state main %d gain %.9g sum %.9g slots %d", F.MainSlot,
                static_cast<double>(F.MasterGain), sum, slots);
  return want;
}

std::string TextOf(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The rows an editor's "browser" answer lists.
std::vector<std::string> RowsOf(const std::string& Answer) {
  std::vector<std::string> rows;
  const auto at = Answer.find(" rows ");
  if (at == std::string::npos) return rows;
  std::string rest = Answer.substr(at + 6);
  for (std::size_t from = 0;;) {
    const auto bar = rest.find('|', from);
    rows.push_back(rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
    if (bar == std::string::npos) break;
    from = bar + 1;
  }
  return rows;
}

// The entry an editor's "browser" (or a step's) answer says is chosen.
std::string CurrentOf(const std::string& Answer) {
  const auto at = Answer.find("current ");
  if (at == std::string::npos) return "";
  const auto end = Answer.find(' ', at + 8);
  return Answer.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8);
}

double Cents(double Got, double Want) { return 1200.0 * std::log2(Got / Want); }

bool Gone(pid_t Pid) { return ::kill(Pid, 0) != 0 && errno == ESRCH; }

struct Editor : lv2host::TEditorSuite {
  void TearDown() override {
    std::lock_guard<std::mutex> hold(gSignalsLock);
    for (const auto& [pid, signal] : gRefusedSignals)
      ADD_FAILURE() << "signal " << signal << " was sent to " << pid << ", which is not one process";
    gRefusedSignals.clear();
  }
  // The signals sent since From (an index into them).
  static std::vector<std::pair<pid_t, int>> SignalsSince(std::size_t From) {
    std::lock_guard<std::mutex> hold(gSignalsLock);
    return {gSignals.begin() + static_cast<std::ptrdiff_t>(std::min(From, gSignals.size())), gSignals.end()};
  }
  static std::size_t SignalCount() {
    std::lock_guard<std::mutex> hold(gSignalsLock);
    return gSignals.size();
  }

};

// Both ways hosts show an external editor: the kx widget (Ardour, Carla) and
// ui:showInterface with the idle interface (jalv -s).
struct EditorInHost : Editor, ::testing::WithParamInterface<bool> {};

// A press on the surface and a key of the computer keyboard each sound in
// the plugin's output at the note the editor names, and stop when let go;
// the player's closing the window is told to the host, and showing again
// brings the same editor back.
TEST_P(EditorInHost, SurfaceAndKeysPlayThePluginAndClosingIsTold) {
  TInstance p(48000);
  ASSERT_NE(p.Instance, nullptr);
  const std::string path = HooksPath("editor");
  TEditorHost ui(p, 48000, GetParam(), path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  const std::string pid = Ask(ui, hooks, "pid");

  struct TCase {
    const char* Down;
    const char* Up;
  };
  for (const TCase& c : {TCase{"press 0.6 0.8", "release"}, TCase{"key-press Q", "key-release Q"}}) {
    SCOPED_TRACE(c.Down);
    const std::string said = Ask(ui, hooks, c.Down);
    const double f = NoteOf(said);
    ASSERT_GT(f, 20.0) << "the editor said: " << said;
    ASSERT_TRUE(ui.StepUntil([&] { return Peak(p.Left, p.Left.size() - 256, p.Left.size()) > 0.01; }, 20.0))
        << "the plugin's output stayed silent after " << c.Down;
    ui.StepFor(0.5);
    const double heard = testtone::Frequency(p.Left.data(), p.Left.size() - 12000, p.Left.size(), 48000.0);
    // The nearest slot of the bank, and MPE's bend steps of 0.6 cent.
    EXPECT_LT(std::fabs(Cents(heard, f)), 3.0) << heard << " Hz for a note of " << f << " Hz";
    std::printf("%s: the editor played %.2f Hz, the plugin sounded %.3f Hz\n", c.Down, f, heard);
    Ask(ui, hooks, c.Up);
    EXPECT_TRUE(ui.StepUntil([&] { return Peak(p.Left, p.Left.size() - 256, p.Left.size()) < 1e-4; }, 20.0))
        << "the note went on after " << c.Up;
  }

  EXPECT_EQ(Ask(ui, hooks, "close"), "ok");
  EXPECT_TRUE(ui.StepUntil([&] { return ui.Closed(); }, 20.0)) << "the host was not told the window closed";
  EXPECT_EQ(Ask(ui, hooks, "shown"), "shown 0");
  ui.Show();
  EXPECT_TRUE(ui.StepUntil([&] { return Ask(ui, hooks, "shown") == "shown 1"; }, 20.0));
  EXPECT_EQ(Ask(ui, hooks, "pid"), pid) << "showing again started another editor";
  EXPECT_FALSE(ui.Closed());
  if (GetParam()) {
    EXPECT_EQ(ui.ClosedTold(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(KxAndShowInterface, EditorInHost, ::testing::Values(true, false),
                         [](const auto& Info) { return Info.param ? "Kx" : "ShowInterface"; });

// A loaded file, a stroke of the draw tool (heard as it is drawn) and an
// undo each become the plugin's instrument, which its saved session keeps:
// a session reopened from disk holds the same bytes, and an editor opened on
// it shows the same instrument.
TEST_F(Editor, EditsAreThePluginsInstrumentAndOutliveASavedSession) {
  TInstance a(44100);
  const std::string path = HooksPath("editor");
  auto ui = std::make_unique<TEditorHost>(a, 44100, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(*ui, hooks));

  const std::vector<unsigned char> organ = FileBytes(InstrumentFile("organ"));
  ASSERT_EQ(Ask(*ui, hooks, "load " + InstrumentFile("organ").string()), "ok");
  ASSERT_TRUE(ui->StepUntil([&] { return a.SavedInstrument() == organ; }, 20.0))
      << "the plugin's instrument did not become the loaded file";
  const instrument::TInstrumentFile loaded = Parsed(organ);
  // The file's attack and release are the plugin's ports now.
  EXPECT_NEAR(a.Controls[hmvlv2::PortAttack], loaded.Positions[settings::AttackTime] * hmvlv2::BlockMilliseconds, 0.01);
  EXPECT_NEAR(a.Controls[hmvlv2::PortRelease], loaded.Positions[settings::ReleaseTime] * hmvlv2::BlockMilliseconds,
              0.01);

  // The draw tool: no note plays, yet the spectrum sounds.
  ASSERT_EQ(Ask(*ui, hooks, "draw-tool"), "ok 1");
  EXPECT_TRUE(ui->StepUntil([&] { return Peak(a.Left, a.Left.size() - 256, a.Left.size()) > 0.01; }, 20.0))
      << "the drawing was not heard";
  Ask(*ui, hooks, "chart-press 3000 0.5");
  Ask(*ui, hooks, "chart-drag 3100 0.25");
  Ask(*ui, hooks, "chart-release");
  ASSERT_EQ(Ask(*ui, hooks, "draw-tool"), "ok 0");
  EXPECT_TRUE(ui->StepUntil([&] { return Peak(a.Left, a.Left.size() - 256, a.Left.size()) < 1e-4; }, 20.0))
      << "the preview went on after the draw tool was let go";
  // The stroke: a straight line from about (3000, 0.5) to (3100, 0.25), the
  // rest as loaded.
  auto drawn = [&] {
    const instrument::TInstrumentFile f = Parsed(a.SavedInstrument());
    for (int s = 0; s < waves::SlotCount; ++s) {
      if (s >= 2990 && s <= 3110) {
        if (s >= 3010 && s <= 3090 && std::fabs(f.Spectrum[s] - (0.5f - 0.25f * (s - 3000) / 100.0f)) > 0.015f)
          return false;
      } else if (f.Spectrum[s] != loaded.Spectrum[s]) {
        return false;
      }
    }
    return true;
  };
  ASSERT_TRUE(ui->StepUntil(drawn, 20.0)) << "the plugin's instrument does not hold the stroke";
  const std::string shown = Ask(*ui, hooks, "state");

  // Saved to disk and reopened in another instance, as a host keeps a session.
  LilvState* session = a.Snapshot();
  ASSERT_NE(session, nullptr);
  const std::string dir = testing::TempDir() + "hmv-editor-session-" + std::to_string(getpid()) + ".lv2";
  ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(), "state.ttl"),
            0);
  lilv_state_free(session);
  TInstance b(44100);
  LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  b.RestoreState(reopened);
  lilv_state_free(reopened);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(b.SavedInstrument(), a.SavedInstrument());
  {
    const std::string path2 = HooksPath("editor");
    TEditorHost second(b, 44100, true, path2);
    THooks hooks2(path2);
    ASSERT_NO_FATAL_FAILURE(Open(second, hooks2));
    // The undo count aside, the same picture.
    auto picture = [](const std::string& State) { return State.substr(0, State.find(" undo")); };
    EXPECT_EQ(picture(Ask(second, hooks2, "state")), picture(shown));
  }

  // Undone, the plugin plays the file again.
  Ask(*ui, hooks, "undo");
  EXPECT_TRUE(ui->StepUntil([&] { return a.SavedInstrument() == organ; }, 20.0)) << "the undo did not reach the plugin";
}

// What the host changes, the editor shows: a preset chosen in the host, and
// a file named through the plugin's file parameter (read by its worker).
TEST_F(Editor, ShowsWhatTheHostMakesThePluginPlay) {
  TInstance p(48000);
  const std::string path = HooksPath("editor");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  struct TCase {
    const char* Name;
    bool Preset;
  };
  for (const TCase& c : {TCase{"bell", true}, TCase{"flute", false}}) {
    SCOPED_TRACE(c.Name);
    const instrument::TInstrumentFile f = Parsed(FileBytes(InstrumentFile(c.Name)));
    double sum = 0;
    int slots = 0;
    for (float v : f.Spectrum) sum += v, slots += v != 0.0f;
    char want[160];
    std::snprintf(want, sizeof want, "state main %d gain %.9g sum %.9g slots %d", f.MainSlot,
                  static_cast<double>(f.MasterGain), sum, slots);
    if (c.Preset) {
      ASSERT_NO_FATAL_FAILURE(lv2host::LoadPreset(p, c.Name));
    } else {
      ui.HostEvents.push_back({0, {}, InstrumentFile(c.Name).string()});
    }
    EXPECT_TRUE(ui.StepUntil(
        [&] {
          const std::string state = Ask(ui, hooks, "state");
          return state.compare(0, std::strlen(want), want) == 0;
        },
        20.0))
        << "the editor shows " << Ask(ui, hooks, "state") << ", not " << want;
  }
}

// The host's own note holds while the editor, with a note of its own held,
// is killed (SIGKILL) and, in another run, stopped (SIGSTOP): the plugin's
// output goes on without a gap, the UI's calls return at once, a stopped
// editor is ended, the editor's note is let go, the host hears that the
// window closed, and showing again opens a fresh editor on what plays.
TEST_F(Editor, AKilledOrHungEditorNeverStallsThePlugin) {
  for (const int signal : {SIGKILL, SIGSTOP}) {
    SCOPED_TRACE(strsignal(signal));
    TInstance p(48000);
    const std::string path = HooksPath("editor");
    TEditorHost ui(p, 48000, signal == SIGKILL, path);
    THooks hooks(path);
    ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
    ui.HostEvents.push_back({0, {0x90, 69, 100}, ""});  // A4 on channel 1, the host's track
    ui.StepFor(0.3);
    const double alone = Peak(p.Left, p.Left.size() - 4800, p.Left.size());
    ASSERT_GT(alone, 0.01);
    ASSERT_GT(NoteOf(Ask(ui, hooks, "press 0.9 0.9")), 0.0);
    ui.StepFor(0.3);
    ASSERT_GT(Peak(p.Left, p.Left.size() - 4800, p.Left.size()), alone * 1.2) << "the editor's note is not heard";
    const std::string said = Ask(ui, hooks, "pid");
    ASSERT_EQ(said.rfind("pid ", 0), 0u) << said;
    const pid_t pid = static_cast<pid_t>(std::stol(said.substr(4)));
    ASSERT_GT(pid, 1);
    hooks.Close();

    const std::size_t cut = p.Left.size();
    ui.ResetWorstCall();
    const auto start = testwait::Clock::now();
    ASSERT_EQ(::kill(pid, signal), 0);
    ASSERT_TRUE(ui.StepUntil([&] { return Gone(pid) && ui.Closed(); }, 30.0))
        << "the editor was not ended, or the host not told, within 30 s";
    const double ended = std::chrono::duration<double>(testwait::Clock::now() - start).count();
    ui.StepFor(0.5);
    // Every 128-frame window since the signal holds the host's note.
    double lowest = 1;
    for (std::size_t w = cut; w + 128 <= p.Left.size(); w += 128) lowest = std::min(lowest, Peak(p.Left, w, w + 128));
    EXPECT_GT(lowest, alone * 0.5) << "a gap in the plugin's output";
    // The editor's note was let go: A4 alone sounds.
    const double f = testtone::Frequency(p.Left.data(), p.Left.size() - 12000, p.Left.size(), 48000.0);
    EXPECT_LT(std::fabs(Cents(f, waves::SlotFrequency[waves::NearestSlot(440.0f)])), 2.0) << f << " Hz";
    EXPECT_LT(ui.WorstCall(), 0.25) << "a call into the UI waited on the editor";
    std::printf("%s: the editor gone and the host told after %.2f s; the UI's longest call meanwhile %.3f ms; the "
                "quietest 128 frames %.3f of the host's note alone\n",
                strsignal(signal), ended, ui.WorstCall() * 1000.0, lowest / alone);

    // Opened again: a fresh editor, on what plays.
    const std::string path2 = HooksPath("editor");
    THooks again(path2);
    setenv("HARMOVEN_EDITOR_TEST_HOOKS", path2.c_str(), 1);
    ui.Show();
    EXPECT_TRUE(ui.StepUntil(
        [&] {
          if (!again.Connected()) return false;
          again.Send("state");
          std::string a;
          return ui.StepUntil([&] { return again.Take(a); }, 30.0) &&
                 a.rfind("state main 1024 gain 63.998", 0) == 0 && a.find(" sum 1 slots 1 ") != std::string::npos;
        },
        60.0))
        << "no fresh editor showed the plugin's plain sine";
    EXPECT_FALSE(ui.Closed());
  }
}

// The host ends the UI while its editor has just died and the UI has not
// seen it yet (a host whose process group got a signal, as jalv's on a
// terminal's Ctrl+C): the UI's end finds the editor gone and signals
// nothing but that editor.
TEST_F(Editor, EndingTheUiAfterItsEditorDiedSignalsNoOtherProcess) {
  TInstance p(48000);
  const std::string path = HooksPath("editor");
  auto ui = std::make_unique<TEditorHost>(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(*ui, hooks));
  const std::string said = Ask(*ui, hooks, "pid");
  ASSERT_EQ(said.rfind("pid ", 0), 0u) << said;
  const pid_t pid = static_cast<pid_t>(std::stol(said.substr(4)));
  ASSERT_GT(pid, 1);
  hooks.Close();
  const std::size_t from = SignalCount();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // Its end of the socket closed; the UI has not looked since.
  ASSERT_TRUE(testwait::WaitFor([&] { return ::access(("/proc/" + std::to_string(pid) + "/fd/3").c_str(), F_OK) != 0; },
                                20.0));
  ui.reset();
  bool toEditor = false;
  for (const auto& [target, signal] : SignalsSince(from)) {
    EXPECT_EQ(target, pid) << "signal " << signal << " went to " << target << ", not the editor";
    toEditor |= target == pid && signal == SIGTERM;
  }
  // (The watch above sees the UI library's signals: its end's SIGTERM.)
  EXPECT_TRUE(toEditor) << "no signal of the UI library's was seen";
  EXPECT_TRUE(testwait::WaitFor([&] { return Gone(pid); }, 20.0)) << "the editor was not reaped";
}

// The player's own instruments beside the bundled ones: a lead of their
// own in a sub-folder and a damaged file, and the program's favourites (its
// own settings file, as the program writes it) starring the flute.
struct TBrowsingHome {
  TBrowsingHome() {
    std::vector<unsigned char> bytes = FileBytes(InstrumentFile("flute"));
    instrument::TInstrumentFile own = Parsed(bytes);
    own.Spectrum[own.MainSlot + 700] = 0.5f;
    Mine = instrument::InstrumentFileBytes(own);
    Home.Write(Home.Own() / "leads" / "Mine.hmv", Mine);
    Home.Write(Home.Own() / "broken.hmv", {'.', 'h', 'm', 'v', 1, 0, 0, 0, 's', 'h', 'o', 'r', 't'});
    const std::string flute = std::filesystem::canonical(InstrumentFile("flute")).string();
    const std::string settings = "[browser]\nfavourites=" + flute + "\n";
    Home.Write(ProgramSettings(), std::vector<unsigned char>(settings.begin(), settings.end()));
  }
  std::filesystem::path ProgramSettings() const { return Home.Root / ".config" / "Brelvik" / "harmoven-synth.conf"; }
  lv2host::TPlayerHome Home;
  std::vector<unsigned char> Mine;
};

// The browser in the plugin's editor: its toolbar button, the program's
// list with the program's favourites; a choice (a row, Next, Previous, Page
// Up and Page Down on the surface) becomes the plugin's instrument, which a
// held note of the host's takes at once and a saved session keeps; a star
// given here is the program's too.
TEST_F(Editor, TheBrowserChoosesThePluginsInstrumentHeardAtOnceAndKeptByTheSession) {
  TBrowsingHome home;
  TInstance a(48000);
  const std::string path = HooksPath("editor");
  auto ui = std::make_unique<TEditorHost>(a, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(*ui, hooks));

  const std::string shown = Ask(*ui, hooks, "browser");
  EXPECT_EQ(shown.rfind("browser button 1 shown 0 ", 0), 0u) << shown;
  std::vector<std::string> want;
  for (const auto& f : lv2host::ByName(HARMOVEN_INSTRUMENT_DIR, false))
    want.push_back((f.stem() == "flute" ? "\u2605 " : "") + f.stem().string());
  want.push_back("broken");
  want.push_back("Mine");
  EXPECT_EQ(RowsOf(shown), want) << "not the program's list with its favourites";
  EXPECT_EQ(Ask(*ui, hooks, "browse-toggle"), "ok 1");

  // The host holds A4 on its own channel; it plays the plain sine.
  ui->HostEvents.push_back({0, {0x90, 69, 100}, ""});
  ui->StepFor(0.3);
  const int slot = waves::NearestSlot(440.0f);
  const struct {
    const char* Command;
    const char* Plays;
  } steps[] = {{"browse clarinet", "clarinet"},   {"browse-next", "flute"},       {"browse-key PageUp", "clarinet"},
               {"browse-previous", "choir-ooh"}, {"browse-key PageDown", "clarinet"}, {"browse Mine", "Mine"},
               {"browse clarinet", "clarinet"}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.Command);
    const std::string said = Ask(*ui, hooks, step.Command);
    EXPECT_EQ(CurrentOf(said), step.Plays) << said;
    const std::vector<unsigned char> file =
        std::string(step.Plays) == "Mine" ? home.Mine : FileBytes(InstrumentFile(step.Plays));
    // Sent with the choice, before the editor answered: the plugin has it
    // in the host's next calls (the UI library reads what came at each).
    for (int k = 0; k < 3 && a.SavedInstrument() != file; ++k) ui->Step();
    ASSERT_EQ(a.SavedInstrument(), file) << "the plugin's instrument did not become " << step.Plays
                                         << " in the host's next three calls";
  }
  // The held note sounds the clarinet: its third partial against its first
  // as the file has them.
  const instrument::TInstrumentFile clarinet = Parsed(FileBytes(InstrumentFile("clarinet")));
  const lv2host::TPartial third = lv2host::PartialOf(clarinet, 3, slot);
  ui->StepFor(0.3);
  const double heard = lv2host::HeardRatio(a.Left, 4800, 48000.0, slot, third);
  EXPECT_NEAR(20 * std::log10(heard / third.Ratio), 0.0, 0.5)
      << "the held note's third partial is " << heard << " of its first, the file's " << third.Ratio;
  std::printf("chosen in the editor's browser: the host's held A4 sounds the clarinet's third partial at %.4f of its "
              "first, the file's %.4f\n", heard, third.Ratio);

  // A star given in the editor is the program's, beside the one it had.
  EXPECT_EQ(CurrentOf(Ask(*ui, hooks, "browse-favourite")), "clarinet");
  EXPECT_NE(Ask(*ui, hooks, "browser").find("favourite 1 "), std::string::npos);
  const std::string kept = TextOf(home.ProgramSettings());
  EXPECT_NE(kept.find(std::filesystem::canonical(InstrumentFile("clarinet")).string()), std::string::npos) << kept;
  EXPECT_NE(kept.find(std::filesystem::canonical(InstrumentFile("flute")).string()), std::string::npos) << kept;

  // Saved to disk and reopened in another instance, as a host keeps a
  // session: the clarinet, heard as the file has it.
  LilvState* session = a.Snapshot();
  ASSERT_NE(session, nullptr);
  const std::string dir = testing::TempDir() + "hmv-browse-session-" + std::to_string(getpid()) + ".lv2";
  ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(), "state.ttl"),
            0);
  lilv_state_free(session);
  ui.reset();
  TInstance b(48000);
  LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  b.RestoreState(reopened);
  lilv_state_free(reopened);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(b.SavedInstrument(), FileBytes(InstrumentFile("clarinet")));
  b.Run(256, {{0, {0x90, 69, 100}, ""}});
  b.Play(14400, {256});
  EXPECT_NEAR(20 * std::log10(lv2host::HeardRatio(b.Left, 4800, 48000.0, slot, third) / third.Ratio), 0.0, 0.5);
}

// A program change from the host's track plays the entry of that number of
// the list the editor's browser shows, and the editor shows it chosen; a
// number beyond the list and a damaged file change nothing, each with one
// line in the host's log, and the editor goes on showing what plays.
TEST_F(Editor, AProgramChangeFromTheHostIsShownInTheEditorsBrowser) {
  TBrowsingHome home;
  TInstance p(48000);
  const std::string path = HooksPath("editor");
  TEditorHost ui(p, 48000, false, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  std::vector<std::string> rows = RowsOf(Ask(ui, hooks, "browser"));
  for (std::string& r : rows)
    if (r.rfind("\u2605 ", 0) == 0) r.erase(0, std::strlen("\u2605 "));
  auto entry = [&](const std::string& Name) {
    return static_cast<int>(std::find(rows.begin(), rows.end(), Name) - rows.begin());
  };
  ASSERT_LT(entry("Mine"), static_cast<int>(rows.size()));
  const struct {
    int Program;
    const char* Shows;  // nullptr: what played before
  } cases[] = {{entry("organ"), "organ"},
               {entry("Mine"), "Mine"},
               {static_cast<int>(rows.size()), nullptr},
               {entry("broken"), nullptr},
               {0, nullptr},  // rows[0], named below
               {entry("strings"), "strings"}};
  std::string playing = "-";
  for (const auto& c : cases) {
    const std::string shows = c.Shows ? c.Shows : c.Program == 0 ? rows[0] : "";
    SCOPED_TRACE("program " + std::to_string(c.Program + 1) + " " + shows);
    const std::size_t logged = p.Logged.size();
    const std::vector<unsigned char> before = p.SavedInstrument();
    ui.HostEvents.push_back({0, {0xC0, static_cast<uint8_t>(c.Program)}, ""});
    if (shows.empty()) {
      ASSERT_TRUE(ui.StepUntil([&] { return p.Logged.size() > logged; }, 20.0)) << "nothing was logged";
      ui.StepFor(0.2);
      EXPECT_EQ(p.Logged.size(), logged + 1);
      EXPECT_NE(p.Logged.back().find("MIDI program " + std::to_string(c.Program + 1)), std::string::npos)
          << p.Logged.back();
      EXPECT_EQ(p.SavedInstrument(), before);
      EXPECT_EQ(CurrentOf(Ask(ui, hooks, "browser")), playing);
      continue;
    }
    const std::vector<unsigned char> file = shows == "Mine" ? home.Mine : FileBytes(InstrumentFile(shows));
    const std::string state = StateOf(Parsed(file));
    EXPECT_TRUE(ui.StepUntil(
        [&] {
          return CurrentOf(Ask(ui, hooks, "browser")) == shows && Ask(ui, hooks, "state").rfind(state, 0) == 0;
        },
        20.0))
        << "the editor shows " << Ask(ui, hooks, "browser") << "; " << Ask(ui, hooks, "state") << ", not " << state;
    EXPECT_EQ(p.SavedInstrument(), file);
    EXPECT_EQ(p.Logged.size(), logged);
    playing = shows;
  }
  // And the editor's own step goes on from there.
  EXPECT_EQ(CurrentOf(Ask(ui, hooks, "browse-previous")), rows[static_cast<std::size_t>(entry("strings")) - 1]);
}

}  // namespace
