// An MPE take the program records, placed in an Ardour 7 session as a region
// and played by the plugin on a MIDI track with no setting touched, sounds as
// the program's own WAV of it: each note as loud (within 0.5 dB) and on the
// same pitch curve. Ardour runs headless on its dummy backend: ardour7-lua
// makes the session with the plugin, the region goes into the session file
// (as Ardour's own import keeps a MIDI file: its source and a region of it),
// ardour7-export renders the session. What Ardour does to a take is what
// this holds us to: a channel's controllers sent collapsed to their last
// values in number order at the region's start, straight lines drawn
// between a controller's points and sent at most every 8 ticks, times on a
// 1920-tick grid.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audio_fixture.h"
#include "audio/recording.h"
#include "lv2/uris.h"
#include "midi/midi_file.h"
#include "support/bounded_wait.h"

namespace {

using audiotest::AudioTest;
namespace fs = std::filesystem;

constexpr double kRate = 48000.0;

std::string ReadText(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A sine's amplitude at Hz in Length samples from Start, through a Hann
// window (the window's own gain divided out).
double Amplitude(const std::vector<double>& X, std::size_t Start, std::size_t Length, double Hz) {
  std::complex<double> sum = 0.0;
  double gain = 0.0;
  const double w = 2.0 * M_PI * Hz / kRate;
  for (std::size_t n = 0; n < Length && Start + n < X.size(); ++n) {
    const double hann = 0.5 - 0.5 * std::cos(2.0 * M_PI * static_cast<double>(n) / static_cast<double>(Length));
    sum += X[Start + n] * hann * std::polar(1.0, -w * static_cast<double>(n));
    gain += hann;
  }
  return 2.0 * std::abs(sum) / gain;
}

struct TPeak {
  double Hz = 0.0, Amplitude = 0.0;
};

// The strongest frequency within Span cents of Near: a scan, then finer
// around the best.
TPeak Peak(const std::vector<double>& X, std::size_t Start, std::size_t Length, double Near, double Span) {
  TPeak best;
  auto look = [&](double Cents) {
    const double hz = Near * std::exp2(Cents / 1200.0);
    const double a = Amplitude(X, Start, Length, hz);
    if (a > best.Amplitude) best = {hz, a};
  };
  for (double c = -Span; c <= Span; c += 4.0) look(c);
  const double coarse = 1200.0 * std::log2(best.Hz / Near);
  for (double c = coarse - 4.0; c <= coarse + 4.0; c += 0.1) look(c);
  return best;
}

// The pitch of what sounds near Near: the power-weighted mean, in cents from
// Near, over Span cents either side. A glide sounds as a few neighbouring
// slots at once while each move ramps in; their mean is the glide's pitch.
double MeanCents(const std::vector<double>& X, std::size_t Start, std::size_t Length, double Near, double Span) {
  double sum = 0.0, weight = 0.0;
  for (double c = -Span; c <= Span; c += 2.0) {
    const double a = Amplitude(X, Start, Length, Near * std::exp2(c / 1200.0));
    sum += a * a * c;
    weight += a * a;
  }
  return weight > 0.0 ? sum / weight : 0.0;
}

double Cents(double A, double B) { return 1200.0 * std::log2(A / B); }
double Db(double A, double B) { return 20.0 * std::log10(A / B); }

std::vector<double> Left(const audiotest::TWav& Wav) {
  std::vector<double> x;
  for (std::size_t i = 0; i < Wav.Samples.size(); i += static_cast<std::size_t>(Wav.Channels))
    x.push_back(Wav.Samples[i] / 32768.0);
  return x;
}

// The session file made by ardour7-lua, with the take as a region at the
// session's start and the session's range over it.
bool PlaceTake(const std::string& SessionFile, const std::string& TakeName, uint64_t Frames, std::string& Why) {
  std::string x = ReadText(SessionFile);
  if (x.find("<Connection other=\"Master/audio_in 1\"/>") == std::string::npos) {
    Why = "the session's track does not play into the master bus";
    return false;
  }
  // 1920 ticks to a quarter at the session's 120 bpm: 12.5 frames a tick.
  const uint64_t ticks = (Frames * 2 + 24) / 25;
  const std::string region =
      "<Region name=\"take\" muted=\"0\" opaque=\"1\" locked=\"0\" video-locked=\"0\" automatic=\"0\" whole-file=\"%W\" "
      "import=\"0\" external=\"0\" sync-marked=\"0\" left-of-split=\"0\" right-of-split=\"0\" hidden=\"0\" "
      "position-locked=\"0\" valid-transients=\"0\" start=\"b0\" length=\"b" +
      std::to_string(ticks) +
      "@b0\" position=\"b0\" sync-position=\"b0\" ancestral-start=\"b0\" ancestral-length=\"b0@b0\" stretch=\"1\" "
      "shift=\"1\" layering-index=\"0\" tags=\"\" id=\"%I\" type=\"midi\" first-edit=\"nothing\" source-0=\"90001\" "
      "master-source-0=\"90001\"/>";
  auto with = [&](const char* Whole, const char* Id) {
    return std::regex_replace(std::regex_replace(region, std::regex("%W"), Whole), std::regex("%I"), Id);
  };
  auto replace = [&](const std::string& From, const std::string& To) {
    const std::size_t at = x.find(From);
    if (at == std::string::npos) return false;
    x.replace(at, From.size(), To);
    return true;
  };
  const std::string source = "<Sources>\n    <Source name=\"" + TakeName +
                             "\" type=\"midi\" flags=\"\" id=\"90001\" captured-for=\"\" take-id=\"\" "
                             "natural-position=\"b0\" origin=\"\"/>\n  </Sources>";
  const std::string range = "<Locations>\n    <Location id=\"90004\" name=\"session\" start=\"a0\" end=\"a" +
                            std::to_string(Frames * (282240000 / 48000)) +
                            "\" flags=\"IsSessionRange\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n  </Locations>";
  if (!replace("<Sources/>", source) || !replace("<Regions/>", "<Regions>\n    " + with("1", "90002") + "\n  </Regions>") ||
      !replace("<Locations/>", range)) {
    Why = "the session file has no empty Sources, Regions or Locations";
    return false;
  }
  const std::regex playlist("(<Playlist [^>]*type=\"midi\"[^>]*)/>");
  std::smatch m;
  if (!std::regex_search(x, m, playlist)) {
    Why = "the session file has no MIDI playlist";
    return false;
  }
  x.replace(static_cast<std::size_t>(m.position(0)), static_cast<std::size_t>(m.length(0)),
            m[1].str() + ">\n      " + with("0", "90003") + "\n    </Playlist>");
  x = std::regex_replace(x, std::regex("id-counter=\"[0-9]+\""), "id-counter=\"100000\"");
  std::ofstream(SessionFile, std::ios::binary | std::ios::trunc) << x;
  return true;
}

class ArdourTake : public AudioTest {
 protected:
  // Steps the stream until Frame frames have been played.
  void PlayTo(double Seconds) {
    const uint64_t frame = static_cast<uint64_t>(Seconds * kRate);
    while (FDevice->PlayedFrames() < frame) Step();
  }
};

TEST_F(ArdourTake, AnMpeTakeImportedPlaysAsRecorded) {
  audiotest::TTempDir dir;
  // --- The take, recorded as the program records one: the stream on a
  // device, the sine instrument, two fingers on the surface.
  SineInstrument();
  S->SetLatency(audio::TLatency::Low);
  ASSERT_TRUE(S->Start(true));
  const std::string wavName = dir.File("take.wav");
  ASSERT_TRUE(S->Recording().Start(wavName));
  const double a4 = 440.0, e5 = a4 * std::exp2(7.0 / 12.0), e4 = a4 * std::exp2(-5.0 / 12.0);
  // A glides 2 semitones up in 6 steps, one every 60 ms from 0.8 s, and
  // jumps 5 more at 1.3 s.
  constexpr int kSteps = 6;
  auto stepTime = [](int K) { return K <= kSteps ? 0.8 + 0.06 * (K - 1) : 1.3; };
  auto stepPitch = [&](int K) { return K <= kSteps ? a4 * std::exp2(2.0 * K / kSteps / 12.0) : e5; };
  PlayTo(0.1);
  E->NoteOn(1, static_cast<float>(a4), 0.5f);
  PlayTo(0.5);
  E->NoteMove(1, static_cast<float>(a4), 0.8f);
  for (int k = 1; k <= kSteps; ++k) {
    PlayTo(stepTime(k));
    E->NoteMove(1, static_cast<float>(stepPitch(k)), 0.8f);
  }
  PlayTo(stepTime(kSteps + 1));
  E->NoteMove(1, static_cast<float>(e5), 0.8f);
  PlayTo(1.6);
  E->NoteOn(2, static_cast<float>(e4), 0.3f);
  PlayTo(2.0);
  E->NoteOff(1);
  PlayTo(2.3);
  E->NoteMove(2, static_cast<float>(e4), 0.15f);
  PlayTo(2.8);
  E->NoteOff(2);
  PlayTo(3.3);
  ASSERT_TRUE(S->Recording().Stop());
  S->Stop();
  const audiotest::TWav program = audiotest::ReadWav(wavName);
  ASSERT_TRUE(program.Read);
  const std::string takeName = audio::TakeFileName(wavName);
  midi::TMidiFileTake take;
  std::string error;
  ASSERT_TRUE(midi::ReadMidiFile(takeName, take, error)) << error;
  ASSERT_TRUE(take.Exact);
  ASSERT_GT(take.Events.size(), 10u);

  // --- Ardour: the session, the take as its region, the export.
  const auto started = std::chrono::steady_clock::now();
  const std::string home = dir.File("home"), sessionDir = dir.File("take"), exported = dir.File("ardour.wav");
  fs::create_directories(home + "/config/ardour7");
  // The dummy backend is hidden unless the configuration shows it.
  std::ofstream(home + "/config/ardour7/config")
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
         "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n";
  const std::string env = "HOME='" + home + "' XDG_CONFIG_HOME='" + home + "/config' XDG_CACHE_HOME='" + home +
                          "/cache' XDG_DATA_HOME='" + home + "/data' LV2_PATH='" HARMOVEN_LV2_DIR ":/usr/lib/lv2' ";
  const std::string log = dir.File("ardour.log");
  const std::string made = "cd '" + dir.File("") + "' && env " + env + "HMV_SESSION_DIR='" + sessionDir +
                           "' HMV_SESSION_NAME=take HMV_PLUGIN_URI='" + std::string(hmvlv2::PluginUri) + "' " +
                           ARDOUR_LUA + " '" + ARDOUR_SESSION_LUA + "' > '" + log + "' 2>&1";
  ASSERT_EQ(testwait::System(made, 120.0), 0) << "ardour7-lua could not make the session:\n" << ReadText(log);
  ASSERT_NE(ReadText(log).find("session made"), std::string::npos) << ReadText(log);
  // Where Ardour keeps a session's MIDI files, and looks for a source's.
  fs::create_directories(sessionDir + "/interchange/take/midifiles");
  fs::copy_file(takeName, sessionDir + "/interchange/take/midifiles/take.mid");
  ASSERT_TRUE(PlaceTake(sessionDir + "/take.ardour", "take.mid", program.Samples.size(), error)) << error;
  const std::string render = "cd '" + dir.File("") + "' && env " + env + ARDOUR_EXPORT + " -o '" + exported + "' '" +
                             sessionDir + "' take > '" + log + "' 2>&1";
  ASSERT_EQ(testwait::System(render, 120.0), 0) << "ardour7-export failed:\n" << ReadText(log);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const audiotest::TWav ardour = audiotest::ReadWav(exported);
  ASSERT_TRUE(ardour.Read) << ReadText(log);
  EXPECT_EQ(ardour.Rate, 48000);
  std::printf("Ardour made the session and exported it in %.1f s\n", took);

  const std::vector<double> ours = Left(program), theirs = Left(ardour);
  ASSERT_GE(theirs.size() + 4800, ours.size()) << "Ardour's export is shorter than the take";
  // Where each begins to sound: the same frame, to the file's grid.
  auto onset = [](const std::vector<double>& X) {
    return std::find_if(X.begin(), X.end(), [](double v) { return std::fabs(v) > 1e-3; }) - X.begin();
  };
  const long lag = static_cast<long>(onset(theirs)) - static_cast<long>(onset(ours));
  std::printf("first sound: program at frame %ld, Ardour at %ld\n", static_cast<long>(onset(ours)),
              static_cast<long>(onset(theirs)));
  EXPECT_LE(std::labs(lag), 64) << "the notes are not where the take put them";

  // --- Each note as loud: where it holds still, each note's own amplitude.
  struct TStill {
    const char* What;
    double From, To, Hz;
  };
  const TStill still[] = {
      {"A4 at 0.5", 0.2, 0.45, a4},         {"A4 at 0.8", 0.58, 0.78, a4},
      {"E5 at 0.8", 1.38, 1.58, e5},        {"E5 beside E4", 1.7, 1.95, e5},
      {"E4 beside E5", 1.7, 1.95, e4},      {"E4 at 0.3 alone", 2.08, 2.28, e4},
      {"E4 at 0.15", 2.4, 2.75, e4},
  };
  double worstDb = 0.0;
  for (const TStill& s : still) {
    const auto from = static_cast<std::size_t>(s.From * kRate), length = static_cast<std::size_t>((s.To - s.From) * kRate);
    const TPeak p = Peak(ours, from, length, s.Hz, 60.0), q = Peak(theirs, from, length, s.Hz, 60.0);
    const double db = Db(q.Amplitude, p.Amplitude);
    std::printf("%-16s program %6.2f dB at %8.3f Hz, Ardour %6.2f dB at %8.3f Hz: %+5.2f dB, %+5.2f cent\n", s.What,
                Db(p.Amplitude, 1.0), p.Hz, Db(q.Amplitude, 1.0), q.Hz, db, Cents(q.Hz, p.Hz));
    EXPECT_GT(p.Amplitude, 0.01) << s.What << ": the program's note does not sound";
    EXPECT_LT(std::fabs(Cents(p.Hz, s.Hz)), 10.0) << s.What << ": the program's note is not where it was played";
    EXPECT_LT(std::fabs(db), 0.5) << s.What;
    worstDb = std::max(worstDb, std::fabs(db));
  }

  // --- The same pitch curve: each of A's pitches, from 25 ms after its step
  // (when the engine's change has ramped in) to the next, as the program
  // played it; and each step when the program made it, the moment the pitch
  // passes half way (10 ms windows, 1 ms apart). A step that became a ramp
  // would pass half way the ramp's half length late and miss its pitch.
  double worstCents = 0.0, worstMs = 0.0;
  for (int k = 0; k <= kSteps + 1; ++k) {
    const double from = (k == 0 ? 0.15 : stepTime(k) + 0.025), to = k <= kSteps ? stepTime(k + 1) - 0.005 : 1.95;
    const double hz = k == 0 ? a4 : stepPitch(k);
    const auto start = static_cast<std::size_t>(from * kRate), length = static_cast<std::size_t>((to - from) * kRate);
    const TPeak p = Peak(ours, start, length, hz, 40.0), q = Peak(theirs, start, length, hz, 40.0);
    EXPECT_LT(std::fabs(Cents(p.Hz, hz)), 5.0) << "step " << k << ": the program does not play it";
    EXPECT_LT(std::fabs(Cents(q.Hz, p.Hz)), 0.5) << "step " << k << ": program " << p.Hz << " Hz, Ardour " << q.Hz;
    worstCents = std::max(worstCents, std::fabs(Cents(q.Hz, p.Hz)));
    if (k == 0) continue;
    const double before = k == 1 ? a4 : stepPitch(k - 1), half = std::sqrt(before * hz);
    auto passes = [&](const std::vector<double>& X) {
      for (double t = stepTime(k) - 0.02; t < stepTime(k) + 0.05; t += 0.001) {
        const double c = MeanCents(X, static_cast<std::size_t>(t * kRate), static_cast<std::size_t>(0.01 * kRate), half,
                                   std::fabs(Cents(hz, before)) + 40.0);
        if (c > 0.0) return t + 0.005;
      }
      return 0.0;
    };
    const double tp = passes(ours), tq = passes(theirs);
    std::printf("step %d to %8.3f Hz: program %8.3f Hz at %6.1f ms, Ardour %8.3f Hz at %6.1f ms\n", k, hz, p.Hz,
                tp * 1000.0, q.Hz, tq * 1000.0);
    EXPECT_GT(tp, 0.0) << "step " << k << ": the program's pitch does not pass half way";
    // A move ramps in over a step of its own from the frame it lands on, in
    // the program and the plugin alike, wherever their blocks lie; what is
    // left is Ardour's: its tick grid, a change's last unit sent 8 ticks
    // on (2 ms apart at most steps, 5 at one), and the 1 ms this looks in.
    EXPECT_LT(std::fabs(tq - tp), 0.007) << "step " << k << ": the program steps at " << tp << " s, Ardour at " << tq;
    worstMs = std::max(worstMs, std::fabs(tq - tp) * 1000.0);
  }
  std::printf("Ardour against the program: each note's loudness within %.2f dB, each pitch within %.3f cent, each "
              "step within %.1f ms\n",
              worstDb, worstCents, worstMs);
}

}  // namespace
