// The plugin in our own liblilv host: a note lands on the frame the host
// gives it, at its pitch, at any rate and any call length; the bundled
// instruments are its presets; a saved session plays the same samples; a
// damaged state or file is refused and changes nothing; a volume change is
// ramped.
#include <algorithm>
#include <atomic>
#include <new>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <cstring>
#include <string>
#include <unistd.h>

#include "engine/tables.h"
#include "engine/voices.h"
#include "instrument/instrument_file.h"
#include "settings/settings_store.h"
#include "lv2_host.h"
#include "partials.h"
#include "player_home.h"
#include "support/tone.h"

// Every allocation through operator new while a run() is counted; the
// plugin's library takes this binary's operator new, as it takes the host's.
namespace {
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};
}  // namespace

void* operator new(std::size_t Size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(Size ? Size : 1)) return p;
  throw std::bad_alloc();
}
// operator new above is malloc, so its delete is free (GCC cannot see that).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* P) noexcept { std::free(P); }
void operator delete(void* P, std::size_t) noexcept { std::free(P); }

namespace {

using lv2host::TEvent;
using lv2host::TInstance;

const std::vector<uint8_t> kA4On = {0x90, 69, 100};
const std::vector<uint8_t> kA4Off = {0x80, 69, 0};

std::filesystem::path InstrumentFile(const std::string& Name) {
  return std::filesystem::path(HARMOVEN_INSTRUMENT_DIR) / (Name + ".hmv");
}

std::vector<unsigned char> FileBytes(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double Cents(double Got, double Want) { return 1200.0 * std::log2(Got / Want); }

using lv2host::LoadPreset;

struct Lv2Host : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_NE(lv2host::Plugin(), nullptr) << "the bundle is not in " HARMOVEN_LV2_DIR;
    // The slot grid the plugin plays (no sine tables: the cheap part only).
    waves::InitBank(waves::SlotCount);
  }
};

// A note-on at frame 100 of a 256-frame call sounds from that frame on, at
// A4's slot within a cent, on both outputs, at each rate.
TEST_F(Lv2Host, NoteLandsOnItsFrameAtItsPitchAtEveryRate) {
  const double slot = waves::SlotFrequency[waves::NearestSlot(440.0f)];
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    SCOPED_TRACE(rate);
    TInstance p(rate);
    ASSERT_NE(p.Instance, nullptr);
    p.Run(256);  // a call of silence first: the note is not the first thing the plugin sees
    p.Run(256, {{100, kA4On, ""}});
    for (int i = 256; i < 356; ++i) ASSERT_EQ(p.Left[i], 0.0f) << "frame " << i - 256 << " of the call";
    // The attack ramps from silence over a whole step of its own from that
    // frame: its first sample is a 1024th of the level, which may round to
    // zero, but not all of the group of four the note lands in.
    EXPECT_TRUE(std::any_of(p.Left.begin() + 356, p.Left.begin() + 360, [](float x) { return x != 0.0f; }))
        << "nothing on frames 100 to 103";
    p.Play(static_cast<int64_t>(rate), {256});
    EXPECT_EQ(p.Left, p.Right);
    const double f = testtone::Frequency(p.Left.data(), static_cast<std::size_t>(rate / 4), p.Left.size(), rate);
    EXPECT_LT(std::fabs(Cents(f, slot)), 1.0) << f << " Hz";
    EXPECT_LT(std::fabs(Cents(f, 440.0)), 2.0) << f << " Hz";
    std::printf("%.0f Hz: A4 plays %.4f Hz, %+.4f cent from its slot (%.4f Hz)\n", rate, f, Cents(f, slot), slot);
  }
}

// The same notes played in calls of any length from 1 to 8192 frames,
// changing from call to call, give the samples they give in calls of 256.
TEST_F(Lv2Host, AnyCallLengthPlaysTheSameSamples) {
  const std::vector<TEvent> events = {{1000, kA4On, ""},
                                      {4000, {0x90, 64, 80}, ""},
                                      {9000, {0xE0, 0x7F, 0x60}, ""},
                                      {20000, kA4Off, ""},
                                      {30000, {0xB0, 123, 0}, ""}};
  TInstance even(44100), odd(44100);
  even.Play(60000, {256}, events);
  odd.Play(60000, {1, 3, 8192, 64, 333, 2, 4096, 1023, 17, 5000}, events);
  ASSERT_EQ(even.Left.size(), odd.Left.size());
  // A ramp that restarts within a block may round one step of the 16-bit
  // output otherwise when the block is summed in other pieces.
  for (std::size_t i = 0; i < even.Left.size(); ++i)
    ASSERT_LE(std::fabs(even.Left[i] - odd.Left[i]), 1.0f / 32768) << "frame " << i;
  EXPECT_GT(*std::max_element(even.Left.begin(), even.Left.end()), 0.05f);
}

// Rendering ahead, a host's choice: the plugin reports a block of latency
// (none until it is chosen) and every event sounds that many frames later,
// the samples those of the plugin without it (to a step of rounding: the
// block is summed in other pieces). Its whole blocks do not depend on how the
// host cuts its calls.
TEST_F(Lv2Host, RenderingAheadPutsEveryEventOffByTheLatencyItReports) {
  const std::vector<TEvent> events = {{1000, kA4On, ""},
                                      {4001, {0x90, 64, 80}, ""},
                                      {9000, {0xE0, 0x7F, 0x60}, ""},
                                      {15000, {0xA0, 64, 30}, ""},
                                      {20000, kA4Off, ""},
                                      {30000, {0xB0, 123, 0}, ""}};
  for (double rate : {48000.0, 44100.0}) {
    SCOPED_TRACE(rate);
    constexpr int64_t kLatency = 1024;
    TInstance now(rate);
    now.Play(36000, {64}, events);
    EXPECT_EQ(now.Controls[hmvlv2::PortLatency], 0.0f) << "no latency unless the host asks for it";

    TInstance ahead(rate), odd(rate);
    for (TInstance* p : {&ahead, &odd}) p->Controls[hmvlv2::PortRenderAhead] = 1.0f;
    ahead.Play(36000 + kLatency, {64}, events);
    odd.Play(36000 + kLatency, {1, 3, 8192, 64, 333, 2, 4096, 1023, 17, 5000}, events);
    EXPECT_EQ(ahead.Controls[hmvlv2::PortLatency], static_cast<float>(kLatency));
    EXPECT_EQ(odd.Left, ahead.Left) << "the samples depend on the host's call lengths";

    const auto onset = [](const std::vector<float>& x) {
      return std::find_if(x.begin(), x.end(), [](float v) { return v != 0.0f; }) - x.begin();
    };
    ASSERT_LT(onset(now.Left), static_cast<long>(now.Left.size())) << "the note never sounded";
    EXPECT_EQ(onset(ahead.Left), onset(now.Left) + kLatency);
    EXPECT_EQ(ahead.Left, ahead.Right);
    for (std::size_t i = 0; i < now.Left.size(); ++i)
      ASSERT_LE(std::fabs(ahead.Left[i + kLatency] - now.Left[i]), 1.0f / 32768) << "frame " << i;
    EXPECT_GT(*std::max_element(now.Left.begin(), now.Left.end()), 0.05f);
  }
}

// lv2info's presets are the bundled instruments: each restores that file's
// bytes exactly, and its attack and release as the ports' values.
TEST_F(Lv2Host, PresetsAreTheBundledInstruments) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(HARMOVEN_INSTRUMENT_DIR)) {
    if (entry.path().extension() != ".hmv") continue;
    const std::string name = entry.path().stem().string();
    SCOPED_TRACE(name);
    TInstance p(48000);
    LoadPreset(p, name);
    const std::vector<unsigned char> file = FileBytes(entry.path());
    EXPECT_EQ(p.SavedInstrument(), file);
    instrument::TInstrumentFile data;
    ASSERT_TRUE(instrument::ParseInstrumentFile(file.data(), file.size(), data));
    EXPECT_NEAR(p.Controls[hmvlv2::PortAttack], data.Positions[settings::AttackTime] * hmvlv2::BlockMilliseconds, 0.01);
    EXPECT_NEAR(p.Controls[hmvlv2::PortRelease], data.Positions[settings::ReleaseTime] * hmvlv2::BlockMilliseconds, 0.01);
    ++count;
  }
  EXPECT_GE(count, 9);
}

// A session saved and reopened (through a state file on disk, as a host
// keeps it) plays sample for sample what the instance it was saved from plays.
TEST_F(Lv2Host, ASavedSessionReopensWithTheSameSound) {
  const std::vector<TEvent> notes = {{0, kA4On, ""}, {3000, {0x90, 76, 127}, ""}, {12000, kA4Off, ""}};
  TInstance a(44100);
  LoadPreset(a, "organ");
  a.Controls[hmvlv2::PortRelease] = 200.0f;
  LilvState* session = a.Snapshot();
  ASSERT_NE(session, nullptr);
  const std::string dir = testing::TempDir() + "hmv-session-" + std::to_string(getpid()) + ".lv2";
  ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(), "state.ttl"), 0);
  lilv_state_free(session);
  a.Play(30000, {512}, notes);

  TInstance b(44100);
  LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  b.RestoreState(reopened);
  lilv_state_free(reopened);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(b.Controls[hmvlv2::PortRelease], 200.0f);
  EXPECT_EQ(b.SavedInstrument(), a.SavedInstrument());
  b.Play(30000, {512}, notes);
  EXPECT_EQ(b.Left, a.Left);

  TInstance fresh(44100);  // the sine it starts with sounds otherwise
  fresh.Play(30000, {512}, notes);
  EXPECT_NE(fresh.Left, a.Left);
}

// A damaged state, a state of another type, a damaged file and a missing
// one are refused with a message and change nothing; a good file loads
// through the worker and the notify port names it.
TEST_F(Lv2Host, DamagedStateOrFileIsRefusedAndChangesNothing) {
  TInstance p(48000);
  LoadPreset(p, "organ");
  const std::vector<unsigned char> organ = p.SavedInstrument();
  ASSERT_EQ(organ, FileBytes(InstrumentFile("organ")));

  std::vector<unsigned char> cut(organ.begin(), organ.begin() + 1000);
  std::vector<unsigned char> nanGain = organ;
  nanGain[16] = nanGain[17] = 0xFF, nanGain[18] = 0xC0, nanGain[19] = 0x7F;
  std::vector<unsigned char> badMagic = organ;
  badMagic[1] = 'x';
  for (const auto& bytes : {cut, nanGain, badMagic, std::vector<unsigned char>{}}) {
    p.Logged.clear();
    EXPECT_NE(p.RestoreInstrument(bytes), LV2_STATE_SUCCESS);
    ASSERT_EQ(p.Logged.size(), 1u);
    EXPECT_NE(p.Logged[0].find("Import file corrupted!"), std::string::npos) << p.Logged[0];
    EXPECT_EQ(p.SavedInstrument(), organ);
  }
  p.Logged.clear();
  EXPECT_EQ(p.RestoreInstrument(organ, LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE);
  EXPECT_EQ(p.Logged.size(), 1u);
  EXPECT_EQ(p.SavedInstrument(), organ);

  const std::string damaged = testing::TempDir() + "hmv-damaged-" + std::to_string(getpid()) + ".hmv";
  std::ofstream(damaged, std::ios::binary).write(reinterpret_cast<const char*>(cut.data()), cut.size());
  p.Logged.clear();
  p.Run(64, {{0, {}, damaged}, {10, {}, "/no/such/instrument.hmv"}});
  p.Run(64);
  std::filesystem::remove(damaged);
  ASSERT_EQ(p.Logged.size(), 2u);
  EXPECT_NE(p.Logged[0].find(damaged), std::string::npos) << p.Logged[0];
  EXPECT_NE(p.Logged[1].find("Cannot open file"), std::string::npos) << p.Logged[1];
  EXPECT_EQ(p.SavedInstrument(), organ);
  EXPECT_TRUE(p.Notified.empty());

  const std::string strings = InstrumentFile("strings").string();
  p.Run(64, {{5, {}, strings}});
  p.Run(64);
  EXPECT_EQ(p.SavedInstrument(), FileBytes(strings));
  EXPECT_EQ(p.Notified, std::vector<std::string>{strings});
}

// A host may send a note on before the bend and pressure that go with it on
// the same frame (hosts order one frame's events as they like): the note
// starts at the pitch and loudness of its frame, sample for sample as when
// they come first, on a plain channel and on an MPE member.
TEST_F(Lv2Host, OneFramesEventsInAnyOrderStartTheSameNote) {
  const std::vector<uint8_t> zone = {0xB0, 101, 0, 0xB0, 100, 6, 0xB0, 6, 15};
  struct TOrder {
    const char* Name;
    std::vector<std::vector<uint8_t>> First, Then;  // the same messages, two orders
  };
  const TOrder orders[] = {
      {"plain channel", {{0xE0, 0x00, 0x30}, {0x90, 64, 90}}, {{0x90, 64, 90}, {0xE0, 0x00, 0x30}}},
      {"MPE member", {{0xE2, 0x12, 0x50}, {0xD2, 100}, {0x92, 60, 40}}, {{0x92, 60, 40}, {0xD2, 100}, {0xE2, 0x12, 0x50}}},
  };
  for (const TOrder& o : orders) {
    SCOPED_TRACE(o.Name);
    auto play = [&](const std::vector<std::vector<uint8_t>>& Messages) {
      auto p = std::make_unique<TInstance>(48000);
      std::vector<TEvent> events = {{0, zone, ""}, {3000, {0x90, 69, 100}, ""}};
      for (const auto& m : Messages) events.push_back({6000, m, ""});
      p->Play(24000, {512}, events);
      return p->Left;
    };
    const std::vector<float> first = play(o.First), then = play(o.Then);
    ASSERT_EQ(first.size(), then.size());
    EXPECT_EQ(first, then);
    // It sounds, and at the bent pitch: not what the key alone plays.
    const std::vector<float> key = play({o.First.back()});
    EXPECT_NE(first, key);
    EXPECT_GT(*std::max_element(first.begin() + 6000, first.end()), 0.01f);
  }
}

// --- Tunings ------------------------------------------------------------------

// A file of the test's own, removed with it.
struct TTextFile {
  explicit TTextFile(const std::string& Name, const std::string& Text)
      : Path(testing::TempDir() + "hmv-" + std::to_string(getpid()) + "-" + Name) {
    std::ofstream(Path, std::ios::binary) << Text;
  }
  ~TTextFile() { std::filesystem::remove(Path); }
  std::string Path;
};

// The pitch key Key sounds at, held for half a second in a fresh call run.
double KeyHz(TInstance& P, int Key) {
  const std::size_t from = P.Left.size();
  P.Play(24000, {512}, {{0, {0x90, static_cast<uint8_t>(Key), 100}, ""}, {23000, {0x80, static_cast<uint8_t>(Key), 0}, ""}});
  P.Play(9600, {512});  // the release, so the next key sounds alone
  return testtone::Frequency(P.Left.data(), from + 4800, from + 22000, 48000.0);
}

const char* const kJustMajor =
    "! just.scl\n!\nJust major\n 7\n!\n9/8\n5/4\n4/3\n3/2\n5/3\n15/8\n2/1\n";
const char* const kNineteen =
    "19 equal\n19\n63.15789\n126.31579\n189.47368\n252.63158\n315.78947\n378.94737\n442.10526\n505.26316\n"
    "568.42105\n631.57895\n694.73684\n757.89474\n821.05263\n884.21053\n947.36842\n1010.52632\n1073.68421\n"
    "1136.84211\n1200.0\n";
// Keys 60..71 on the scale's degrees 0..11 but key 61 silent; A4 (key 69,
// the scale's degree 9) at 432 Hz.
const char* const kMap = "12\n0\n127\n60\n69\n432.0\n12\n0\nx\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n";
const char* const kTwelve =
    "12 equal\n12\n100.\n200.\n300.\n400.\n500.\n600.\n700.\n800.\n900.\n1000.\n1100.\n2/1\n";

// Each tuning plays its keys at the scale's own pitches, worked out here from
// the ratios and cents the files give (without a map, key after key steps
// degree after degree from the root): a just scale from its root, 19 equal
// steps to the octave, a keyboard map's reference and silent key, A4 turned,
// and the chromatic scale again for an empty path.
TEST_F(Lv2Host, TuningsPlayTheirScalesPitches) {
  const TTextFile just("just.scl", kJustMajor), nineteen("nineteen.scl", kNineteen), map("map.kbm", kMap),
      twelve("twelve.scl", kTwelve);
  const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
  struct TCase {
    const char* Name;
    std::vector<TEvent> Set;  // what the editor or the host sends first
    float A4;
    std::vector<std::pair<int, double>> Keys;  // key, Hz (0: silent)
  };
  const TCase cases[] = {
      {"just major from C4", {{0, {}, just.Path, {}, hmvlv2::ScaleFileUri}}, 440.0f,
       {{60, c4}, {61, c4 * 9 / 8}, {62, c4 * 5 / 4}, {64, c4 * 3 / 2}, {67, c4 * 2}, {59, c4 * 15 / 16}}},
      {"just major from A4 at 432", {{0, {}, just.Path, {}, hmvlv2::ScaleFileUri}, {0, {}, "", {}, hmvlv2::TuningRootUri, 69}},
       432.0f, {{69, 432.0}, {70, 432.0 * 9 / 8}, {71, 432.0 * 5 / 4}}},
      {"19 equal from A4", {{0, {}, nineteen.Path, {}, hmvlv2::ScaleFileUri}, {0, {}, "", {}, hmvlv2::TuningRootUri, 69}},
       440.0f, {{69, 440.0}, {70, 440.0 * std::exp2(1.0 / 19)}, {88, 880.0}, {60, 440.0 * std::exp2(-9.0 / 19)}}},
      {"12 equal with a map", {{0, {}, twelve.Path, {}, hmvlv2::ScaleFileUri}, {0, {}, map.Path, {}, hmvlv2::KeyboardMapFileUri}},
       440.0f, {{69, 432.0}, {60, 432.0 * std::exp2(-9.0 / 12)}, {61, 0.0}, {81, 864.0}}},
      {"chromatic again", {{0, {}, just.Path, {}, hmvlv2::ScaleFileUri}, {100, {}, "", {}, hmvlv2::ScaleFileUri}}, 450.0f,
       {{69, 450.0}, {64, 450.0 * std::exp2(-5.0 / 12)}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInstance p(48000);
    p.Controls[hmvlv2::PortTuning] = c.A4;
    p.Play(512, {256}, c.Set);
    p.Play(512, {256});  // the worker's answers are in
    EXPECT_TRUE(p.Logged.empty()) << p.Logged[0];
    for (const auto& [key, hz] : c.Keys) {
      const double f = KeyHz(p, key);
      if (hz == 0.0) {
        EXPECT_EQ(f, 0.0) << "key " << key << " sounds at " << f << " Hz";
        continue;
      }
      // The oscillator bank's slot nearest the pitch, within a cent; and the
      // pitch itself within the bank's spacing.
      const double slot = waves::SlotFrequency[waves::NearestSlot(static_cast<float>(hz))];
      EXPECT_LT(std::fabs(Cents(f, slot)), 1.0) << "key " << key << ": " << f << " Hz, its slot " << slot << " Hz";
      EXPECT_LT(std::fabs(Cents(f, hz)), 4.0) << "key " << key << ": " << f << " Hz for " << hz << " Hz";
    }
  }
}

// A scale or a keyboard map that does not read (damaged, empty, missing) is
// refused with a message in the host's log naming it and why, and the tuning
// plays on as it was; the editor is told nothing new.
TEST_F(Lv2Host, ABadTuningFileIsRefusedAndChangesNothing) {
  const TTextFile just("just.scl", kJustMajor), cut("cut.scl", "Cut short\n5\n9/8\n5/4\n"),
      comma("comma.scl", "A comma\n2\n9,8\n2/1\n"), empty("empty.scl", ""), badMap("bad.kbm", "12\n0\n127\n60\n69\nfast\n");
  TInstance p(48000);
  p.Play(512, {256}, {{0, {}, just.Path, {}, hmvlv2::ScaleFileUri}});
  p.Play(512, {256});
  const double third = KeyHz(p, 62);  // the root is C4: 5/4 above it
  ASSERT_LT(std::fabs(Cents(third, 440.0 * std::exp2(-9.0 / 12.0) * 5 / 4)), 4.0) << third;
  struct TBad {
    std::string Path, Property, Says;
  };
  const TBad bad[] = {{cut.Path, hmvlv2::ScaleFileUri, "line"},
                      {comma.Path, hmvlv2::ScaleFileUri, "line 3"},
                      {empty.Path, hmvlv2::ScaleFileUri, "empty"},
                      {"/no/such/scale.scl", hmvlv2::ScaleFileUri, "cannot open"},
                      {badMap.Path, hmvlv2::KeyboardMapFileUri, "line 6"}};
  for (const TBad& b : bad) {
    SCOPED_TRACE(b.Path);
    p.Logged.clear();
    p.Announced.clear();
    p.Play(512, {256}, {{10, {}, b.Path, {}, b.Property}});
    p.Play(512, {256});
    ASSERT_EQ(p.Logged.size(), 1u);
    EXPECT_NE(p.Logged[0].find(b.Path), std::string::npos) << p.Logged[0];
    EXPECT_NE(p.Logged[0].find(b.Says), std::string::npos) << p.Logged[0];
    EXPECT_NE(p.Logged[0].find("the tuning is kept"), std::string::npos) << p.Logged[0];
    EXPECT_TRUE(p.Announced.empty());
    EXPECT_LT(std::fabs(Cents(KeyHz(p, 62), third)), 0.1) << "the just third changed";
  }
}

// The tuning is the session's: saved through a state file on disk (as a host
// keeps one) and reopened after its files were deleted, it plays the same
// samples, and the notify port tells an editor what it is; a patch:Get asks
// for it again. A state whose tuning does not read changes nothing.
TEST_F(Lv2Host, TheSessionKeepsTheTuningWhenItsFilesAreGone) {
  auto just = std::make_unique<TTextFile>("just.scl", kJustMajor);
  auto map = std::make_unique<TTextFile>("map.kbm", "0\n0\n127\n60\n60\n300.0\n0\n");
  const std::string scalePath = just->Path, mapPath = map->Path;
  const std::vector<TEvent> notes = {{0, {0x90, 64, 100}, ""}, {6000, {0x90, 67, 90}, ""}, {20000, {0xB0, 123, 0}, ""}};
  TInstance a(48000);
  a.Play(512, {256},
         {{0, {}, scalePath, {}, hmvlv2::ScaleFileUri}, {0, {}, mapPath, {}, hmvlv2::KeyboardMapFileUri},
          {0, {}, "", {}, hmvlv2::TuningRootUri, 62}, {0, {}, "", {}, hmvlv2::RoundingStrengthUri, 35}});
  a.Play(512, {256});
  for (const char* said : {"scaleFile ", "keyboardMapFile ", "tuningRoot 62", "roundingStrength 35"}) {
    const std::string want = std::string(said) + (said[0] == 's' ? scalePath : said[0] == 'k' ? mapPath : "");
    EXPECT_NE(std::find(a.Announced.begin(), a.Announced.end(), want), a.Announced.end()) << want;
  }
  LilvState* session = a.Snapshot();
  ASSERT_NE(session, nullptr);
  const std::string dir = testing::TempDir() + "hmv-tuned-" + std::to_string(getpid()) + ".lv2";
  ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(), "state.ttl"), 0);
  lilv_state_free(session);
  just.reset();
  map.reset();
  ASSERT_FALSE(std::filesystem::exists(scalePath));
  const std::size_t from = a.Left.size();
  a.Play(24000, {512}, notes);
  const std::vector<float> played(a.Left.begin() + static_cast<std::ptrdiff_t>(from), a.Left.end());

  TInstance b(48000);
  LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  b.RestoreState(reopened);
  lilv_state_free(reopened);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(b.Logged.empty()) << b.Logged[0];
  b.Play(24000, {512}, notes);
  EXPECT_EQ(b.Left, played);
  EXPECT_NE(std::find(b.Announced.begin(), b.Announced.end(), "scaleFile " + scalePath), b.Announced.end());
  b.Announced.clear();
  b.Play(256, {256}, {{0, {}, "", {}, LV2_PATCH__Get}});
  EXPECT_NE(std::find(b.Announced.begin(), b.Announced.end(), "keyboardMapFile " + mapPath), b.Announced.end());
  EXPECT_NE(std::find(b.Announced.begin(), b.Announced.end(), "roundingStrength 35"), b.Announced.end());
  TInstance fresh(48000);  // 12 equal from A4 sounds otherwise
  fresh.Play(24000, {512}, notes);
  EXPECT_NE(fresh.Left, played);

  // A state whose tuning does not read changes nothing: a damaged scale, a
  // root out of range, a scale of another type.
  auto bytes = [](const std::string& T) { return std::vector<uint8_t>(T.begin(), T.end()); };
  auto number = [](int32_t N) {
    std::vector<uint8_t> v(sizeof N);
    std::memcpy(v.data(), &N, sizeof N);
    return v;
  };
  const std::pair<const char*, TInstance::TProperties> damaged[] = {
      {"line", {{hmvlv2::TuningRootUri, {LV2_ATOM__Int, number(60)}},
                {hmvlv2::ScaleUri, {LV2_ATOM__Chunk, bytes("Damaged\n3\n9/8\n")}}}},
      {"root", {{hmvlv2::TuningRootUri, {LV2_ATOM__Int, number(300)}}}},
      {"type", {{hmvlv2::TuningRootUri, {LV2_ATOM__Int, number(60)}},
                {hmvlv2::ScaleUri, {LV2_ATOM__String, bytes(std::string(kJustMajor) + '\0')}}}},
  };
  for (const auto& [says, state] : damaged) {
    SCOPED_TRACE(says);
    TInstance d(48000);
    d.Play(512, {256}, {{0, {}, "", {}, hmvlv2::TuningRootUri, 64}});
    d.Play(512, {256});
    d.Logged.clear();
    EXPECT_NE(d.RestoreProperties(state), LV2_STATE_SUCCESS);
    ASSERT_EQ(d.Logged.size(), 1u);
    EXPECT_NE(d.Logged[0].find("the saved tuning was refused"), std::string::npos) << d.Logged[0];
    EXPECT_NE(d.Logged[0].find(says), std::string::npos) << d.Logged[0];
    d.Announced.clear();
    d.Play(256, {256}, {{0, {}, "", {}, LV2_PATCH__Get}});
    EXPECT_NE(std::find(d.Announced.begin(), d.Announced.end(), "tuningRoot 64"), d.Announced.end())
        << "the root it had is gone";
  }
}

// A string or a truth value as the editor sets a property, with or without
// its message's number.
std::vector<uint8_t> SetString(TInstance& P, const char* Property, const std::string& Value,
                               std::optional<int32_t> Sequence = {}) {
  return P.PatchSet(Property, LV2_ATOM__String, Value.c_str(), static_cast<uint32_t>(Value.size() + 1), Sequence);
}
std::vector<uint8_t> SetPath(TInstance& P, const char* Property, const std::string& Value,
                             std::optional<int32_t> Sequence = {}) {
  return P.PatchSet(Property, LV2_ATOM__Path, Value.c_str(), static_cast<uint32_t>(Value.size() + 1), Sequence);
}
std::vector<uint8_t> SetNumber(TInstance& P, const char* Property, const char* Type, int32_t Value,
                               std::optional<int32_t> Sequence = {}) {
  return P.PatchSet(Property, Type, &Value, sizeof Value, Sequence);
}
std::string Text(const std::vector<uint8_t>& Bytes) {
  std::string s(Bytes.begin(), Bytes.end());
  return s.substr(0, strnlen(s.c_str(), s.size()));
}

// White keys of a seven-note scale, A4 = 440 Hz on degree 5.
const char* const kWhiteKeys = "12\n0\n127\n60\n69\n440.0\n7\n0\nx\n1\nx\n2\n3\nx\n4\nx\n5\nx\n6\n";

// A built-in scale and "scale notes only" are the session's as a Scala
// file is: with a keyboard map the keys play the built-in's degrees (the
// major scale on the white keys is twelve-tone equal from C4; the chromatic
// scale there would put F on A4), both are kept through a state file on disk
// and told again after a restore, a Scala scale takes the built-in's place
// and a built-in the Scala scale's, and an unknown one is refused.
TEST_F(Lv2Host, BuiltInScalesAndScaleNotesOnlyAreTheSessions) {
  const TTextFile white("white.kbm", kWhiteKeys), just("just.scl", kJustMajor);
  const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
  TInstance a(48000);
  a.Play(512, {256}, {{0, {}, white.Path, {}, hmvlv2::KeyboardMapFileUri}});
  a.Play(512, {256});
  EXPECT_LT(std::fabs(Cents(KeyHz(a, 60), 440.0 * std::exp2(-5.0 / 12.0))), 4.0) << "the chromatic scale's F on A4";
  a.Play(512, {256},
         {{0, {}, "", SetString(a, hmvlv2::BuiltinScaleUri, "major")},
          {0, {}, "", SetNumber(a, hmvlv2::ScaleNotesOnlyUri, LV2_ATOM__Bool, 1)}});
  a.Play(512, {256});
  EXPECT_TRUE(a.Logged.empty()) << a.Logged[0];
  for (const auto& [key, hz] : {std::pair{60, c4}, {62, c4 * std::exp2(2.0 / 12)}, {64, c4 * std::exp2(4.0 / 12)},
                                {69, 440.0}, {61, 0.0}}) {
    const double f = KeyHz(a, key);
    if (hz == 0.0) EXPECT_EQ(f, 0.0) << "key " << key;
    else EXPECT_LT(std::fabs(Cents(f, hz)), 4.0) << "key " << key << ": " << f << " Hz for " << hz;
  }
  TInstance::TProperties kept = a.SavedProperties();
  EXPECT_EQ(Text(kept[hmvlv2::BuiltinScaleUri].second), "major");
  EXPECT_EQ(kept[hmvlv2::BuiltinScaleUri].first, LV2_ATOM__String);
  EXPECT_EQ(kept[hmvlv2::ScaleNotesOnlyUri], (std::pair<std::string, std::vector<uint8_t>>{LV2_ATOM__Bool, {1, 0, 0, 0}}));
  EXPECT_EQ(kept.count(hmvlv2::ScaleUri), 0u);
  for (const char* said : {"builtinScale major", "scaleNotesOnly 1"})
    EXPECT_NE(std::find(a.Announced.begin(), a.Announced.end(), said), a.Announced.end()) << said;

  LilvState* session = a.Snapshot();
  ASSERT_NE(session, nullptr);
  const std::string dir = testing::TempDir() + "hmv-builtin-" + std::to_string(getpid()) + ".lv2";
  ASSERT_EQ(lilv_state_save(lv2host::World(), &a.Urids.Map, &a.Urids.Unmap, session, nullptr, dir.c_str(), "state.ttl"), 0);
  lilv_state_free(session);
  TInstance b(48000);
  LilvState* reopened = lilv_state_new_from_file(lv2host::World(), &b.Urids.Map, nullptr, (dir + "/state.ttl").c_str());
  ASSERT_NE(reopened, nullptr);
  b.RestoreState(reopened);
  lilv_state_free(reopened);
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(b.Logged.empty()) << b.Logged[0];
  b.Play(256, {256});
  ASSERT_FALSE(b.Puts.empty()) << "the restored tuning was not told";
  EXPECT_EQ(Text(b.Puts.back().Body[hmvlv2::BuiltinScaleUri].second), "major");
  EXPECT_EQ(b.Puts.back().Body[hmvlv2::ScaleNotesOnlyUri].second, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_LT(std::fabs(Cents(KeyHz(b, 62), c4 * std::exp2(2.0 / 12))), 4.0);

  // A Scala scale in its place, then a built-in in the Scala scale's.
  b.Play(512, {256}, {{0, {}, just.Path, {}, hmvlv2::ScaleFileUri}});
  b.Play(512, {256});
  kept = b.SavedProperties();
  EXPECT_EQ(kept.count(hmvlv2::BuiltinScaleUri), 0u);
  EXPECT_EQ(Text(kept[hmvlv2::ScaleUri].second), kJustMajor);
  EXPECT_LT(std::fabs(Cents(KeyHz(b, 62), 264.0 * 9 / 8)), 4.0) << "the just scale on the white keys";
  b.Play(512, {256}, {{0, {}, "", SetString(b, hmvlv2::BuiltinScaleUri, "blues")}});
  b.Play(512, {256});
  kept = b.SavedProperties();
  EXPECT_EQ(Text(kept[hmvlv2::BuiltinScaleUri].second), "blues");
  EXPECT_EQ(kept.count(hmvlv2::ScaleUri), 0u);
  EXPECT_EQ(kept.count(hmvlv2::ScaleFileUri), 0u);

  b.Logged.clear();
  b.Play(512, {256}, {{0, {}, "", SetString(b, hmvlv2::BuiltinScaleUri, "no-such-scale")}});
  b.Play(512, {256});
  ASSERT_EQ(b.Logged.size(), 1u);
  EXPECT_NE(b.Logged[0].find("\"no-such-scale\" is unknown; the tuning is kept"), std::string::npos) << b.Logged[0];
  EXPECT_EQ(b.SavedProperties(), kept);
}

// The editor numbers its tuning messages and the plugin answers each with
// its whole tuning (the files' text with it) and the number it answers: a
// change, a file it read, a file it refused (answered with the tuning that
// plays), and then a host's change, answered with the editor's last number.
// A patch:Get of a tuning property tells the tuning alone.
TEST_F(Lv2Host, TheEditorsNumberedTuningMessagesAreAnswered) {
  const TTextFile just("just.scl", kJustMajor);
  TInstance p(48000);
  struct TStep {
    const char* What;
    std::vector<uint8_t> Message;
    int32_t Answers;
    int Root;
    std::string ScaleText;  // the text the answer holds
    std::size_t Logged;
  };
  const TStep steps[] = {
      {"the root", SetNumber(p, hmvlv2::TuningRootUri, LV2_ATOM__Int, 62, 41), 41, 62, "", 0},
      {"a scale", SetPath(p, hmvlv2::ScaleFileUri, just.Path, 42), 42, 62, kJustMajor, 0},
      {"a refused scale", SetPath(p, hmvlv2::ScaleFileUri, "/no/such/file.scl", 43), 43, 62, kJustMajor, 1},
      {"the host's root", SetNumber(p, hmvlv2::TuningRootUri, LV2_ATOM__Int, 57), 43, 57, kJustMajor, 0},
  };
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.What);
    p.Logged.clear();
    p.Puts.clear();
    p.Play(256, {256}, {{0, {}, "", s.Message}});
    p.Play(256, {256});
    EXPECT_EQ(p.Logged.size(), s.Logged);
    ASSERT_EQ(p.Puts.size(), 1u) << "not answered once";
    TInstance::TPut& put = p.Puts[0];
    EXPECT_EQ(put.Sequence, std::optional<int32_t>(s.Answers));
    EXPECT_EQ(put.Body[hmvlv2::TuningRootUri].second, std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(&s.Root),
                                                                           reinterpret_cast<const uint8_t*>(&s.Root) + 4));
    EXPECT_EQ(Text(put.Body[hmvlv2::ScaleUri].second), s.ScaleText);
    EXPECT_EQ(Text(put.Body[hmvlv2::ScaleFileUri].second), s.ScaleText.empty() ? "" : just.Path);
    EXPECT_EQ(Text(put.Body[hmvlv2::BuiltinScaleUri].second), s.ScaleText.empty() ? "chromatic" : "");
  }
  p.Puts.clear();
  std::vector<uint8_t> get(64);
  {
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, &p.Urids.Map);
    lv2_atom_forge_set_buffer(&f, get.data(), get.size());
    LV2_Atom_Forge_Frame o;
    lv2_atom_forge_object(&f, &o, 0, p.Urids.Id(LV2_PATCH__Get));
    lv2_atom_forge_key(&f, p.Urids.Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&f, p.Urids.Id(hmvlv2::TuningRootUri));
    lv2_atom_forge_pop(&f, &o);
    get.resize(sizeof(LV2_Atom) + reinterpret_cast<const LV2_Atom*>(get.data())->size);
  }
  p.Run(256, {{0, {}, "", get}});
  EXPECT_EQ(p.Puts.size(), 1u);
  for (const auto& m : p.NotifiedPatches())
    EXPECT_NE(m.Property, p.Urids.Id(hmvlv2::InstrumentUri)) << "the instrument was told with the tuning";
}

// The whole tuning goes out in one port's buffer: beside an instrument that
// leaves too little room, it waits for the next call; a text too long for
// any buffer of the port leaves the text out and tells the names.
TEST_F(Lv2Host, TheTuningIsToldWholeOrNextTime) {
  auto scale = [](int Notes, std::size_t Bytes) {
    std::string text = "Many notes\n" + std::to_string(Notes) + "\n";
    for (int k = 1; k <= Notes; ++k) text += std::to_string(1200.0 * k / Notes) + "\n";
    while (text.size() < Bytes) text += "! a comment to make the file long\n";
    return text;
  };
  struct TCase {
    const char* What;
    std::size_t Bytes;
    bool NextCall;  // the tuning comes a call after the instrument
    bool WithText;
  };
  for (const TCase& c : {TCase{"beside the instrument", 50000, true, true}, TCase{"too long for the port", 100000, false, false},
                         TCase{"a few kilobytes", 200, false, true}}) {
    SCOPED_TRACE(c.What);
    const TTextFile file("long.scl", scale(500, c.Bytes));
    TInstance p(48000);
    p.Play(256, {256}, {{0, {}, file.Path, {}, hmvlv2::ScaleFileUri}});
    p.Play(256, {256});
    ASSERT_TRUE(p.Logged.empty()) << p.Logged[0];
    p.Puts.clear();
    p.Run(256, {{0, {}, "", p.PatchGet()}});
    bool instrument = false;
    for (const auto& m : p.NotifiedPatches()) instrument |= m.Property == p.Urids.Id(hmvlv2::InstrumentUri);
    EXPECT_TRUE(instrument);
    EXPECT_EQ(p.Puts.size(), c.NextCall ? 0u : 1u);
    if (c.NextCall) p.Run(256);
    ASSERT_EQ(p.Puts.size(), 1u);
    TInstance::TPut& put = p.Puts[0];
    EXPECT_EQ(Text(put.Body[hmvlv2::ScaleFileUri].second), file.Path);
    EXPECT_EQ(put.Body.count(hmvlv2::ScaleUri), c.WithText ? 1u : 0u);
    if (c.WithText) EXPECT_EQ(put.Body[hmvlv2::ScaleUri].second.size(), std::filesystem::file_size(file.Path));
  }
}

// An instrument alone (a preset, a file the host names) sets the surface's
// range as a load does in the program, and the strength follows it: the
// standard range is 100, the smooth one takes 100 to 0 and keeps any other.
TEST_F(Lv2Host, AnInstrumentAloneSetsTheStrengthAsALoadDoes) {
  struct TCase {
    int From;
    bool Preset;
    const char* Name;  // organ: the standard range; flute: smooth
    int To;
  };
  for (const TCase& c : {TCase{35, true, "organ", 100}, TCase{100, true, "flute", 0}, TCase{35, true, "flute", 35},
                         TCase{35, false, "flute", 35}, TCase{0, false, "organ", 100}}) {
    SCOPED_TRACE(std::string(c.Name) + (c.Preset ? " as a preset from " : " as a file from ") + std::to_string(c.From));
    TInstance p(48000);
    p.Play(256, {256}, {{0, {}, "", {}, hmvlv2::RoundingStrengthUri, c.From}});
    p.Play(256, {256});
    if (c.Preset) ASSERT_NO_FATAL_FAILURE(LoadPreset(p, c.Name));
    p.Play(256, {256}, c.Preset ? std::vector<TEvent>{} : std::vector<TEvent>{{0, {}, InstrumentFile(c.Name).string()}});
    p.Play(256, {256});
    const std::vector<uint8_t> strength = p.SavedProperties()[hmvlv2::RoundingStrengthUri].second;
    int32_t kept = -1;
    ASSERT_EQ(strength.size(), sizeof kept);
    std::memcpy(&kept, strength.data(), sizeof kept);
    EXPECT_EQ(kept, c.To);
    EXPECT_NE(std::find(p.Announced.begin(), p.Announced.end(), "roundingStrength " + std::to_string(c.To)),
              p.Announced.end());
  }
}

// A volume change while a note holds: the level glides to the new one over
// the engine's ramp (half the attack time and a block), with no step.
TEST_F(Lv2Host, VolumeChangesWithoutAStep) {
  TInstance p(48000);
  p.Play(9600, {128}, {{0, kA4On, ""}});
  auto peak = [&](std::size_t From) {
    float m = 0;
    for (std::size_t i = From; i < From + 128; ++i) m = std::max(m, std::fabs(p.Left[i]));
    return m;
  };
  const float before = peak(p.Left.size() - 128);
  p.Controls[hmvlv2::PortVolume] = -20.0f;
  const std::size_t change = p.Left.size();
  p.Play(9600, {128});
  const float after = peak(p.Left.size() - 128);
  EXPECT_NEAR(after / before, 0.1f, 0.005f);
  // Every 128-frame window on the way lies between the two levels, and the
  // first ones close to where the note was: no jump.
  std::vector<float> way;
  for (std::size_t w = change; w + 128 <= p.Left.size(); w += 128) way.push_back(peak(w));
  EXPECT_GT(way[0], before * 0.9f);
  int between = 0;
  for (float x : way) between += x < before * 0.97f && x > after * 1.05f;
  EXPECT_GE(between, 4);
  for (std::size_t k = 1; k < way.size(); ++k) EXPECT_LE(way[k], way[k - 1] * 1.02f) << "window " << k;
}

// What the editor sends: its instrument's bytes become the session's (a
// damaged one is refused, logged, and the editor told what plays instead;
// more at once than the plugin can hold is asked for again); a run of the
// spectrum, the main slot and the gain change what plays at once; the
// preview sounds the spectrum as it stands with no note; patch:Get answers
// with the instrument.
TEST_F(Lv2Host, EditorMessagesChangeWhatPlaysAndWhatASessionKeeps) {
  TInstance p(48000);
  const LV2_URID instrumentKey = p.Urids.Id(hmvlv2::InstrumentUri);
  const LV2_URID chunk = p.Urids.Id(LV2_ATOM__Chunk);
  auto chunkOf = [&](const std::vector<unsigned char>& Bytes) {
    return p.PatchSet(hmvlv2::InstrumentUri, LV2_ATOM__Chunk, Bytes.data(), static_cast<uint32_t>(Bytes.size()));
  };
  auto announced = [&] {
    for (const auto& m : p.NotifiedPatches())
      if (m.Kind == p.Urids.Id(LV2_PATCH__Set) && m.Property == instrumentKey && m.Type == chunk) return m.Value;
    return std::vector<uint8_t>{};
  };
  const std::vector<unsigned char> bell = FileBytes(InstrumentFile("bell"));
  const std::vector<unsigned char> flute = FileBytes(InstrumentFile("flute"));

  p.Run(64, {{0, {}, "", chunkOf(bell)}});
  EXPECT_EQ(p.SavedInstrument(), bell);
  p.Run(64);
  EXPECT_TRUE(announced().empty()) << "the editor's own instrument came back to it";

  std::vector<unsigned char> cut(flute.begin(), flute.begin() + 2000);
  p.Logged.clear();
  p.Run(64, {{0, {}, "", chunkOf(cut)}});
  ASSERT_EQ(p.Logged.size(), 1u);
  EXPECT_NE(p.Logged[0].find("the editor's instrument was refused (Import file corrupted!)"), std::string::npos)
      << p.Logged[0];
  EXPECT_EQ(p.SavedInstrument(), bell);
  p.Run(64);
  EXPECT_EQ(announced(), std::vector<uint8_t>(bell.begin(), bell.end())) << "the editor was not told what plays";

  // Five at once: four wait for the worker in the plugin's buffers (and are
  // refused there, being short), the fifth is asked for again.
  std::vector<TEvent> five;
  const std::vector<unsigned char> stub(bell.begin(), bell.begin() + 100);
  for (int i = 0; i < 4; ++i) five.push_back({i, {}, "", chunkOf(stub)});
  five.push_back({4, {}, "", chunkOf(flute)});
  p.Logged.clear();
  p.Run(64, five);
  bool asked = false;
  for (const auto& m : p.NotifiedPatches())
    asked |= m.Kind == p.Urids.Id(LV2_PATCH__Get) && m.Property == instrumentKey;
  EXPECT_TRUE(asked) << "the instrument the plugin could not take was not asked for again";
  EXPECT_EQ(p.Logged.size(), 4u);
  EXPECT_EQ(p.SavedInstrument(), bell);
  p.Run(64);

  p.Run(64, {{0, {}, "", p.PatchGet()}});
  EXPECT_EQ(announced(), std::vector<uint8_t>(bell.begin(), bell.end()));

  // The preview of a spectrum of one slot, moved by a run, is that slot's
  // sine with no note played; off, silence.
  TInstance q(48000);
  const int32_t on = 1, off = 0;
  q.Run(256, {{0, {}, "", q.SpectrumRun(waves::DefaultMainSlot, {0.0f})},
              {0, {}, "", q.SpectrumRun(2000, {0.0f, 0.5f})},
              {0, {}, "", q.PatchSet(hmvlv2::PreviewUri, LV2_ATOM__Bool, &on, sizeof on)}});
  q.Play(24000, {256});
  const double preview = testtone::Frequency(q.Left.data(), 12000, q.Left.size(), 48000.0);
  EXPECT_LT(std::fabs(Cents(preview, waves::SlotFrequency[2001])), 1.0) << preview << " Hz";
  q.Run(256, {{0, {}, "", q.PatchSet(hmvlv2::PreviewUri, LV2_ATOM__Bool, &off, sizeof off)}});
  q.Play(4800, {256});
  for (std::size_t i = q.Left.size() - 2400; i < q.Left.size(); ++i) ASSERT_EQ(q.Left[i], 0.0f) << "frame " << i;

  // With slot 2001 the main slot, A4 plays its own pitch; half the gain,
  // half the level.
  // (A note takes the main slot its first block began with.)
  const int32_t main = 2001;
  q.Run(256, {{0, {}, "", q.PatchSet(hmvlv2::MainSlotUri, LV2_ATOM__Int, &main, sizeof main)}});
  q.Play(2048, {256});
  q.Run(256, {{10, kA4On, ""}});
  q.Play(24000, {256});
  const std::size_t n = q.Left.size();
  EXPECT_LT(std::fabs(Cents(testtone::Frequency(q.Left.data(), n - 12000, n, 48000.0), 440.0)), 2.0);
  float before = 0;
  for (std::size_t i = n - 4800; i < n; ++i) before = std::max(before, std::fabs(q.Left[i]));
  const float half = waves::DefaultMasterGain / 2;
  q.Run(256, {{0, {}, "", q.PatchSet(hmvlv2::GainUri, LV2_ATOM__Float, &half, sizeof half)}});
  q.Play(24000, {256});
  float after = 0;
  for (std::size_t i = q.Left.size() - 4800; i < q.Left.size(); ++i) after = std::max(after, std::fabs(q.Left[i]));
  EXPECT_NEAR(after / before, 0.5f, 0.01f);
}

}  // namespace

namespace {

// run() never allocates, whatever it is given: notes, bends, pressure, the
// controllers' messages, an MPE layout, changed controls, a file to load, a
// request for the file parameter, calls of every length.
TEST_F(Lv2Host, RunNeverAllocates) {
  TInstance p(44100);
  p.Play(4096, {256});  // the first calls, as a host's are, before counting
  std::vector<TEvent> events = {
      {0, kA4On, ""},
      {100, {0x90, 60, 90}, ""},
      {300, {0xE0, 0x00, 0x50}, ""},
      {500, {0xA0, 60, 100}, ""},
      {700, {0xD0, 50}, ""},
      {900, {0xB0, 64, 127}, ""},
      {1100, kA4Off, ""},
      {1300, {0xB0, 101, 0, 0xB0, 100, 6, 0xB0, 6, 15}, ""},
      {1500, {0x91, 62, 100}, ""},
      {1700, {0xB0, 123, 0}, ""},
      {1900, {}, InstrumentFile("bell").string()},
      {2000, {}, "", {}, hmvlv2::TuningRootUri, 62},
      {2050, {}, "", {}, hmvlv2::RoundingStrengthUri, 40},
      {2080, {}, "", {}, hmvlv2::ScaleFileUri},
      {2100, {0xFF}, ""}};
  // And what the editor sends, after the file has been named.
  const std::vector<unsigned char> flute = FileBytes(InstrumentFile("flute"));
  const int32_t on = 1, off = 0, main = 1500;
  const float gain = 20.0f;
  events.push_back({10100, {}, "", p.PatchSet(hmvlv2::InstrumentUri, LV2_ATOM__Chunk, flute.data(),
                                             static_cast<uint32_t>(flute.size()))});
  events.push_back({10200, {}, "", p.SpectrumRun(1000, std::vector<float>(300, 0.25f))});
  events.push_back({10300, {}, "", p.PatchSet(hmvlv2::MainSlotUri, LV2_ATOM__Int, &main, sizeof main)});
  events.push_back({10400, {}, "", p.PatchSet(hmvlv2::GainUri, LV2_ATOM__Float, &gain, sizeof gain)});
  events.push_back({10500, {}, "", p.PatchSet(hmvlv2::PreviewUri, LV2_ATOM__Bool, &on, sizeof on)});
  events.push_back({19300, {}, "", p.PatchSet(hmvlv2::PreviewUri, LV2_ATOM__Bool, &off, sizeof off)});
  events.push_back({19700, {}, "", p.PatchGet()});
  gAllocations = 0;
  int64_t at = 0;
  const std::vector<uint32_t> lengths = {1, 64, 333, 1024, 8192, 5};
  for (int k = 0; at < 20000; ++k) {
    const uint32_t n = lengths[k % lengths.size()];
    std::vector<TEvent> mine;
    for (const TEvent& e : events)
      if (e.Frame >= at && e.Frame < at + n) {
        mine.push_back(e);
        mine.back().Frame -= at;
      }
    p.Controls[hmvlv2::PortVolume] = static_cast<float>(-(k % 7));
    p.Controls[hmvlv2::PortBendRange] = static_cast<float>(k % 3 + 1);
    p.Controls[hmvlv2::PortTuning] = 438.0f + static_cast<float>(k % 5);
    p.Controls[hmvlv2::PortAttack] = 21.333f * static_cast<float>(k % 4 + 1);
    p.DuringRun = &gCounting;
    p.Run(n, mine);
    p.DuringRun = nullptr;
    at += n;
  }
  EXPECT_EQ(gAllocations.load(), 0);
  // The file did load, through the worker, and then the editor's instrument.
  EXPECT_EQ(p.Notified.size(), 1u);
  EXPECT_EQ(p.SavedInstrument(), flute);
  // And the tuning changed, through the worker: the root was set.
  EXPECT_NE(std::find(p.Announced.begin(), p.Announced.end(), "tuningRoot 62"), p.Announced.end());
}

// The memory the process holds now (its resident set, as /proc tells it).
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A host that ends its last instance and makes another, again and again (a
// player adding the plugin to one track after another; lilv unloads the
// library in between), keeps the process's memory: the tables are built once
// for the process, not once for each load of the library. At 48 kHz and at
// 44.1 kHz, whose bank is the rate's own.
TEST_F(Lv2Host, InstancesMadeOneAfterAnotherBuildTheTablesOnce) {
  for (double rate : {48000.0, 44100.0}) {
    TInstance first(rate);
    ASSERT_NE(first.Instance, nullptr);
    first.Play(2048, {256}, {{0, kA4On, ""}});
  }
  const long before = ResidentKiB();
  for (int i = 0; i < 8; ++i)
    for (double rate : {48000.0, 44100.0}) {
      TInstance p(rate);
      ASSERT_NE(p.Instance, nullptr);
      p.Play(2048, {256}, {{0, kA4On, ""}});
    }
  const long grown = ResidentKiB() - before;
  // Sixteen loads that each built the 64 MiB of sine tables again would hold
  // a gigabyte more.
  EXPECT_LT(grown, 64 * 1024) << "the process grew by " << grown / 1024 << " MiB over 16 instances";
}

}  // namespace

namespace {

instrument::TInstrumentFile Parsed(const std::vector<unsigned char>& Bytes) {
  instrument::TInstrumentFile f;
  EXPECT_TRUE(instrument::ParseInstrumentFile(Bytes.data(), Bytes.size(), f));
  return f;
}

// A MIDI program change plays that entry of the list the program's browser
// shows (the bundled instruments, then the player's own with its
// sub-folders), on any channel, and a held note takes it at once; a number
// beyond the list and a damaged file each change nothing, with one line in
// the host's log. run() and the worker's answers allocate nothing meanwhile.
TEST_F(Lv2Host, AProgramChangePlaysThatEntryOfTheListAndABadOneChangesNothing) {
  lv2host::TPlayerHome home;
  std::vector<unsigned char> mine = FileBytes(InstrumentFile("flute"));
  instrument::TInstrumentFile own;
  ASSERT_TRUE(instrument::ParseInstrumentFile(mine.data(), mine.size(), own));
  own.Spectrum[own.MainSlot + 700] = 0.5f;
  mine = instrument::InstrumentFileBytes(own);
  home.Write(home.Own() / "leads" / "Mine.hmv", mine);
  home.Write(home.Own() / "broken.hmv", {'.', 'h', 'm', 'v', 1, 0, 0, 0, 's', 'h', 'o', 'r', 't'});
  std::vector<std::filesystem::path> list = lv2host::ByName(HARMOVEN_INSTRUMENT_DIR, false);
  const std::size_t bundled = list.size();
  ASSERT_GE(bundled, 9u);
  for (const auto& p : lv2host::ByName(home.Own(), true)) list.push_back(p);
  ASSERT_EQ(list.size(), bundled + 2);
  ASSERT_EQ(list[bundled].stem(), "broken");
  auto index = [&](const std::string& Stem) {
    return static_cast<int>(std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.stem() == Stem; }) -
                            list.begin());
  };
  const int clarinet = index("clarinet");
  ASSERT_LT(clarinet, static_cast<int>(bundled));

  TInstance p(48000);
  p.Play(4096, {256});
  p.Run(256, {{0, kA4On, ""}});
  p.Play(9600, {256});
  const int slot = waves::NearestSlot(440.0f);
  const struct {
    int Program;
    uint8_t Channel;
    int Plays;  // the entry, or -1: what played before plays on
  } cases[] = {
      {clarinet, 0, clarinet},
      {0, 9, 0},
      {index("Mine"), 15, index("Mine")},
      {static_cast<int>(bundled) - 1, 3, static_cast<int>(bundled) - 1},
      {index("broken"), 0, -1},
      {static_cast<int>(list.size()), 0, -1},
      {127, 5, -1},
      {clarinet, 1, clarinet},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("program " + std::to_string(c.Program + 1));
    const std::vector<unsigned char> before = p.SavedInstrument();
    const std::size_t logged = p.Logged.size(), notified = p.Notified.size();
    gAllocations = 0;
    p.DuringRun = &gCounting;
    p.Run(333, {{100, {static_cast<uint8_t>(0xC0 | c.Channel), static_cast<uint8_t>(c.Program)}, ""}});
    for (int k = 0; k < 40; ++k) p.Run(256);
    p.DuringRun = nullptr;
    EXPECT_EQ(gAllocations.load(), 0);
    if (c.Plays < 0) {
      EXPECT_EQ(p.SavedInstrument(), before);
      EXPECT_EQ(p.Notified.size(), notified);
      ASSERT_EQ(p.Logged.size(), logged + 1);
      EXPECT_NE(p.Logged.back().find("MIDI program " + std::to_string(c.Program + 1)), std::string::npos)
          << p.Logged.back();
      continue;
    }
    const std::vector<unsigned char> file = FileBytes(list[static_cast<std::size_t>(c.Plays)]);
    EXPECT_EQ(p.SavedInstrument(), file);
    EXPECT_EQ(p.Logged.size(), logged);
    ASSERT_EQ(p.Notified.size(), notified + 1) << "the notify port did not name the file";
    EXPECT_EQ(std::filesystem::canonical(p.Notified.back()), list[static_cast<std::size_t>(c.Plays)]);
    if (c.Plays == clarinet) {
      // The held A4 sounds the clarinet now: its third partial against its
      // first as the file has them.
      const instrument::TInstrumentFile f = Parsed(file);
      const lv2host::TPartial third = lv2host::PartialOf(f, 3, slot);
      ASSERT_GT(third.Ratio, 0.1);
      const double heard = lv2host::HeardRatio(p.Left, 4800, 48000.0, slot, third);
      EXPECT_NEAR(20 * std::log10(heard / third.Ratio), 0.0, 0.5)
          << "the held note's third partial is " << heard << " of its first, the file's " << third.Ratio;
      std::printf("program %d (clarinet): the held A4's third partial %.4f of its first, the file's %.4f\n",
                  c.Program + 1, heard, third.Ratio);
    }
  }
}

// While the output clips, the notify port tells the lowest instrument gain
// (the editor's volume bar) at which it would have stayed within full scale,
// at most every 50 ms and in every call length, without allocating; while
// it does not, nothing. The oracle is the note's own peak with the volume
// control turned down by 20 dB: the sound scales with the gain and the
// volume, so that peak says the gain at which the loud note just reaches
// full scale.
TEST_F(Lv2Host, ClippingIsToldInTheInstrumentsGainAtMostEvery50Ms) {
  struct TCase {
    double Rate;
    float Db;        // the volume control while loud
    float Gain;      // the instrument's gain, as the editor sets it
    bool Clips;
    std::vector<uint32_t> Calls;
  };
  const TCase cases[] = {{48000, 0.0f, waves::DefaultMasterGain, true, {256}},
                         {48000, 6.0f, waves::DefaultMasterGain, true, {1, 64, 333, 1024, 5}},
                         {48000, 3.0f, 40.0f, true, {128}},
                         {96000, 0.0f, waves::DefaultMasterGain, true, {512, 37}},
                         {48000, -12.0f, waves::DefaultMasterGain, false, {256}}};
  // A sine eight times as loud as the plain one's: a spectrum no chart draws,
  // as a file may hold it.
  instrument::TInstrumentFile loud;
  {
    TInstance plain(48000);
    ASSERT_TRUE(instrument::ParseInstrumentFile(plain.SavedInstrument().data(), plain.SavedInstrument().size(), loud));
  }
  loud.Spectrum[loud.MainSlot] = 8.0f;
  const std::vector<unsigned char> bytes = instrument::InstrumentFileBytes(loud);
  const float fullScale = 32767.0f / 32768.0f;
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Db << " dB, gain " << c.Gain);
    TInstance p(c.Rate);
    ASSERT_EQ(p.RestoreInstrument(bytes), LV2_STATE_SUCCESS);
    p.Run(256, {{0, {}, "", p.PatchSet(hmvlv2::GainUri, LV2_ATOM__Float, &c.Gain, sizeof c.Gain)}});
    auto notices = [&](std::vector<std::pair<std::size_t, float>>& Into) {
      for (const auto& m : p.NotifiedPatches())
        if (m.Property == p.Urids.Id(hmvlv2::ClipGainUri)) {
          EXPECT_EQ(m.Kind, p.Urids.Id(LV2_PATCH__Set));
          EXPECT_EQ(m.Type, p.Urids.Id(LV2_ATOM__Float));
          float v = 0;
          if (m.Value.size() == sizeof v) std::memcpy(&v, m.Value.data(), sizeof v);
          Into.emplace_back(p.Left.size(), v);
        }
    };
    // Quiet: 20 dB down, the note's peak once it has settled.
    const auto rate = static_cast<int64_t>(c.Rate);
    p.Controls[hmvlv2::PortVolume] = -20.0f;
    std::vector<std::pair<std::size_t, float>> quiet, told;
    p.Run(256, {{0, {0x90, 69, 127}, ""}});
    for (int64_t done = 0; done < rate / 2; done += 256) {
      p.Run(256);
      notices(quiet);
    }
    float peak = 0;
    for (std::size_t i = p.Left.size() - rate / 5; i < p.Left.size(); ++i) peak = std::max(peak, std::fabs(p.Left[i]));
    EXPECT_TRUE(quiet.empty()) << "clipping told of a note at " << peak << " of full scale";
    // Where the loud note reaches full scale, in the instrument's gain.
    const double volume = std::pow(10.0, c.Db / 20.0), reference = std::pow(10.0, -20.0 / 20.0);
    const double want = c.Gain * reference * fullScale / (peak * volume);
    ASSERT_EQ(want < c.Gain, c.Clips) << "the case is not what it says: full scale at gain " << want;

    // Loud, settled for a quarter of a second, then a second of calls.
    p.Controls[hmvlv2::PortVolume] = c.Db;
    p.Play(rate / 4, c.Calls);
    p.NotifyAtoms.clear();
    gAllocations = 0;
    std::size_t longest = 0;
    for (std::size_t k = 0; p.Left.size() < static_cast<std::size_t>(rate / 4 + rate / 2 + rate + 512); ++k) {
      const uint32_t n = c.Calls[k % c.Calls.size()];
      longest = std::max<std::size_t>(longest, n);
      p.DuringRun = &gCounting;
      p.Run(n);
      p.DuringRun = nullptr;
      notices(told);
    }
    EXPECT_EQ(gAllocations.load(), 0);
    if (!c.Clips) {
      EXPECT_TRUE(told.empty()) << told.size() << " notices of a note below full scale";
      continue;
    }
    ASSERT_GE(told.size(), 2u);
    for (std::size_t k = 0; k < told.size(); ++k) {
      EXPECT_NEAR(told[k].second / want, 1.0, 0.005) << "notice " << k << " says " << told[k].second;
      if (k > 0) {
        const std::size_t gap = told[k].first - told[k - 1].first;
        EXPECT_GE(gap, static_cast<std::size_t>(rate / 20)) << "notice " << k << " came early";
        EXPECT_LE(gap, static_cast<std::size_t>(rate / 20) + longest) << "notice " << k << " came late";
      }
    }
    std::printf("%.0f Hz, %+.0f dB, gain %.3f: full scale at gain %.4f by the quiet note's peak, told %.4f, %zu "
                "times a second\n",
                c.Rate, c.Db, c.Gain, want, told.front().second, told.size());
  }
}

}  // namespace
