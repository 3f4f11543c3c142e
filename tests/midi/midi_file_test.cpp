// Takes as Standard MIDI Files: written (in memory and by the writer thread,
// also one killed mid-take) and read back exactly, read by an independent
// reader (Python's mido), and the reader on files other programs write,
// whole, cut short, damaged or not MIDI at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_input.h"
#include "midi/take_writer.h"
#include "take_events.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using midi::TMidiFileTake;
using midi::TTakeEvent;
using midi::TTakeHeader;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

class TTempDir {
 public:
  TTempDir() {
    char tmpl[] = "/tmp/harmoven-midi-XXXXXX";
    FPath = ::mkdtemp(tmpl) ? tmpl : "";
  }
  ~TTempDir() {
    std::error_code ec;
    fs::remove_all(FPath, ec);
  }
  std::string File(const std::string& Name) const { return (FPath / Name).string(); }

 private:
  fs::path FPath;
};

// Every field, floats as their bits.
std::string Describe(const TTakeEvent& E) {
  char b[160];
  std::snprintf(b, sizeof b, "%llu k%d id%d f%08x v%08x a%08x s%d at%d rel%d",
                static_cast<unsigned long long>(E.Frame), static_cast<int>(E.Kind), E.Id,
                std::bit_cast<uint32_t>(E.Frequency), std::bit_cast<uint32_t>(E.Volume),
                std::bit_cast<uint32_t>(E.Amplitude), E.Slot, E.AttackBlocks, E.ReleaseBlocks);
  return b;
}

std::vector<std::string> Describe(const std::vector<TTakeEvent>& Events) {
  std::vector<std::string> out;
  for (const TTakeEvent& e : Events) out.push_back(Describe(e));
  return out;
}

TTakeHeader SomeHeader(int Phases) {
  TTakeHeader h;
  h.BlockFrames = 128;
  h.StartOffset = 77;
  for (int i = 0; i < Phases; ++i) h.Phases.push_back(i % 2 ? -i * 1013 : i * 977);
  h.State = {1, 2, 3, 0, 255};
  return h;
}

void ExpectSameHeader(const TTakeHeader& Got, const TTakeHeader& Want) {
  EXPECT_EQ(Got.Version, Want.Version);
  EXPECT_EQ(Got.SampleRate, Want.SampleRate);
  EXPECT_EQ(Got.BlockFrames, Want.BlockFrames);
  EXPECT_EQ(Got.StartOffset, Want.StartOffset);
  EXPECT_EQ(Got.Phases, Want.Phases);
  EXPECT_EQ(Got.State, Want.State);
}

TMidiFileTake Read(const Bytes& File, bool UseRecords = true) {
  TMidiFileTake t;
  std::string error;
  EXPECT_TRUE(midi::ReadMidiFile(File.data(), File.size(), t, error, UseRecords)) << error;
  return t;
}

// --- mido ---------------------------------------------------------------------

// The lines mido_dump.py prints; empty with a failure when mido refused.
std::vector<std::string> Mido(const std::string& Path) {
  const std::string out = Path + ".mido";
  const std::string cmd = std::string(PYTHON3) + " " + MIDO_DUMP + " '" + Path + "' > '" + out + "' 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  if (status != 0) {
    std::string said;
    for (const auto& l : lines) said += l + "\n";
    ADD_FAILURE() << "mido could not read " << Path << ":\n" << said;
    return {};
  }
  return lines;
}

std::vector<std::string> Starting(const std::vector<std::string>& Lines, const std::vector<std::string>& Kinds) {
  std::vector<std::string> out;
  for (const auto& l : Lines)
    for (const auto& k : Kinds)
      if (l.rfind(k + " ", 0) == 0) out.push_back(l);
  return out;
}

// Our records as mido sees them, without the padding (empty ones).
std::size_t Records(const std::vector<std::string>& Lines) {
  std::size_t n = 0;
  for (const auto& l : Starting(Lines, {"record"})) n += l.substr(l.rfind(' ')) != " 0";
  return n;
}

// --- Writing and reading back ------------------------------------------------

// Whatever the values, a take comes back bit for bit: frames (also across a
// gap longer than a delta time reaches), every float (NaN, -0, subnormal),
// ids, slots, times, the header with its phases.
TEST(MidiFileTest, TakeReadsBackExactly) {
  std::vector<TTakeEvent> events;
  auto add = [&](uint64_t Frame, TTakeEvent::TKind Kind, int32_t Id, float F, float V, float A) {
    const auto n = static_cast<int32_t>(events.size());
    events.push_back({.Frame = Frame, .Kind = Kind, .Id = Id, .Frequency = F, .Volume = V, .Amplitude = A,
                      .Slot = n * 97 - 1, .AttackBlocks = n, .ReleaseBlocks = 1000 - n});
  };
  add(0, TTakeEvent::On, 1, 440.0f, 1.0f, 63.998046875f);
  add(0, TTakeEvent::On, -5, 27.5f, 0.0f, -0.0f);
  add(1, TTakeEvent::Move, 1, 440.00003f, 0.333333343f, std::numeric_limits<float>::denorm_min());
  add(1023, TTakeEvent::Move, -5, std::bit_cast<float>(0x7FC01234u), 1.0f, 1e30f);
  add(1024, TTakeEvent::Off, 1, 0.0f, 0.0f, 0.0f);
  add(1024 + (uint64_t{1} << 29) + 12345, TTakeEvent::On, midi::MidiNoteId(3, 60), 18000.0f, 0.5f, 2.0f);
  add(uint64_t{1} << 34, TTakeEvent::ReleaseAll, 0, 0.0f, 0.0f, 0.0f);
  add(uint64_t{1} << 34, TTakeEvent::On, 2, -1.0f, 2.0f, std::numeric_limits<float>::infinity());
  const TTakeHeader header = SomeHeader(4096);
  const uint64_t end = (uint64_t{1} << 34) + 480;

  const TMidiFileTake t = Read(midi::EncodeTake(header, events, end));
  EXPECT_TRUE(t.Exact);
  EXPECT_FALSE(t.Cut) << t.Warning;
  EXPECT_EQ(t.Format, 0);
  EXPECT_EQ(t.Tracks, 1);
  ExpectSameHeader(t.Header, header);
  EXPECT_EQ(Describe(t.Events), Describe(events));
  EXPECT_EQ(t.EndFrame, end);
  EXPECT_EQ(t.Ignored.Total(), 0u) << midi::DescribeIgnored(t.Ignored);

  // A frame earlier than the one before is taken at that one; an end
  // before the last event is at the last event.
  std::vector<TTakeEvent> back = {taketest::TakeEvent(5), taketest::TakeEvent(2)};
  const TMidiFileTake b = Read(midi::EncodeTake(header, back, 0));
  back[1].Frame = back[0].Frame;
  EXPECT_EQ(Describe(b.Events), Describe(back));
  EXPECT_EQ(b.EndFrame, back[0].Frame);
}

// A take of 3000 random operations of up to ten fingers: notes from 30 Hz
// to 15 kHz, moves near where a note is or far from it, operations on one
// frame or up to 2000 apart, a release of all now and then.
std::vector<TTakeEvent> RandomTake(unsigned Seed, uint64_t& EndFrame) {
  std::mt19937 rng(Seed);
  std::vector<TTakeEvent> events;
  std::map<int32_t, float> sounding;
  uint64_t frame = 0;
  for (int i = 0; i < 3000; ++i) {
    frame += rng() % 3 == 0 ? 0 : rng() % 2000;
    TTakeEvent e;
    e.Frame = frame;
    e.Id = 1 + static_cast<int32_t>(rng() % 14);
    const bool on = sounding.count(e.Id) > 0;
    const int what = static_cast<int>(rng() % 10);
    e.Kind = !on ? TTakeEvent::On : what < 7 ? TTakeEvent::Move : TTakeEvent::Off;
    if (i % 500 == 499) e.Kind = TTakeEvent::ReleaseAll;
    // 30 Hz .. 15 kHz; a move now and then far from where the note began.
    const float key = e.Kind == TTakeEvent::Move && what < 6 ? sounding[e.Id] + static_cast<float>(rng() % 2001) / 1000.0f - 1.0f
                                                              : 23.0f + static_cast<float>(rng() % 10000) / 100.0f;
    e.Frequency = midi::KeyFrequency(key);
    e.Volume = static_cast<float>(rng() % 1001) / 1000.0f;
    if (e.Kind == TTakeEvent::On || e.Kind == TTakeEvent::Move) sounding[e.Id] = key;
    if (e.Kind == TTakeEvent::Off) sounding.erase(e.Id);
    if (e.Kind == TTakeEvent::ReleaseAll) sounding.clear();
    // The engine's ten voices: an eleventh note waits.
    if (e.Kind == TTakeEvent::On && sounding.size() > 10) {
      sounding.erase(e.Id);
      continue;
    }
    events.push_back(e);
  }
  EndFrame = frame + 1;
  return events;
}

// The MPE messages beside our records carry the playing on their own: read
// as any other file, a take sounds the same notes at the same frames (to
// the file's grid of 12.5 frames), each within the bend's and the
// pressure's steps, also a finger gliding further than the bend reaches and
// more fingers than channels over time; the points that keep a host's lines
// steps move nothing.
TEST(MidiFileTest, MpeMessagesCarryThePlaying) {
  uint64_t end = 0;
  const std::vector<TTakeEvent> events = RandomTake(7, end);
  const TMidiFileTake t = Read(midi::EncodeTake(SomeHeader(16), events, end), false);
  EXPECT_FALSE(t.Exact);
  EXPECT_EQ(t.Ignored.Total(), 0u) << midi::DescribeIgnored(t.Ignored);

  // The notes sounding after each frame, as (frequency, volume) sorted.
  using TState = std::map<int32_t, std::pair<float, float>>;
  auto apply = [](TState& S, const TTakeEvent& E) {
    if (E.Kind == TTakeEvent::On || E.Kind == TTakeEvent::Move) S[E.Id] = {E.Frequency, E.Volume};
    if (E.Kind == TTakeEvent::Off) S.erase(E.Id);
    if (E.Kind == TTakeEvent::ReleaseAll) S.clear();
  };
  auto sorted = [](const TState& S) {
    std::vector<std::pair<float, float>> v;
    for (const auto& [id, fv] : S) v.push_back(fv);
    std::sort(v.begin(), v.end());
    return v;
  };
  // The file's grid: 1920 ticks to a quarter at 120 bpm, 12.5 frames a tick;
  // an operation stands on the tick nearest its frame, which reads back as
  // that tick's frame (halves up).
  auto onGrid = [](uint64_t Frame) {
    const uint64_t tick = (Frame * 4 + 25) / 50;
    return (tick * 25 + 1) / 2;
  };
  TState played, heard;
  std::size_t a = 0, b = 0;
  int compared = 0;
  uint64_t lastPlayed = 0;
  while (a < events.size()) {
    const uint64_t f = onGrid(events[a].Frame);
    while (a < events.size() && onGrid(events[a].Frame) == f) apply(played, events[a++]);
    while (b < t.Events.size() && t.Events[b].Frame <= f) {
      // A change reaches its last unit 8 ticks on: a move up to 100 frames
      // after a played frame.
      if (t.Events[b].Frame != f) {
        ASSERT_EQ(t.Events[b].Kind, TTakeEvent::Move) << "at frame " << t.Events[b].Frame;
        ASSERT_LE(t.Events[b].Frame - lastPlayed, 101u) << "an operation at a frame where none was played";
      }
      apply(heard, t.Events[b++]);
    }
    lastPlayed = f;
    const auto p = sorted(played);
    auto h = sorted(heard);
    ASSERT_EQ(p.size(), h.size()) << "at frame " << f;
    // Two notes a hair apart may swap places in pitch order: each played
    // note against the heard one nearest it.
    for (std::size_t k = 0; k < p.size(); ++k) {
      std::size_t best = k;
      for (std::size_t j = k; j < h.size(); ++j) {
        auto apart = [&](std::size_t i) {
          return std::fabs(std::log2(h[i].first / p[k].first)) * 12.0 +
                 std::fabs(std::sqrt(h[i].second) - std::sqrt(p[k].second));
        };
        if (apart(j) < apart(best)) best = j;
      }
      std::swap(h[k], h[best]);
    }
    for (std::size_t k = 0; k < p.size(); ++k) {
      // 96 semitones in 16384 steps: half a step (0.003 semitone), and up to
      // 0.006 more high in the range, where TMidiInput counts the top half
      // in 8191 steps and TMpeOutput in 8192; a change may be a step short
      // for its first 8 ticks (0.006 more).
      EXPECT_NEAR(12.0 * std::log2(h[k].first / p[k].first), 0.0, 0.015) << "at frame " << f;
      // Pressure in 127 steps of the velocity curve's root, and a step short.
      EXPECT_NEAR(std::sqrt(h[k].second), std::sqrt(p[k].second), 1.5 / 127 + 1e-6) << "at frame " << f;
    }
    ++compared;
  }
  EXPECT_EQ(b, t.Events.size() - heard.size()) << "only the final note offs come after the last frame";
  EXPECT_GT(compared, 1000);
}

// A note that already sounded when the take began opens the MPE stream, so
// another program hears it; our records leave it to the state.
TEST(MidiFileTest, NotesSoundingAtTheStartOpenTheMpeStream) {
  TTakeHeader h = SomeHeader(16);
  TTakeEvent held;
  held.Id = 5;
  held.Frequency = 440.0f;
  held.Volume = 0.5f;
  h.Sounding.push_back(held);
  std::vector<TTakeEvent> events(2);
  events[0].Frame = 100;
  events[0].Kind = TTakeEvent::Move;
  events[0].Id = 5;
  events[0].Frequency = 466.16f;
  events[0].Volume = 0.5f;
  events[1].Frame = 200;
  events[1].Kind = TTakeEvent::Off;
  events[1].Id = 5;
  const std::vector<uint8_t> file = midi::EncodeTake(h, events, 300);

  const TMidiFileTake mpe = Read(file, false);
  ASSERT_GE(mpe.Events.size(), 3u);
  EXPECT_EQ(mpe.Events.front().Kind, TTakeEvent::On);
  EXPECT_EQ(mpe.Events.front().Frame, 0u);
  EXPECT_NEAR(mpe.Events.front().Frequency, 440.0f, 0.1f);
  // The move, reached on the file's grid (frame 100 is tick 8), its last
  // unit of bend 8 ticks on.
  for (std::size_t i = 1; i + 1 < mpe.Events.size(); ++i) {
    EXPECT_EQ(mpe.Events[i].Kind, TTakeEvent::Move);
    EXPECT_EQ(mpe.Events[i].Id, mpe.Events[0].Id) << "the move is the held note's";
    EXPECT_NEAR(1200.0 * std::log2(mpe.Events[i].Frequency / 466.16f), 0.0, 1.2);
    EXPECT_GE(mpe.Events[i].Frame, 100u);
    EXPECT_LE(mpe.Events[i].Frame, 200u);
  }
  EXPECT_NEAR(mpe.Events[mpe.Events.size() - 2].Frequency, 466.16f, 0.1f);
  EXPECT_EQ(mpe.Events.back().Kind, TTakeEvent::Off);

  const TMidiFileTake exact = Read(file, true);
  ASSERT_TRUE(exact.Exact);
  ASSERT_EQ(exact.Events.size(), 2u);
  EXPECT_EQ(exact.Events[0].Kind, TTakeEvent::Move);
}

// Cut at every length, a take reads as what was whole up to the cut: a
// prefix of its operations holding every one whose bytes all came before
// the cut; shorter than its first event, it is refused with a message.
TEST(MidiFileTest, CutAnywhereReadsWhatIsWhole) {
  std::vector<TTakeEvent> events;
  for (int i = 0; i < 40; ++i) events.push_back(taketest::TakeEvent(i));
  const TTakeHeader header = SomeHeader(64);
  // Written as the take's writer writes, each operation out before the next.
  midi::TTakeEncoder enc;
  enc.Begin(header);
  std::vector<std::size_t> ends;  // byte after each operation's bytes
  for (const TTakeEvent& e : events) {
    enc.Add(e);
    enc.Flush();
    ends.push_back(enc.Bytes().size());
  }
  enc.End(40 * 480);
  Bytes file = enc.Bytes();
  const uint32_t track = static_cast<uint32_t>(file.size() - midi::TTakeEncoder::TrackStart);
  for (int i = 0; i < 4; ++i) file[midi::TTakeEncoder::TrackLengthOffset + i] = static_cast<uint8_t>(track >> (24 - 8 * i));
  const std::size_t firstEvent = midi::TTakeEncoder::TrackStart + 4 + std::strlen(midi::TakeText);
  for (std::size_t cut = 0; cut <= file.size(); ++cut) {
    TMidiFileTake t;
    t.Format = 77;
    std::string error;
    const bool ok = midi::ReadMidiFile(file.data(), cut, t, error);
    ASSERT_EQ(ok, cut >= firstEvent) << "cut at " << cut << ": " << error;
    if (!ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(t.Format, 77) << "a refusal changes nothing";
      continue;
    }
    const std::size_t whole = std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin();
    ASSERT_GE(t.Events.size(), whole) << "cut at " << cut;
    ASSERT_LE(t.Events.size(), events.size());
    EXPECT_EQ(Describe(t.Events), Describe({events.begin(), events.begin() + t.Events.size()})) << "cut at " << cut;
    EXPECT_EQ(t.Cut, cut < file.size()) << "cut at " << cut;
    if (t.Cut) {
      EXPECT_NE(t.Warning.find("cut short; read up to"), std::string::npos) << t.Warning;
    }
  }
}

// --- The writer thread -------------------------------------------------------

// Poll until the file reads with at least Count operations; bounded.
bool AwaitEvents(const std::string& File, std::size_t Count, TMidiFileTake& T, std::chrono::seconds Limit) {
  const auto deadline = Clock::now() + Limit;
  std::string error;
  while (Clock::now() < deadline) {
    if (midi::ReadMidiFile(File, T, error) && T.Events.size() >= Count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "waited " << Limit.count() << " s for " << Count << " operations in " << File << "; last: "
                << (error.empty() ? std::to_string(T.Events.size()) + " operations" : error);
  return false;
}

// While recording the file reads, to us and to mido, as the operations so
// far; after Stop it holds them all, note offs for what sounded and the end
// at the take's last frame.
TEST(TakeWriterTest, FileReadsWhileRecordingAndWholeAfterStop) {
  TTempDir dir;
  const std::string file = dir.File("take.mid");
  const TTakeHeader header = SomeHeader(4096);
  midi::TTakeWriter writer;
  writer.Start(file, header);
  ASSERT_TRUE(writer.Recording());
  std::vector<TTakeEvent> all;
  for (int i = 0; i < 50; ++i) {
    all.push_back(taketest::TakeEvent(i));
    writer.Append(all.back());
  }
  TMidiFileTake t;
  ASSERT_TRUE(AwaitEvents(file, 50, t, std::chrono::seconds(10)));
  EXPECT_FALSE(t.Cut) << t.Warning;
  EXPECT_TRUE(t.Exact);
  EXPECT_EQ(Describe(t.Events), Describe(all));
  EXPECT_EQ(t.EndFrame, all.back().Frame);
  EXPECT_EQ(Records(Mido(file)), 51u);

  for (int i = 50; i < 100; ++i) {
    all.push_back(taketest::TakeEvent(i));
    writer.Append(all.back());
  }
  writer.Drain();
  EXPECT_EQ(writer.Events(), 100u);
  writer.Stop(100 * 480 + 17);
  EXPECT_FALSE(writer.Recording());
  EXPECT_EQ(writer.DroppedEvents(), 0u);
  EXPECT_FALSE(writer.WriteError());

  std::string error;
  ASSERT_TRUE(midi::ReadMidiFile(file, t, error)) << error;
  EXPECT_FALSE(t.Cut) << t.Warning;
  ExpectSameHeader(t.Header, header);
  EXPECT_EQ(Describe(t.Events), Describe(all));
  EXPECT_EQ(t.EndFrame, 100u * 480 + 17);
  const auto lines = Mido(file);
  EXPECT_EQ(Starting(lines, {"on"}).size(), Starting(lines, {"off"}).size()) << "every note ends";
  ASSERT_FALSE(lines.empty());
  // On the tick nearest the last frame (48017 / 12.5 is tick 3841); our own
  // reader has the frame itself.
  EXPECT_EQ(lines.back(), "end 48013");
  EXPECT_EQ(Starting(lines, {"end"}).size(), 1u) << "the provisional ends became padding";
}

// Through a pipe nothing can be rewritten: the track says its length is
// unknown and ends with its End of Track; it reads whole.
TEST(TakeWriterTest, PipeGetsAStreamedTake) {
  TTempDir dir;
  const std::string fifo = dir.File("take.mid");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Bytes got;
  std::atomic<bool> stopped{false};
  std::thread drain([&] {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) got.insert(got.end(), buf, buf + n);
      else if (n == 0 && stopped.load()) break;
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  midi::TTakeWriter writer;
  writer.Start(fifo, SomeHeader(4096));
  std::vector<TTakeEvent> all;
  for (int i = 0; i < 30; ++i) {
    all.push_back(taketest::TakeEvent(i));
    writer.Append(all.back());
  }
  writer.Stop(0);
  stopped.store(true);
  drain.join();
  ::close(reader);
  ASSERT_GT(got.size(), 22u);
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 18, got.begin() + 22), Bytes(4, 0xFF));
  const TMidiFileTake t = Read(got);
  EXPECT_FALSE(t.Cut) << t.Warning;
  EXPECT_EQ(Describe(t.Events), Describe(all));
}

// A program killed mid-take leaves a file that reads, to us and to mido, as
// the operations up to its last update (at most about half a second old).
TEST(TakeWriterTest, KilledWriterLeavesAReadableTake) {
  TTempDir dir;
  const std::string file = dir.File("killed.mid");
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string driver = TAKE_DRIVER;
  char* argv[] = {const_cast<char*>(driver.c_str()), const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, driver.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ASSERT_EQ(spawned, 0);
  const auto started = Clock::now();
  std::string line;
  char c;
  pollfd ready{out[0], POLLIN, 0};
  while (::poll(&ready, 1, 30000) == 1 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  if (line != "recording") {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    FAIL() << "the driver said '" << line << "'";
  }
  // A second and more of playing, seen in the file.
  TMidiFileTake seen;
  const bool waited = AwaitEvents(file, 120, seen, std::chrono::seconds(30));
  while (waited && Clock::now() - started < std::chrono::milliseconds(1500))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the driver ended before the kill";

  std::string error;
  TMidiFileTake t;
  ASSERT_TRUE(midi::ReadMidiFile(file, t, error)) << error;
  EXPECT_FALSE(t.Cut) << t.Warning;
  EXPECT_TRUE(t.Exact);
  ASSERT_GE(t.Events.size(), seen.Events.size());
  std::vector<TTakeEvent> want;
  for (std::size_t i = 0; i < t.Events.size(); ++i) want.push_back(taketest::TakeEvent(static_cast<int>(i)));
  EXPECT_EQ(Describe(t.Events), Describe(want));
  EXPECT_EQ(t.EndFrame, want.back().Frame);
  // mido reads it too: our header and a record per operation, beside the
  // padding the provisional ends became.
  EXPECT_EQ(Records(Mido(file)), t.Events.size() + 1);
}

// --- mido on a take ------------------------------------------------------------

// mido finds what an MPE synthesizer needs: the zone and the bend range,
// one channel per finger, the bends, the pressures, the keys and
// velocities, at the frames they were played (on the file's grid of 12.5
// frames); each change held at its old value on the tick before, a unit
// short on its tick and whole 8 ticks (100 frames) on, and a finger's
// starting values on its idle channel from 9 ticks before its note, so that
// a host drawing lines between the points keeps steps.
TEST(MidiFileTest, MidoReadsTheMpeOfATake) {
  auto ev = [](uint64_t Frame, TTakeEvent::TKind Kind, int32_t Id, float F, float V) {
    return TTakeEvent{.Frame = Frame, .Kind = Kind, .Id = Id, .Frequency = F, .Volume = V, .Amplitude = V * 64};
  };
  const std::vector<TTakeEvent> events = {
      ev(0, TTakeEvent::On, 7, 440.0f, 1.0f),
      ev(480, TTakeEvent::On, 8, 466.1638f, 0.25f),          // tick 38 (475)
      ev(1000, TTakeEvent::Move, 7, 452.892975f, 1.0f),      // half a semitone up
      ev(48000, TTakeEvent::Move, 8, 466.1638f, 0.5f),       // louder only
      ev(48001, TTakeEvent::Move, 7, 2489.01587f, 1.0f),     // 30 semitones up: still bent...
      ev(48002, TTakeEvent::Move, 7, 24.4997139f, 1.0f),     // ...and on the same tick 50 below: a new key
      ev(60000, TTakeEvent::Off, 8, 0.0f, 0.0f),
      ev(70000, TTakeEvent::On, 9, 440.0f, 0.0f),            // silent: velocity 1
  };
  TTempDir dir;
  const std::string file = dir.File("mpe.mid");
  const Bytes bytes = midi::EncodeTake(SomeHeader(4096), events, 96000);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const auto lines = Mido(file);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "file 0 1 1920");
  EXPECT_EQ(Starting(lines, {"tempo", "text"}), (std::vector<std::string>{"text 0 Harmoven Synth take", "tempo 0 500000"}));
  // The zone: RPN 6 = 15 on channel 1, then RPN 0 = 48 on each member; the
  // selections stay.
  const auto cc = Starting(lines, {"cc"});
  ASSERT_EQ(cc.size(), 48u);
  EXPECT_EQ(std::vector<std::string>(cc.begin(), cc.begin() + 3),
            (std::vector<std::string>{"cc 0 1 101 0", "cc 0 1 100 6", "cc 0 1 6 15"}));
  for (int ch = 2; ch <= 16; ++ch) {
    const std::string p = "cc 0 " + std::to_string(ch) + " ";
    const std::vector<std::string> want = {p + "101 0", p + "100 0", p + "6 48"};
    EXPECT_NE(std::search(cc.begin(), cc.end(), want.begin(), want.end()), cc.end()) << "channel " << ch;
  }
  EXPECT_EQ(Starting(lines, {"on", "off", "bend", "pressure"}), (std::vector<std::string>{
                                                                     "bend 0 2 8192",
                                                                     "pressure 0 2 127",
                                                                     "on 0 2 69 127",
                                                                     "bend 100 2 8192",  // said again
                                                                     "pressure 100 2 127",
                                                                     // The idle channel from where MIDI starts it,
                                                                     // 9 ticks before the note; equal values run
                                                                     // from end to end.
                                                                     "bend 363 3 8192",
                                                                     "pressure 363 3 0",
                                                                     "pressure 375 3 63",
                                                                     "bend 475 3 8192",
                                                                     "pressure 475 3 64",
                                                                     "on 475 3 70 64",
                                                                     "bend 988 2 8192",  // held on the tick before
                                                                     "bend 1000 2 8276",  // a unit short
                                                                     "bend 1100 2 8277",  // whole, 8 ticks on
                                                                     "pressure 47988 3 64",
                                                                     "bend 47988 2 8277",
                                                                     "pressure 48000 3 89",
                                                                     "off 48000 2 69",
                                                                     // The 30 semitones gave way on their own tick
                                                                     // to the new key.
                                                                     "bend 48000 2 8193",
                                                                     "on 48000 2 19 127",
                                                                     "pressure 48100 3 90",
                                                                     "bend 48100 2 8192",
                                                                     "pressure 48100 2 127",
                                                                     "off 60000 3 70",
                                                                     "bend 69888 4 8192",
                                                                     "pressure 69888 4 0",
                                                                     "bend 70000 4 8192",
                                                                     "pressure 70000 4 0",
                                                                     "on 70000 4 69 1",
                                                                     "off 96000 2 19",
                                                                     "off 96000 4 69",
                                                                 }));
  // Our records: the header (4096 phases), one per operation (with its
  // frame), the end.
  const auto records = Starting(lines, {"record"});
  ASSERT_EQ(records.size(), events.size() + 2);
  EXPECT_EQ(records[0], "record 0 " + std::to_string(5 + 18 + 4 * 4096 + 4 + 5));
  EXPECT_EQ(records[1], "record 0 42");
  EXPECT_EQ(records.back(), "record 96000 13");
  EXPECT_EQ(lines.back(), "end 96000");
}

// A host that draws straight lines between a controller's points (bend,
// pressure) hears the take's steps: two points of a channel's controller
// that differ by more than a unit lie at most a tick (12.5 frames) apart.
// And a host that keeps only the ends of a run of equal values and sends a
// line's values at most every 8 ticks still reaches each value: the last
// unit of a change comes 8 ticks on (100 frames), at a point that ends no
// such run.
TEST(MidiFileTest, HostsDrawingLinesKeepTheSteps) {
  TTempDir dir;
  for (unsigned seed : {7u, 8u}) {
    SCOPED_TRACE(seed);
    uint64_t end = 0;
    const std::vector<TTakeEvent> events = RandomTake(seed, end);
    const std::string file = dir.File("lines-" + std::to_string(seed) + ".mid");
    const Bytes bytes = midi::EncodeTake(SomeHeader(16), events, end);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    struct TPoint {
      long Frame, Value;
    };
    std::map<std::string, std::vector<TPoint>> lists;  // "bend 3", "pressure 3"
    for (const std::string& l : Starting(Mido(file), {"bend", "pressure"})) {
      std::istringstream in(l);
      std::string kind;
      long frame = 0, channel = 0, value = 0;
      in >> kind >> frame >> channel >> value;
      lists[kind + " " + std::to_string(channel)].push_back({frame, value});
    }
    ASSERT_GE(lists.size(), 20u);
    int changes = 0, whole = 0;
    for (const auto& [name, points] : lists)
      for (std::size_t i = 1; i < points.size(); ++i) {
        if (std::labs(points[i].Value - points[i - 1].Value) <= 1) continue;
        ++changes;
        ASSERT_LE(points[i].Frame - points[i - 1].Frame, 13)
            << name << ": a line from " << points[i - 1].Value << " at " << points[i - 1].Frame << " to "
            << points[i].Value << " at " << points[i].Frame;
        // Its last unit within 8 ticks, at a point whose neighbour before it
        // differs (so no run of equal values swallows it), unless the next
        // change comes first.
        for (std::size_t j = i + 1; j < points.size() && points[j].Frame - points[i].Frame <= 101; ++j) {
          if (std::labs(points[j].Value - points[j - 1].Value) > 1) break;
          if (std::labs(points[j].Value - points[i].Value) == 1 && points[j - 1].Value != points[j].Value) {
            ++whole;
            break;
          }
        }
      }
    EXPECT_GT(changes, 2000);
    // (Changes of a unit only, and changes cut short by the next, have none.)
    EXPECT_GT(whole, changes * 8 / 10);
  }
}

// A host that keeps only each controller's last value at the take's start
// and sends a channel's controllers in number order (data entry 6 before
// the selection 100 and 101) still sets up the zone: members bend 48
// semitones.
TEST(MidiFileTest, ControllersCollapsedToTheirLastValuesKeepTheZone) {
  TTempDir dir;
  const std::string file = dir.File("zone.mid");
  const Bytes bytes = midi::EncodeTake(SomeHeader(16), {taketest::TakeEvent(0)}, 4800);
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::map<int, std::map<int, int>> last;  // channel, controller: value
  for (const std::string& l : Starting(Mido(file), {"cc"})) {
    std::istringstream in(l);
    std::string kind;
    int frame = 0, channel = 0, number = 0, value = 0;
    in >> kind >> frame >> channel >> number >> value;
    EXPECT_EQ(frame, 0) << l;
    last[channel][number] = value;
  }
  ASSERT_EQ(last.size(), 16u);
  Bytes collapsed;
  for (const auto& [channel, numbers] : last)
    for (const auto& [number, value] : numbers)
      collapsed.insert(collapsed.end(), {static_cast<uint8_t>(0xB0 | (channel - 1)), static_cast<uint8_t>(number),
                                         static_cast<uint8_t>(value)});
  struct TSink final : waves::TNoteSink {
    std::map<int32_t, float> Frequency;
    void NoteOn(int32_t Id, float F, float) override { Frequency[Id] = F; }
    void NoteMove(int32_t Id, float F, float) override { Frequency[Id] = F; }
    void NoteOff(int32_t) override {}
    void ReleaseAll() override {}
  } sink;
  midi::TMidiInput input(sink);
  input.Feed(collapsed.data(), collapsed.size());
  EXPECT_EQ(input.MpeMembers(), 15);
  // Full bends up on channel 2 and down on channel 16: 48 semitones.
  const Bytes play = {0x91, 69, 100, 0xE1, 0x7F, 0x7F, 0x9F, 69, 100, 0xEF, 0x00, 0x00};
  input.Feed(play.data(), play.size());
  EXPECT_NEAR(sink.Frequency[midi::MidiNoteId(1, 69)], 7040.0f, 0.01f);
  EXPECT_NEAR(sink.Frequency[midi::MidiNoteId(15, 69)], 27.5f, 0.001f);
}

}  // namespace
