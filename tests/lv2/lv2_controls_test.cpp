// Every control the bundle's Turtle declares, read through lilv as a host
// reads it, set to its minimum, its maximum, its default and values between,
// each with its effect measured in the sound: the level of a held note in dB,
// the time a note takes to sound fully and to fade, the pitch of a bent
// note, which channels bend as MPE members, the pitch of A4. At two rates.
#include <lilv/lilv.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "lv2_host.h"
#include "support/tone.h"

namespace {

using lv2host::TEvent;
using lv2host::TInstance;

// A control input port as the Turtle declares it.
struct TControl {
  unsigned Index;
  std::string Symbol;
  float Min, Max, Default;
  bool Integer;
};

std::vector<TControl> DeclaredControls() {
  const LilvPlugin* plugin = lv2host::Plugin();
  LilvWorld* world = lv2host::World();
  LilvNode* input = lilv_new_uri(world, LV2_CORE__InputPort);
  LilvNode* control = lilv_new_uri(world, LV2_CORE__ControlPort);
  LilvNode* integer = lilv_new_uri(world, LV2_CORE__integer);
  std::vector<TControl> controls;
  const uint32_t ports = lilv_plugin_get_num_ports(plugin);
  std::vector<float> min(ports), max(ports), def(ports);
  lilv_plugin_get_port_ranges_float(plugin, min.data(), max.data(), def.data());
  for (uint32_t i = 0; i < ports; ++i) {
    const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
    if (!lilv_port_is_a(plugin, port, input) || !lilv_port_is_a(plugin, port, control)) continue;
    controls.push_back({i, lilv_node_as_string(lilv_port_get_symbol(plugin, port)), min[i], max[i], def[i],
                        lilv_port_has_property(plugin, port, integer)});
  }
  lilv_node_free(input);
  lilv_node_free(control);
  lilv_node_free(integer);
  return controls;
}

// The minimum, the maximum, the default and three values between (whole
// numbers for an integer port), each once.
std::vector<float> ValuesOver(const TControl& C) {
  std::vector<float> values = {C.Min, C.Max, C.Default};
  for (double f : {0.1, 0.37, 0.9}) {
    const double v = C.Min + f * (static_cast<double>(C.Max) - C.Min);
    values.push_back(static_cast<float>(C.Integer ? std::round(v) : v));
  }
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// An instance with every control at the Turtle's default, and one set to Value.
struct TPlayer {
  TPlayer(double Rate, const std::vector<TControl>& Controls, unsigned Port, float Value) : P(Rate), Rate(Rate) {
    for (const TControl& c : Controls) P.Controls[c.Index] = c.Default;
    P.Controls[Port] = Value;
  }
  // Seconds of sound in calls of 256 frames, with MIDI events at frames from
  // the first frame of this part.
  void Play(double Seconds, std::vector<TEvent> Events = {}) { PlayFrames(Frames(Seconds), std::move(Events)); }
  void PlayFrames(int64_t N, std::vector<TEvent> Events = {}) { P.Play(N, {256}, std::move(Events)); }
  int64_t Frames(double Seconds) const { return static_cast<int64_t>(std::lround(Seconds * Rate)); }
  int64_t Now() const { return static_cast<int64_t>(P.Left.size()); }
  // The pitch of the last Seconds played.
  double PitchHz(double Seconds) const {
    return testtone::Frequency(P.Left.data(), P.Left.size() - static_cast<std::size_t>(Frames(Seconds)), P.Left.size(),
                               Rate);
  }
  double RmsDb(int64_t From, int64_t To) const {
    double sum = 0.0;
    for (int64_t i = From; i < To; ++i) sum += static_cast<double>(P.Left[i]) * P.Left[i];
    return 10.0 * std::log10(sum / static_cast<double>(To - From));
  }
  // The loudest sample within a period of A6 around each frame.
  float PeakAround(int64_t At) const {
    const int64_t half = static_cast<int64_t>(Rate / 1760.0 / 2.0) + 1;
    float peak = 0.0f;
    for (int64_t i = std::max<int64_t>(0, At - half); i < std::min<int64_t>(Now(), At + half); ++i)
      peak = std::max(peak, std::fabs(P.Left[i]));
    return peak;
  }
  TInstance P;
  double Rate;
};

std::vector<uint8_t> On(int Channel, int Key, int Velocity = 100) {
  return {static_cast<uint8_t>(0x90 | Channel), static_cast<uint8_t>(Key), static_cast<uint8_t>(Velocity)};
}
std::vector<uint8_t> Off(int Channel, int Key) {
  return {static_cast<uint8_t>(0x80 | Channel), static_cast<uint8_t>(Key), 0};
}
std::vector<uint8_t> Bend(int Channel, int Value) {
  return {static_cast<uint8_t>(0xE0 | Channel), static_cast<uint8_t>(Value & 0x7F), static_cast<uint8_t>(Value >> 7)};
}

double Cents(double Got, double Want) { return 1200.0 * std::log2(Got / Want); }

// A4 at 440 Hz, the key numbers a semitone apart.
double KeyHz(double Key, double A4 = 440.0) { return A4 * std::pow(2.0, (Key - 69.0) / 12.0); }

// Within 2 cents: the nearest slot of the bank lies within 1.3 cents of any
// pitch, at every rate.
void ExpectPitch(double Got, double Want, const std::string& What) {
  EXPECT_LT(std::fabs(Cents(Got, Want)), 2.0) << What << ": " << Got << " Hz, not " << Want << " Hz";
}

// The time the program's attack and release are counted in: whole 21.3 ms
// steps, at least one.
double StepsMs(float Ms) { return std::max(1.0, std::round(Ms / (1024.0 / 48.0))) * (1024.0 / 48.0); }

// How near a time comes to that: a millisecond of measuring at 48 kHz, half
// a block more at another rate, whose blocks are not 21.3 ms.
double StepTolerance(double Rate) { return 1.0 + (Rate == 48000.0 ? 0.0 : 512000.0 / Rate); }

// Each declared control and what it must do to the sound. Default: the
// others' values as the Turtle gives them.
using TMeasure = std::function<void(double Rate, const std::vector<TControl>& All, const TControl& C, float Value)>;

const std::map<std::string, TMeasure>& Effects() {
  static const std::map<std::string, TMeasure> effects = {
      // dB over the level at the default, for a held note.
      {"volume",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         TPlayer at(Rate, All, C.Index, Value), reference(Rate, All, C.Index, C.Default);
         for (TPlayer* p : {&at, &reference}) p->Play(0.5, {{0, On(0, 69, 127), ""}});
         const int64_t from = at.Frames(0.25), to = at.Now();
         const double db = at.RmsDb(from, to);
         // The 16-bit output's steps blur a quiet level: half a step of its RMS.
         const double steps = std::pow(10.0, db / 20.0) * 32768.0;
         EXPECT_NEAR(db - reference.RmsDb(from, to), Value - C.Default, 0.05 + 20.0 * std::log10(1.0 + 0.5 / steps))
             << Value << " dB";
         float peak = 0.0f;
         for (float x : at.P.Left) peak = std::max(peak, std::fabs(x));
         EXPECT_LT(peak, 0.99f) << "clipped: the level is not the control's";
       }},
      // A note sounds fully after the attack time (the level rises straight,
      // so it is half way at half the time), in whole steps of 21.3 ms; at
      // 44.1 kHz the steps are the rate's blocks, 23.2 ms, the nearest count
      // of them, counted from the note's own first frame.
      {"attack",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         TPlayer p(Rate, All, C.Index, Value);
         p.PlayFrames(4096);
         const int64_t start = p.Now();
         p.Play(0.3 + Value / 1000.0, {{0, On(0, 93), ""}});
         const float full = p.PeakAround(p.Now() - p.Frames(0.05));
         int64_t half = start;
         while (half < p.Now() && p.PeakAround(half) < 0.5f * full) ++half;
         const double ms = 2000.0 * static_cast<double>(half - start) / Rate;
         EXPECT_NEAR(ms, StepsMs(Value), StepTolerance(Rate)) << "set " << Value << " ms";
       }},
      // A note let go is silent once the release time has passed, and not
      // before: a long fade reaches the 16-bit output's last step a little
      // early, at most a fiftieth of it. Let go on a block of the engine.
      {"release",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         TPlayer p(Rate, All, C.Index, Value);
         p.PlayFrames(16 * 1024, {{0, On(0, 93, 127), ""}});
         const int64_t off = p.Now();
         p.Play(0.2 + Value / 1000.0, {{0, Off(0, 93), ""}});
         int64_t last = off;
         for (int64_t i = off; i < p.Now(); ++i)
           if (p.P.Left[i] != 0.0f) last = i;
         ASSERT_LT(last, p.Now() - p.Frames(0.1)) << "still sounding 0.1 s before the end";
         const double ms = 1000.0 * static_cast<double>(last + 1 - off) / Rate, want = StepsMs(Value);
         EXPECT_LE(ms, want + StepTolerance(Rate)) << "set " << Value << " ms";
         EXPECT_GE(ms, 0.98 * want - StepTolerance(Rate)) << "set " << Value << " ms";
       }},
      // A bend all the way down lowers a note by the range, half way down by
      // half of it, on any channel outside an MPE zone.
      {"bend_range",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         for (const auto& [bend, share] : {std::pair{0, 1.0}, std::pair{4096, 0.5}}) {
           for (int channel : {0, 9}) {
             TPlayer p(Rate, All, C.Index, Value);
             p.Play(0.6, {{0, On(channel, 81), ""}, {512, Bend(channel, bend), ""}});
             ExpectPitch(p.PitchHz(0.4), KeyHz(81 - share * Value),
                         "range " + std::to_string(Value) + ", bend " + std::to_string(bend) + ", channel " +
                             std::to_string(channel + 1));
           }
         }
       }},
      // With N member channels, channels 2 to N + 1 bend 48 semitones each
      // (and also by the manager channel's bend, at the bend range), the
      // channel after them bends the bend range; at 0 no channel is a member.
      {"mpe_channels",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         const int members = static_cast<int>(Value);
         float range = 0.0f;
         for (const TControl& c : All)
           if (c.Symbol == "bend_range") range = c.Default;
         struct TCheck {
           int Channel;  // 0-based
           int ManagerBend;
           double Semitones;
         };
         std::vector<TCheck> checks;
         if (members > 0) {
           checks.push_back({members, 8192, -48.0});
           checks.push_back({1, 4096, -48.0 - range / 2.0});
         }
         if (members < 15) checks.push_back({members + 1, 8192, -range});
         for (const TCheck& k : checks) {
           TPlayer p(Rate, All, C.Index, Value);
           p.Play(0.6, {{0, Bend(0, k.ManagerBend), ""},
                        {0, Bend(k.Channel, 0), ""},
                        {64, On(k.Channel, 81), ""}});
           ExpectPitch(p.PitchHz(0.4), KeyHz(81 + k.Semitones),
                       std::to_string(members) + " members, channel " + std::to_string(k.Channel + 1));
         }
       }},
      // Rendering ahead (a toggle: any value above zero) reports a block of
      // latency and puts a note off by as much; off, the note sounds on its
      // frame (to a group of four) and there is no latency. The pitch stays.
      {"render_ahead",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         const int64_t latency = Value > 0.0f ? 1024 : 0;
         TPlayer p(Rate, All, C.Index, Value);
         p.Play(0.6, {{1001, On(0, 69), ""}});
         EXPECT_EQ(p.P.Controls[hmvlv2::PortLatency], static_cast<float>(latency)) << "the latency reported";
         const auto first = std::find_if(p.P.Left.begin(), p.P.Left.end(), [](float x) { return x != 0.0f; });
         ASSERT_NE(first, p.P.Left.end()) << "the note never sounded";
         const int64_t onset = first - p.P.Left.begin();
         EXPECT_GE(onset, 1000 + latency);
         EXPECT_LT(onset, 1004 + latency);
         ExpectPitch(p.PitchHz(0.3), KeyHz(69), "render ahead " + std::to_string(Value));
       }},
      // The pitch of A4, and every key from it.
      {"tuning",
       [](double Rate, const std::vector<TControl>& All, const TControl& C, float Value) {
         for (int key : {69, 57, 88}) {
           TPlayer p(Rate, All, C.Index, Value);
           p.Play(0.6, {{0, On(0, key), ""}});
           ExpectPitch(p.PitchHz(0.4), KeyHz(key, Value), "A4 at " + std::to_string(Value) + " Hz, key " + std::to_string(key));
         }
       }},
  };
  return effects;
}

struct Lv2Controls : ::testing::Test {
  static void SetUpTestSuite() {
    ASSERT_NE(lv2host::Plugin(), nullptr) << "the bundle is not in " HARMOVEN_LV2_DIR;
    waves::InitBank(waves::SlotCount);
  }
};

TEST_F(Lv2Controls, EveryDeclaredControlHasItsEffectOverItsWholeRange) {
  const std::vector<TControl> controls = DeclaredControls();
  ASSERT_FALSE(controls.empty()) << "lilv finds no control ports";
  for (const TControl& c : controls) {
    SCOPED_TRACE(c.Symbol);
    ASSERT_LT(c.Min, c.Max);
    ASSERT_GE(c.Default, c.Min);
    ASSERT_LE(c.Default, c.Max);
    const auto effect = Effects().find(c.Symbol);
    if (effect == Effects().end()) {
      ADD_FAILURE() << "the control " << c.Symbol << " has no measured effect here";
      continue;
    }
    for (double rate : {48000.0, 44100.0})
      for (float value : ValuesOver(c)) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << c.Symbol << " = " << value);
        effect->second(rate, controls, c, value);
      }
  }
}

}  // namespace
