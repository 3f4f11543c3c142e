// The plugin's tuning from its editor, as a host opens it (our liblilv host,
// the UI library, the editor offscreen): a Scala scale, its keyboard map, the
// root and A4 chosen in the editor's settings window play in the plugin, from
// the editor's keyboard and surface and from the host's MIDI, at the pitches
// worked out here from the files' ratios; a saved session restored where the
// files are gone opens an editor that shows and plays the same; a bad file
// is refused with the program's message and changes nothing; what the host
// changes, the editor shows.
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor_host.h"
#include "engine/tables.h"
#include "support/tone.h"

namespace {

using lv2host::Ask;
using lv2host::HooksPath;
using lv2host::Open;
using lv2host::Peak;
using lv2host::TEditorHost;
using lv2host::TEvent;
using lv2host::THooks;
using lv2host::TInstance;

// A file of the test's own, removed with it.
struct TTextFile {
  TTextFile(const std::string& Name, const std::string& Text)
      : Path(testing::TempDir() + "hmv-edtuning-" + std::to_string(getpid()) + "-" + Name) {
    std::ofstream(Path, std::ios::binary) << Text;
  }
  ~TTextFile() { std::filesystem::remove(Path); }
  std::string Path;
};

double Cents(double Got, double Want) { return 1200.0 * std::log2(Got / Want); }

// The frequency an "ok Note: 1,234.56Hz at volume: ..." answer names (its
// hundredths of a hertz), whatever the locale groups the thousands with.
double NoteOf(const std::string& Answer) {
  const auto at = Answer.find("Note: ");
  const auto end = Answer.find("Hz", at);
  if (at == std::string::npos || end == std::string::npos) return 0;
  std::string digits;
  for (char c : Answer.substr(at + 6, end - at - 6))
    if ((c >= '0' && c <= '9') || c == '.') digits += c;
  return digits.empty() ? 0 : std::stod(digits);
}

// What the status bar's hundredths of a hertz leave of a pitch, in cents, at
// the frequencies played here (150 Hz and up).
constexpr double kNamedCents = 0.1;

const char* const kJust = "! just.scl\n!\nJust major\n 7\n!\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
const double kRatios[] = {1.0, 9.0 / 8, 5.0 / 4, 4.0 / 3, 3.0 / 2, 5.0 / 3, 15.0 / 8};
// White keys of a seven-note scale, A4 (its degree 5) at 440 Hz: C4 is
// 440 x 3/5 = 264 Hz.
const char* const kWhiteKeys = "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

int FloorDiv(int A, int B) { return A >= 0 ? A / B : -((-A + B - 1) / B); }

// The just scale's note Degree steps from 1/1 at Base Hz: a degree of the
// seven, and octaves.
double JustNote(double Base, int Degree) {
  const int octave = FloorDiv(Degree, 7);
  return Base * kRatios[Degree - 7 * octave] * std::exp2(octave);
}

// The degree the white keys' map gives a key: C4 (60) on degree 0, a white
// key a degree, seven degrees an octave of keys; -1000 for a black key.
int WhiteKeyDegree(int Key) {
  static const int kEntries[12] = {0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6};
  const int octave = FloorDiv(Key - 60, 12);
  const int entry = kEntries[Key - 60 - 12 * octave];
  return entry < 0 ? -1000 : entry + 7 * octave;
}

// Whether Hz, as the status bar names it, is one of the just scale's notes
// from 1/1 at Base.
bool IsJustNote(double Base, double Hz) {
  for (int d = -60; d <= 60; ++d)
    if (std::fabs(Cents(Hz, JustNote(Base, d))) < kNamedCents) return true;
  return false;
}

// The letter keys the editor's hooks press, and the MIDI key each plays
// (the bottom row from Z is C4, the top row from Q C5).
struct TLetter {
  char Letter;
  int Key;
};

struct EditorTuning : lv2host::TEditorSuite {

  // What the settings window's tuning shows, once it shows Want (the
  // plugin heard); the last answer otherwise.
  static std::string ShowsTuning(TEditorHost& Ui, THooks& Hooks, const std::string& Want) {
    std::string said;
    Ui.StepUntil(
        [&] {
          said = Ask(Ui, Hooks, "tuning");
          return said.find(Want) != std::string::npos && said.find("|heard=1") != std::string::npos;
        },
        30.0);
    return said;
  }

  // The pitch the plugin's output holds while Down holds (a hook's command,
  // or the host's own MIDI), measured over a quarter second once it sounds;
  // 0 when it does not sound. Up lets go.
  static double Sounded(TEditorHost& Ui, TInstance& P, const std::function<void()>& Down,
                        const std::function<void()>& Up) {
    Down();
    const bool sounds = Ui.StepUntil([&] { return Peak(P.Left, P.Left.size() - 256, P.Left.size()) > 0.01; }, 20.0);
    double hz = 0.0;
    if (sounds) {
      Ui.StepFor(0.5);
      hz = testtone::Frequency(P.Left.data(), P.Left.size() - 12000, P.Left.size(), 48000.0);
    }
    Up();
    EXPECT_TRUE(Ui.StepUntil([&] { return Peak(P.Left, P.Left.size() - 256, P.Left.size()) < 1e-4; }, 20.0))
        << "the note went on after it was let go";
    return hz;
  }

  // A key of the editor's keyboard: the note the editor names, and what the
  // plugin sounds.
  static std::pair<double, double> EditorKey(TEditorHost& Ui, THooks& Hooks, TInstance& P, char Letter) {
    double named = 0.0;
    const std::string down = std::string("key-press ") + Letter, up = std::string("key-release ") + Letter;
    const double heard = Sounded(
        Ui, P, [&] { named = NoteOf(Ask(Ui, Hooks, down)); }, [&] { Ask(Ui, Hooks, up); });
    return {named, heard};
  }

  static double HostKey(TEditorHost& Ui, TInstance& P, int Key) {
    return Sounded(
        Ui, P, [&] { Ui.HostEvents.push_back({0, {0x90, static_cast<uint8_t>(Key), 100}, ""}); },
        [&] { Ui.HostEvents.push_back({0, {0x80, static_cast<uint8_t>(Key), 0}, ""}); });
  }

  static std::string Text(const std::vector<uint8_t>& Bytes) {
    const std::string s(Bytes.begin(), Bytes.end());
    return s.substr(0, strnlen(s.c_str(), s.size()));
  }
  static int32_t Number(const std::vector<uint8_t>& Bytes) {
    int32_t n = -1;
    if (Bytes.size() == sizeof n) std::memcpy(&n, Bytes.data(), sizeof n);
    return n;
  }
};

// A Scala scale with a root and A4 chosen in the editor, then its keyboard
// map: the editor's keys name and the plugin sounds each key's pitch in the
// scale (a note of the editor's reaches the plugin as MPE, which the plugin
// plays in its tuning too: the note bends from its key's tuned pitch), the
// host's MIDI keys play the same tuning, and the surface at full strength
// plays the scale's notes and nothing between. The plugin's session holds
// the files' text, the root and A4.
TEST_F(EditorTuning, TheEditorsScaleMapAndRootPlayInThePlugin) {
  const TTextFile just("just.scl", kJust), white("white.kbm", kWhiteKeys);
  TInstance p(48000);
  const std::string path = HooksPath("edtuning");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));

  const double d4At432 = 432.0 * std::exp2(-7.0 / 12.0);
  struct TCase {
    const char* Name;
    std::vector<std::string> Commands;
    std::string Shows;
    double Base;  // 1/1 of the scale, Hz
    std::function<int(int)> Degree;  // of a key
    std::vector<TLetter> Letters;
    std::vector<int> HostKeys;
    std::vector<int> Silent;  // host keys the map leaves out
  };
  const TCase cases[] = {
      {"just major from D4, A4 = 432 Hz",
       {"scale-file " + just.Path, "root D4", "a4 432"},
       "scale=Just major (" + std::filesystem::path(just.Path).filename().string() + ")|map=No keyboard map|root=D4|a4=432",
       d4At432, [](int Key) { return Key - 62; }, {{'X', 62}, {'B', 67}, {'Q', 72}}, {64, 55, 70}, {}},
      {"just major on the white keys",
       {"map-file " + white.Path},
       "|map=" + std::filesystem::path(white.Path).filename().string() + "|",
       264.0, WhiteKeyDegree, {{'Z', 60}, {'V', 65}, {'M', 71}}, {69, 59, 77}, {61, 70}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const std::string& command : c.Commands) ASSERT_EQ(Ask(ui, hooks, command), "ok") << command;
    const std::string shown = ShowsTuning(ui, hooks, c.Shows);
    ASSERT_NE(shown.find(c.Shows), std::string::npos) << shown;
    // The plugin's session: the files' text and the root, A4 on its port.
    ASSERT_TRUE(ui.StepUntil(
        [&] {
          TInstance::TProperties kept = p.SavedProperties();
          const bool mapped = c.Silent.size() > 0;
          return Text(kept[hmvlv2::ScaleUri].second) == kJust && Number(kept[hmvlv2::TuningRootUri].second) == 62 &&
                 (Text(kept[hmvlv2::KeyboardMapUri].second) == (mapped ? kWhiteKeys : ""));
        },
        20.0))
        << "the plugin's session does not hold the editor's tuning";
    EXPECT_EQ(p.Controls[hmvlv2::PortTuning], 432.0f);

    for (const TLetter& l : c.Letters) {
      SCOPED_TRACE(std::string("the editor's key ") + l.Letter);
      const double want = JustNote(c.Base, c.Degree(l.Key));
      const auto [named, heard] = EditorKey(ui, hooks, p, l.Letter);
      EXPECT_LT(std::fabs(Cents(named, want)), kNamedCents) << "the editor named " << named << " Hz for " << want;
      // The nearest slot of the bank (at most 2.5 cents off) and MPE's bend
      // steps of 0.6 cent.
      EXPECT_LT(std::fabs(Cents(heard, want)), 3.0) << "the plugin sounded " << heard << " Hz for " << want;
      std::printf("%s, key %c: %.3f Hz worked out, the editor named %.3f, the plugin sounded %.3f\n", c.Name, l.Letter,
                  want, named, heard);
    }
    for (int key : c.HostKeys) {
      const double want = JustNote(c.Base, c.Degree(key));
      const double heard = HostKey(ui, p, key);
      EXPECT_LT(std::fabs(Cents(heard, want)), 3.0) << "the host's key " << key << ": " << heard << " Hz for " << want;
      std::printf("%s, the host's key %d: %.3f Hz worked out, the plugin sounded %.3f\n", c.Name, key, want, heard);
    }
    // The host's note reaches the plugin in the next call: a third of a
    // second of output after it holds nothing.
    for (int key : c.Silent) {
      const std::size_t from = p.Left.size();
      ui.HostEvents.push_back({0, {0x90, static_cast<uint8_t>(key), 100}, ""});
      ui.StepFor(0.33);
      EXPECT_LT(Peak(p.Left, from, p.Left.size()), 1e-4) << "the map's silent key " << key << " sounds";
      ui.HostEvents.push_back({0, {0x80, static_cast<uint8_t>(key), 0}, ""});
    }

    // The surface at full strength: each press on a note of the scale.
    ASSERT_EQ(Ask(ui, hooks, "strength 100"), "ok");
    ASSERT_TRUE(ui.StepUntil(
        [&] { return Number(p.SavedProperties()[hmvlv2::RoundingStrengthUri].second) == 100; }, 20.0));
    for (double x : {0.31, 0.47, 0.66}) {
      SCOPED_TRACE(x);
      double named = 0.0;
      const double heard = Sounded(
          ui, p, [&] { named = NoteOf(Ask(ui, hooks, "press " + std::to_string(x) + " 0.8")); },
          [&] { Ask(ui, hooks, "release"); });
      EXPECT_TRUE(IsJustNote(c.Base, named)) << named << " Hz is not a note of the scale";
      EXPECT_LT(std::fabs(Cents(heard, named)), 3.0) << "the plugin sounded " << heard << " Hz for " << named;
    }
    ASSERT_EQ(Ask(ui, hooks, "strength 0"), "ok");
  }
}

// The tuning chosen in the editor is the host's saved session: reopened from
// disk in a fresh instance after its files were deleted, an editor opened on
// it shows the same choices in its settings window and plays the same
// pitches, for a Scala scale with its map, and for a built-in scale with
// "Scale notes only" and A4.
TEST_F(EditorTuning, ASessionReopensTheEditorsTuningWithItsFilesGone) {
  struct TCase {
    const char* Name;
    bool Files;
    std::vector<std::string> Commands;  // files named $SCALE and $MAP
    std::string Shows;                  // $SCALE and $MAP: the files' names
    TLetter Letter;
    double Hz;  // what it plays
  };
  const TCase cases[] = {
      {"a Scala scale, its map, a root and a strength", true,
       {"scale-file $SCALE", "root E4", "map-file $MAP", "strength 35"},
       "scale=Just major ($SCALE)|map=$MAP|root=E4|a4=440|strength=35|notes-only=0", {'V', 65}, 264.0 * 4 / 3},
      {"a built-in scale, scale notes only and A4", false, {"scale Natural minor", "root A3", "notes-only 1", "a4 438"},
       "scale=Natural minor|map=No keyboard map|root=A3|a4=438|strength=0|notes-only=1", {'N', 69}, 438.0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto just = std::make_unique<TTextFile>("keep.scl", kJust);
    auto white = std::make_unique<TTextFile>("keep.kbm", kWhiteKeys);
    auto filled = [&](std::string Line, bool Names) {
      for (const auto& [mark, file] : {std::pair{std::string("$SCALE"), just->Path}, {std::string("$MAP"), white->Path}}) {
        const std::string value = Names ? std::filesystem::path(file).filename().string() : file;
        for (std::size_t at; (at = Line.find(mark)) != std::string::npos;) Line.replace(at, mark.size(), value);
      }
      return Line;
    };
    const std::string want = filled(c.Shows, true);
    const std::string dir = testing::TempDir() + "hmv-edtuning-session-" + std::to_string(getpid()) + ".lv2";
    {
      TInstance a(48000);
      const std::string path = HooksPath("edtuning");
      TEditorHost ui(a, 48000, true, path);
      THooks hooks(path);
      ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
      for (const std::string& command : c.Commands) ASSERT_EQ(Ask(ui, hooks, filled(command, false)), "ok") << command;
      ASSERT_NE(ShowsTuning(ui, hooks, want).find(want), std::string::npos);
      // Saved once the plugin holds all of it.
      ASSERT_TRUE(ui.StepUntil(
          [&] {
            TInstance::TProperties kept = a.SavedProperties();
            return c.Files ? Number(kept[hmvlv2::RoundingStrengthUri].second) == 35 &&
                                 Text(kept[hmvlv2::KeyboardMapUri].second) == kWhiteKeys
                           : kept.count(hmvlv2::ScaleNotesOnlyUri) == 1 && a.Controls[hmvlv2::PortTuning] == 438.0f;
          },
          20.0))
          << "the plugin does not hold the editor's tuning";
      LilvState* session = a.Snapshot();
      ASSERT_NE(session, nullptr);
      ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(),
                                "state.ttl"),
                0);
      lilv_state_free(session);
    }
    const std::string scalePath = just->Path, mapPath = white->Path;
    just.reset();
    white.reset();
    ASSERT_FALSE(std::filesystem::exists(scalePath));
    ASSERT_FALSE(std::filesystem::exists(mapPath));

    TInstance b(48000);
    LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
    ASSERT_NE(reopened, nullptr);
    b.RestoreState(reopened);
    lilv_state_free(reopened);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(b.Logged.empty()) << b.Logged[0];
    const std::string path = HooksPath("edtuning");
    TEditorHost ui(b, 48000, true, path);
    THooks hooks(path);
    ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
    const std::string shown = ShowsTuning(ui, hooks, want);
    EXPECT_NE(shown.find(want), std::string::npos) << "the reopened editor shows " << shown << ", not " << want;
    const auto [named, heard] = EditorKey(ui, hooks, b, c.Letter.Letter);
    EXPECT_LT(std::fabs(Cents(named, c.Hz)), kNamedCents) << "the editor named " << named << " Hz for " << c.Hz;
    EXPECT_LT(std::fabs(Cents(heard, c.Hz)), 3.0) << "the plugin sounded " << heard << " Hz for " << c.Hz;
    EXPECT_LT(std::fabs(Cents(HostKey(ui, b, c.Letter.Key), c.Hz)), 3.0);
  }
}

// A Scala file that cannot be used, chosen in the editor, is refused with the
// program's message (the file, and why, with its line), and changes nothing:
// not what the editor shows, not what the plugin keeps or plays; nothing of
// it reaches the plugin.
TEST_F(EditorTuning, ABadFileChosenInTheEditorChangesNothing) {
  const TTextFile just("just.scl", kJust), comma("comma.scl", "A comma\n2\n9,8\n2/1\n"),
      cut("cut.scl", "Cut short\n5\n9/8\n5/4\n"), badMap("bad.kbm", "12\n0\n127\n60\n69\nfast\n"),
      empty("empty.scl", "");
  TInstance p(48000);
  const std::string path = HooksPath("edtuning");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  ASSERT_EQ(Ask(ui, hooks, "scale-file " + just.Path), "ok");
  ASSERT_EQ(Ask(ui, hooks, "root D4"), "ok");
  ASSERT_TRUE(ui.StepUntil(
      [&] {
        TInstance::TProperties kept = p.SavedProperties();
        return Text(kept[hmvlv2::ScaleUri].second) == kJust && Number(kept[hmvlv2::TuningRootUri].second) == 62;
      },
      20.0));
  const std::string before = ShowsTuning(ui, hooks, "root=D4");
  const TInstance::TProperties kept = p.SavedProperties();
  p.Logged.clear();
  struct TCase {
    std::string Command, File, Says, Why;
  };
  const TCase cases[] = {
      {"scale-file", comma.Path, "The scale", "line 3: "},
      {"scale-file", cut.Path, "The scale", "line 4: "},
      {"scale-file", empty.Path, "The scale", "line 1: "},
      {"scale-file", "/no/such/folder/scale.scl", "The scale", "cannot open it"},
      {"map-file", badMap.Path, "The keyboard map", "line 6: "},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File);
    const std::string said = Ask(ui, hooks, c.Command + " " + c.File);
    EXPECT_EQ(said.rfind("ok message " + c.Says + " \"" + c.File + "\" cannot be used: / ", 0), 0u) << said;
    EXPECT_NE(said.find(c.Why), std::string::npos) << said;
    std::printf("%s\n", said.c_str());
    ui.StepFor(0.2);
    EXPECT_EQ(Ask(ui, hooks, "tuning"), before);
    EXPECT_EQ(p.SavedProperties(), kept);
  }
  EXPECT_TRUE(p.Logged.empty()) << "the plugin was sent a bad file: " << p.Logged[0];
  // And it plays as it did: the host's E4 is 5/4 above D4 at 440 Hz.
  const double want = 440.0 * std::exp2(-7.0 / 12.0) * 5 / 4;
  EXPECT_LT(std::fabs(Cents(HostKey(ui, p, 64), want)), 3.0);
}

// What the host makes the plugin play, the editor shows: a scale file and a
// root set as the host's parameters, A4 automated on its port, a built-in
// scale and "Scale notes only" as parameters, a preset whose instrument sets
// the standard range (so the rounding strength), and a restored session
// whose keyboard map's file never was on this machine. The editor's keys
// play each, and nothing the editor shows goes back to change the plugin.
TEST_F(EditorTuning, WhatTheHostChangesTheEditorShows) {
  const TTextFile just("host.scl", kJust);
  TInstance p(48000);
  const std::string path = HooksPath("edtuning");
  TEditorHost ui(p, 48000, true, path);
  THooks hooks(path);
  ASSERT_NO_FATAL_FAILURE(Open(ui, hooks));
  const std::string scaleName = std::filesystem::path(just.Path).filename().string();
  const std::string goneMap = "/a/session/from/elsewhere/gone.kbm";
  auto string = [&](const char* Property, const std::string& Value) {
    return TEvent{0, {}, "", p.PatchSet(Property, LV2_ATOM__String, Value.c_str(), static_cast<uint32_t>(Value.size() + 1))};
  };
  const int32_t on = 1;
  struct TStep {
    const char* What;
    std::function<void()> Do;
    std::string Shows;
    // A key whose note the editor names (0: none): key after key a degree
    // from the root without a map.
    char Letter;
    double Hz;
  };
  const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
  const TStep steps[] = {
      {"the scale file parameter", [&] { ui.HostEvents.push_back({0, {}, just.Path, {}, hmvlv2::ScaleFileUri}); },
       "scale=Just major (" + scaleName + ")|map=No keyboard map|root=C4|", 'X', c4 * 5 / 4},
      {"the root parameter", [&] { ui.HostEvents.push_back({0, {}, "", {}, hmvlv2::TuningRootUri, 55}); }, "|root=G3|",
       'Z', 440.0 * std::exp2(-14.0 / 12.0) * 5 / 3},
      {"A4 automated", [&] { p.Controls[hmvlv2::PortTuning] = 450.0f; }, "|a4=450|", 'Z',
       450.0 * std::exp2(-14.0 / 12.0) * 5 / 3},
      {"a built-in scale", [&] { ui.HostEvents.push_back(string(hmvlv2::BuiltinScaleUri, "blues")); },
       "scale=Blues|map=No keyboard map|root=G3|a4=450|", 'N', 450.0},
      {"scale notes only",
       [&] {
         ui.HostEvents.push_back({0, {}, "", p.PatchSet(hmvlv2::ScaleNotesOnlyUri, LV2_ATOM__Bool, &on, sizeof on)});
       },
       "|notes-only=1|", 0, 0.0},
      {"a preset of the standard range", [&] { lv2host::LoadPreset(p, "organ"); }, "|strength=100|", 0, 0.0},
      {"a restored session",
       [&] {
         auto bytes = [](const std::string& T) { return std::vector<uint8_t>(T.begin(), T.end()); };
         const int32_t root = 64;
         std::vector<uint8_t> name = bytes(goneMap);
         name.push_back(0);
         ASSERT_EQ(p.RestoreProperties({{hmvlv2::TuningRootUri, {LV2_ATOM__Int, std::vector<uint8_t>(
                                                                                  reinterpret_cast<const uint8_t*>(&root),
                                                                                  reinterpret_cast<const uint8_t*>(&root) + 4)}},
                                        {hmvlv2::ScaleUri, {LV2_ATOM__Chunk, bytes(kJust)}},
                                        {hmvlv2::ScaleFileUri, {LV2_ATOM__String, bytes(just.Path + '\0')}},
                                        {hmvlv2::KeyboardMapUri, {LV2_ATOM__Chunk, bytes(kWhiteKeys)}},
                                        {hmvlv2::KeyboardMapFileUri, {LV2_ATOM__String, name}}}),
                   LV2_STATE_SUCCESS);
       },
       "scale=Just major (" + scaleName + ")|map=gone.kbm|root=E4|a4=450|strength=0|notes-only=0|", 'V', 352.0},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    s.Do();
    const std::string shown = ShowsTuning(ui, hooks, s.Shows);
    EXPECT_NE(shown.find(s.Shows), std::string::npos) << "the editor shows " << shown;
    if (s.Letter) {
      const std::string down = std::string("key-press ") + s.Letter;
      const double named = NoteOf(Ask(ui, hooks, down));
      Ask(ui, hooks, std::string("key-release ") + s.Letter);
      EXPECT_LT(std::fabs(Cents(named, s.Hz)), kNamedCents) << "the editor's key named " << named << " Hz for " << s.Hz;
    }
  }
  // Shown, not sent back: the plugin keeps the restored session's tuning.
  ui.StepFor(0.5);
  TInstance::TProperties kept = p.SavedProperties();
  EXPECT_EQ(Text(kept[hmvlv2::KeyboardMapFileUri].second), goneMap);
  EXPECT_EQ(Number(kept[hmvlv2::TuningRootUri].second), 64);
  EXPECT_EQ(Number(kept[hmvlv2::RoundingStrengthUri].second), 0);
  EXPECT_TRUE(p.Logged.empty()) << p.Logged[0];
}

}  // namespace
