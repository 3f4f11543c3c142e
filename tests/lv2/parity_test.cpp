// The same song sounds the same through the plugin, at any call length and
// whatever frame the plugin was activated on, as `harmoven-cli render` of its
// MIDI file: each note's attack and release, measured from the output alone
// (from the energy it lacks while it rises and the energy of its fade, over
// the held note's power, and where the sound ends), within a millisecond of
// the CLI's, for every bundled
// instrument; two runs activated on other frames give the same samples once
// lined up. And the CLI's own notes take the same time wherever they fall.
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lv2_host.h"
#include "support/bounded_wait.h"
#include "support/strict_wav.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using lv2host::TEvent;
using lv2host::TInstance;

constexpr double kRate = 48000.0;
constexpr double kBlockMs = 1024.0 / 48.0;

std::string Quote(const std::string& S) { return "'" + S + "'"; }

// A folder of the case's own inside the process's own.
class TDir {
 public:
  explicit TDir(const std::string& Name) : FPath(testtemp::OwnFolder() / Name) { fs::create_directories(FPath); }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  fs::path FPath;
};

// A note of the song, in frames from the song's start.
struct TNote {
  int Key;
  int64_t On, Off;
};

// The song for an instrument of Attack and Release blocks: three notes one
// after the other, each held 0.3 s past its attack and let
// go long enough for its release to end before the next; they begin and end
// at frames that fall at other places in any grid of 1024 (or 4) frames.
std::vector<TNote> Song(int Attack, int Release) {
  const int64_t attack = static_cast<int64_t>(Attack) * 1024, release = static_cast<int64_t>(Release) * 1024;
  const int keys[] = {69, 62, 74};
  const int64_t skew[] = {4801, 10007, 2333};
  std::vector<TNote> notes;
  int64_t at = 4800 + 77;
  for (int k = 0; k < 3; ++k) {
    const int64_t on = at + skew[k] % 1024;
    const int64_t off = on + attack + 14400 + 313 * k;
    notes.push_back({keys[k], on, off});
    at = off + release + 7200;
  }
  return notes;
}

int64_t SongFrames(const std::vector<TNote>& Notes, int Release) {
  return Notes.back().Off + static_cast<int64_t>(Release) * 1024 + 4800;
}

// A Standard MIDI File of the song: format 0, 24000 ticks a quarter at the
// default 120 bpm, so a tick is a frame.
std::string MidiFile(const std::vector<TNote>& Notes, int64_t Frames) {
  struct TAt {
    int64_t Frame;
    uint8_t Status, Key, Velocity;
  };
  std::vector<TAt> events;
  for (const TNote& n : Notes) {
    events.push_back({n.On, 0x90, static_cast<uint8_t>(n.Key), 100});
    events.push_back({n.Off, 0x80, static_cast<uint8_t>(n.Key), 0});
  }
  std::sort(events.begin(), events.end(), [](const TAt& a, const TAt& b) { return a.Frame < b.Frame; });
  std::string track;
  auto delta = [&](int64_t D) {
    uint8_t bytes[5];
    int n = 0;
    do {
      bytes[n++] = static_cast<uint8_t>(D & 0x7F);
      D >>= 7;
    } while (D > 0);
    for (int i = n - 1; i >= 0; --i) track += static_cast<char>(bytes[i] | (i > 0 ? 0x80 : 0));
  };
  int64_t last = 0;
  for (const TAt& e : events) {
    delta(e.Frame - last);
    last = e.Frame;
    track += static_cast<char>(e.Status);
    track += static_cast<char>(e.Key);
    track += static_cast<char>(e.Velocity);
  }
  // The track ends where the song does, after the last release.
  delta(Frames - last);
  track += std::string("\xFF\x2F\x00", 3);
  std::string file = std::string("MThd\0\0\0\6\0\0\0\1", 12);
  file += static_cast<char>(24000 >> 8);
  file += static_cast<char>(24000 & 0xFF);
  file += "MTrk";
  for (int i = 3; i >= 0; --i) file += static_cast<char>(track.size() >> (8 * i));
  return file + track;
}

// What a note's sound says of its envelope, in milliseconds: where it
// begins from the note on; its attack, the time a straight rise from
// silence to the held level would take to fall as far short of the held
// note's energy (one and a half times the energy it lacks, over the held
// power); its release, the energy after the note off over the held power;
// and where the sound ends, from the note off. Energies sum over many
// periods of every partial, so they do not depend on where the oscillators
// stand, as a level taken over a few milliseconds does.
struct TTimes {
  double Onset = 0, Attack = 0, Release = 0, ReleaseEnd = 0, Power = 0;
};

std::vector<TTimes> Measure(const std::vector<double>& X, const std::vector<TNote>& Notes, int Attack) {
  std::vector<double> sum(X.size() + 1, 0.0);
  for (std::size_t i = 0; i < X.size(); ++i) sum[i + 1] = sum[i] + X[i] * X[i];
  const int64_t size = static_cast<int64_t>(X.size());
  auto energy = [&](int64_t From, int64_t To) {
    return sum[std::clamp<int64_t>(To, 0, size)] - sum[std::clamp<int64_t>(From, 0, size)];
  };
  std::vector<TTimes> out;
  for (std::size_t k = 0; k < Notes.size(); ++k) {
    const TNote& n = Notes[k];
    // Up to the next note, which may begin up to three frames early (the
    // engine's group of four).
    const int64_t until = k + 1 < Notes.size() ? Notes[k + 1].On - 4 : size;
    const int64_t held = n.On + static_cast<int64_t>(Attack) * 1024 + 2400, heldEnd = n.Off - 2400;
    TTimes t;
    t.Power = energy(held, heldEnd) / static_cast<double>(heldEnd - held);
    int64_t first = n.On - 8, last = n.Off;
    while (first < n.Off && X[static_cast<std::size_t>(first)] == 0.0) ++first;
    for (int64_t i = n.Off; i < until && i < size; ++i)
      if (X[static_cast<std::size_t>(i)] != 0.0) last = i;
    t.Onset = static_cast<double>(first - n.On) / 48.0;
    // Each sum ends (or the fade's begins) at every frame of 50 ms of the
    // hold in turn, and the answers are averaged: a sum cut off in the
    // middle of a partial's period would count part of a beat between
    // partials.
    constexpr int64_t kCuts = 2400;
    double lacks = 0.0, fades = 0.0;
    for (int64_t c = 0; c < kCuts; ++c) {
      lacks += t.Power * static_cast<double>(held + c - n.On) - energy(n.On - 8, held + c);
      fades += energy(n.Off - c, until) - t.Power * static_cast<double>(c);
    }
    t.Attack = 1.5 * lacks / kCuts / t.Power / 48.0;
    t.Release = fades / kCuts / t.Power / 48.0;
    t.ReleaseEnd = static_cast<double>(last + 1 - n.Off) / 48.0;
    out.push_back(t);
  }
  return out;
}

// The attack and release blocks an instrument file sets, read from its
// recipe beside it in the sources.
struct TInstrumentTimes {
  int Attack = 1, Release = 1;
};
TInstrumentTimes RecipeTimes(const std::string& Name) {
  std::ifstream in(std::string(HARMOVEN_SOURCE_DIR) + "/data/instruments/" + Name + ".recipe");
  TInstrumentTimes t;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("attack ", 0) == 0) t.Attack = std::stoi(line.substr(7));
    if (line.rfind("release ", 0) == 0) t.Release = std::stoi(line.substr(8));
  }
  return t;
}

// harmoven-cli render of the song with the instrument, as samples in -1..1.
std::vector<double> CliRender(const TDir& Dir, const std::string& Instrument, const std::vector<TNote>& Notes,
                              int64_t Frames, const std::string& Tag) {
  const std::string midi = Dir.File(Tag + ".mid"), wav = Dir.File(Tag + ".wav"), log = Dir.File(Tag + ".log");
  std::ofstream(midi, std::ios::binary) << MidiFile(Notes, Frames);
  const std::string cmd = std::string(HARMOVEN_CLI) + " render " + Quote(Instrument) + " " + Quote(midi) + " " +
                          Quote(wav) + " > " + Quote(log) + " 2>&1";
  const int status = testwait::System(cmd, 120.0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "harmoven-cli render failed: " << cmd;
  const strictwav::TWav w = strictwav::ReadWav(wav);
  EXPECT_TRUE(w.Read) << wav;
  std::vector<double> x;
  for (int16_t s : w.Samples) x.push_back(s / 32768.0);
  return x;
}

std::string InstrumentPath(const std::string& Name) {
  return (fs::path(HARMOVEN_INSTRUMENT_DIR) / (Name + ".hmv")).string();
}

// One run of the plugin: activated Offset frames before the song (silence
// played in the same calls first), the song in calls of these lengths.
struct TRun {
  const char* Calls;
  std::vector<uint32_t> Lengths;
  int64_t Offset;
};

const std::vector<uint32_t> kChanging = {1, 3, 8192, 64, 333, 2, 4096, 1023, 17, 5000};

// Every call length and every offset at least once: on the grid, off it by
// a few frames, 102144 (99 blocks and 768 frames) as a host once started,
// and odd counts; and pairs in the same calls whose offsets differ by a
// multiple of four frames (of 1024: the same place in the engine's blocks).
const TRun kRuns[] = {
    {"1", {1}, 333},           {"64", {64}, 0},          {"256", {256}, 102144},
    {"1000", {1000}, 5001},    {"8192", {8192}, 102144}, {"changing", kChanging, 333},
    {"64", {64}, 102144},      {"64", {64}, 1027},       {"changing", kChanging, 0},
    {"1", {1}, 1},             {"256", {256}, 768},      {"changing", kChanging, 102144},
    {"8192", {8192}, 4},
};

std::vector<double> PluginRender(const std::string& Name, const TRun& R, const std::vector<TNote>& Notes,
                                 int64_t Frames) {
  TInstance p(kRate);
  EXPECT_NE(p.Instance, nullptr);
  if (!p.Instance) return {};
  lv2host::LoadPreset(p, Name);
  if (R.Offset > 0) p.Play(R.Offset, R.Lengths);
  const std::size_t start = p.Left.size();
  std::vector<TEvent> events;
  for (const TNote& n : Notes) {
    events.push_back({n.On, {0x90, static_cast<uint8_t>(n.Key), 100}, ""});
    events.push_back({n.Off, {0x80, static_cast<uint8_t>(n.Key), 0}, ""});
  }
  p.Play(Frames, R.Lengths, events);
  EXPECT_EQ(p.Left, p.Right);
  return std::vector<double>(p.Left.begin() + static_cast<long>(start), p.Left.end());
}

class Parity : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(lv2host::Plugin(), nullptr) << "the bundle is not in " HARMOVEN_LV2_DIR;
  }
};

TEST_P(Parity, EachNotesAttackAndReleaseAreTheCLIsAtAnyCallLengthAndOffset) {
  const std::string name = GetParam();
  const TInstrumentTimes times = RecipeTimes(name);
  const std::vector<TNote> notes = Song(times.Attack, times.Release);
  const int64_t frames = SongFrames(notes, times.Release);
  const TDir dir("parity-" + name);
  const std::vector<double> cli = CliRender(dir, InstrumentPath(name), notes, frames, "cli");
  ASSERT_GE(static_cast<int64_t>(cli.size()), notes.back().Off) << "the CLI's render is short";
  const std::vector<TTimes> want = Measure(cli, notes, times.Attack);
  for (std::size_t k = 0; k < want.size(); ++k) {
    std::printf("%s note %zu (on at %lld): the CLI's begins %+.3f ms, attack %.3f ms, release %.3f ms, silent after "
                "%.3f ms\n",
                name.c_str(), k, static_cast<long long>(notes[k].On), want[k].Onset, want[k].Attack, want[k].Release,
                want[k].ReleaseEnd);
    ASSERT_GT(want[k].Power, 1e-6) << "the CLI's note " << k << " does not sound";
    EXPECT_GT(want[k].Onset, -0.07) << "the CLI's note " << k << " begins before its frame's group of four";
    EXPECT_LE(want[k].ReleaseEnd, times.Release * kBlockMs + 0.1) << "the CLI's note " << k << " sounds on";
  }
  std::vector<std::vector<double>> runs;
  double worst = 0.0;
  for (const TRun& r : kRuns) {
    SCOPED_TRACE(testing::Message() << name << ", calls of " << r.Calls << ", activated " << r.Offset
                                    << " frames before the song");
    runs.push_back(PluginRender(name, r, notes, frames));
    const std::vector<double>& got = runs.back();
    ASSERT_EQ(static_cast<int64_t>(got.size()), frames);
    const std::vector<TTimes> have = Measure(got, notes, times.Attack);
    for (std::size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "note " << k);
      EXPECT_NEAR(have[k].Power / want[k].Power, 1.0, 0.01) << "not the same note";
      EXPECT_NEAR(have[k].Onset, want[k].Onset, 0.1) << "not on the same frame (to a group of four)";
      EXPECT_NEAR(have[k].Attack, want[k].Attack, 1.0);
      EXPECT_NEAR(have[k].Release, want[k].Release, 1.0);
      EXPECT_NEAR(have[k].ReleaseEnd, want[k].ReleaseEnd, 1.0);
      worst = std::max({worst, std::fabs(have[k].Attack - want[k].Attack), std::fabs(have[k].Release - want[k].Release),
                        std::fabs(have[k].ReleaseEnd - want[k].ReleaseEnd)});
    }
  }
  std::printf("%s: every note's attack and release within %.3f ms of the CLI's\n", name.c_str(), worst);
  // Two runs in the same calls, activated on other frames of the grid of
  // four the engine places events on: the same samples, but for a step of
  // the 16-bit output where a ramp's pieces are summed in other places; on
  // the same frame of the engine's blocks, the very same samples.
  for (std::size_t a = 0; a < std::size(kRuns); ++a)
    for (std::size_t b = a + 1; b < std::size(kRuns); ++b) {
      const int64_t apart = kRuns[a].Offset - kRuns[b].Offset;
      if (std::string(kRuns[a].Calls) != kRuns[b].Calls || apart % 4 != 0) continue;
      SCOPED_TRACE(testing::Message() << "calls of " << kRuns[a].Calls << ", activated " << kRuns[a].Offset << " and "
                                      << kRuns[b].Offset << " frames before");
      double most = 0.0;
      for (std::size_t i = 0; i < runs[a].size(); ++i) most = std::max(most, std::fabs(runs[a][i] - runs[b][i]));
      std::printf("%s, calls of %s, activated %lld and %lld frames before: %.0f steps apart at most\n", name.c_str(),
                  kRuns[a].Calls, static_cast<long long>(kRuns[a].Offset), static_cast<long long>(kRuns[b].Offset),
                  most * 32768);
      EXPECT_LE(most, apart % 1024 == 0 ? 0.0 : 1.0 / 32768) << "the runs differ by " << most * 32768 << " steps";
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, Parity,
                         ::testing::Values("bell", "brass", "choir-aah", "choir-ooh", "clarinet", "flute",
                                           "glass-pad", "organ", "plucked-string", "square-lead", "strings"),
                         [](const auto& Info) {
                           std::string s = Info.param;
                           std::replace(s.begin(), s.end(), '-', '_');
                           return s;
                         });

// The CLI's notes of one instrument, falling at other places in the
// engine's blocks, each take the same attack and the same release: the
// attack the instrument sets, and a release that ends when it says. The
// instruments that hold a steady level (the others' partials beat, so the
// power of each note's hold differs).
TEST(CliTiming, ANotesAttackAndReleaseTakeTheSameTimeWhereverItFalls) {
  const TDir dir("cli-timing");
  for (const char* name : {"organ", "clarinet", "flute"}) {
    SCOPED_TRACE(name);
    const TInstrumentTimes times = RecipeTimes(name);
    // Seven notes, each begun and let go at another frame of a block.
    std::vector<TNote> more;
    int64_t at = 4800;
    for (int k = 0; k < 7; ++k) {
      const int64_t on = at + (k * 149 + 37) % 1024;
      const int64_t off = on + static_cast<int64_t>(times.Attack) * 1024 + 14400 + (k * 211) % 1024;
      more.push_back({69, on, off});
      at = off + static_cast<int64_t>(times.Release) * 1024 + 7200;
    }
    const std::vector<double> x = CliRender(dir, InstrumentPath(name), more, SongFrames(more, times.Release), name);
    ASSERT_GE(static_cast<int64_t>(x.size()), more.back().Off);
    const std::vector<TTimes> t = Measure(x, more, times.Attack);
    auto spread = [&](double TTimes::*Field) {
      const auto [lo, hi] = std::minmax_element(t.begin(), t.end(),
                                                [&](const TTimes& a, const TTimes& b) { return a.*Field < b.*Field; });
      return std::pair{(*lo).*Field, (*hi).*Field};
    };
    const auto [aLo, aHi] = spread(&TTimes::Attack);
    const auto [rLo, rHi] = spread(&TTimes::Release);
    const auto [eLo, eHi] = spread(&TTimes::ReleaseEnd);
    std::printf("%s: attack %.3f to %.3f ms, release %.3f to %.3f ms, silent after %.3f to %.3f ms\n", name, aLo, aHi,
                rLo, rHi, eLo, eHi);
    EXPECT_LE(aHi - aLo, 1.0);
    EXPECT_LE(rHi - rLo, 1.0);
    EXPECT_LE(eHi - eLo, 1.0);
    // A straight rise over the attack the instrument sets.
    EXPECT_NEAR(aLo, times.Attack * kBlockMs, 1.0);
    EXPECT_NEAR(aHi, times.Attack * kBlockMs, 1.0);
    // A release of R blocks ends R blocks after the note off (a long fade
    // reaches the 16-bit output's last step a little early, at most a
    // fiftieth of it).
    EXPECT_LE(eHi, times.Release * kBlockMs + 0.1);
    EXPECT_GE(eLo, 0.98 * times.Release * kBlockMs - 0.1);
  }
}

}  // namespace
