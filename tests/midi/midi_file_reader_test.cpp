// The MIDI file reader on files other programs write, built here byte by
// byte: both formats, tempo changes, SMPTE time, running status, events it
// ignores and says so, files cut short or damaged, and what it refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "midi/midi_file.h"
#include "midi/midi_input.h"
#include "midifile_check.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the pieces in the order given, so a case can be written with one event or field per braced
// list. An empty list or empty pieces add nothing.
Bytes Cat(std::initializer_list<Bytes> Parts) {
  Bytes b;
  for (const Bytes& p : Parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// Most significant byte first, the order of a MIDI file's lengths: each cast keeps the low eight
// bits of the shifted value, so 6 becomes 00 00 00 06.
Bytes Big32(uint32_t V) {
  return {static_cast<uint8_t>(V >> 24), static_cast<uint8_t>(V >> 16), static_cast<uint8_t>(V >> 8),
          static_cast<uint8_t>(V)};
}

// Builds the 14 bytes of a header chunk: tag, length 6, then format, track count and division in
// two bytes each. Format and Tracks fill only the low byte, so they must stay within 0 to 255. The
// division is passed raw because its high byte chooses the meaning: 0 and 96 are 96 ticks a
// quarter, while 0xE7 and 40 are -25 as a signed byte, so 25 frames a second of 40 ticks, 1000
// ticks a second.
Bytes Header(int Format, int Tracks, uint8_t DivisionHigh, uint8_t DivisionLow) {
  return Cat({{'M', 'T', 'h', 'd'}, Big32(6), {0, static_cast<uint8_t>(Format), 0, static_cast<uint8_t>(Tracks)},
              {DivisionHigh, DivisionLow}});
}

// The default Length is a marker for "the body's real size"; another value is written as it
// stands, so a case can claim more bytes than follow. The marker is 0xFFFFFFFE because 0xFFFFFFFF
// is itself needed, for the streamed track. Tag must have at least four characters.
Bytes Chunk(const char* Tag, const Bytes& Body, uint32_t Length = 0xFFFFFFFEu) {
  return Cat({Bytes(Tag, Tag + 4), Big32(Length == 0xFFFFFFFEu ? static_cast<uint32_t>(Body.size()) : Length), Body});
}

// The stated length matches the body, but no End of Track is added: a case appends EndOfTrack
// itself, or leaves it out on purpose.
Bytes Track(const Bytes& Body) { return Chunk("MTrk", Body); }

// "FRAME on C:K F V", "FRAME move C:K F V", "FRAME off C:K".
std::string Joined(const std::vector<midi::TTakeEvent>& Events) {
  // Flattens the events into one line of text, so that a case can state its whole result as a
  // literal and a mismatch shows both sequences in full.
  std::string s;
  for (const auto& e : Events) {
    // Above the base, an id is the channel counted from 0 times 128, plus the key. Key 64 on the
    // second channel gives k = 192, printed as 192 / 128 + 1 = 2 and 192 % 128 = 64, so "2:64".
    const int k = e.Id - midi::MidiNoteIdBase;
    char b[96];
    const char* kind = e.Kind == midi::TTakeEvent::On ? "on" : e.Kind == midi::TTakeEvent::Move ? "move" : "off";
    // A note off is printed without frequency and volume. For the others two decimals are enough
    // to tell keys and levels apart while hiding float rounding: key 72 prints as 523.25.
    if (e.Kind == midi::TTakeEvent::Off)
      std::snprintf(b, sizeof b, "%llu off %d:%d", static_cast<unsigned long long>(e.Frame), k / 128 + 1, k % 128);
    else
      std::snprintf(b, sizeof b, "%llu %s %d:%d %.2f %.2f", static_cast<unsigned long long>(e.Frame), kind,
                    k / 128 + 1, k % 128, e.Frequency, e.Volume);
    // The separator goes only between events, so a take without events gives an empty string.
    s += (s.empty() ? "" : " | ") + std::string(b);
  }
  return s;
}

// Delta time 0, then the meta event 0x2F with no data. The tables below are built from it during
// start-up, in order of definition, so it has to stay above them.
const Bytes EndOfTrack = {0x00, 0xFF, 0x2F, 0x00};

struct TCase {
  const char* Name;
  // Delta times hold seven bits a byte, with the top bit set on each byte but the last: 0x81 0x40
  // is 1 * 128 + 64 = 192 ticks, 0x87 0x68 is 7 * 128 + 104 = 1000.
  Bytes File;
  // The events in the form Joined prints, compared as a whole, so order and spacing count.
  const char* Events;
  // In frames at 48000 a second, over whole events only: when the second event is damaged after a
  // delta of 96 ticks, the end stays at 0, not 24000.
  uint64_t EndFrame;
  const char* Ignored;  // DescribeIgnored
  const char* Warning;  // "" when read whole
};

// Division 96 ticks a quarter at 120 bpm: 96 ticks = 0.5 s = 24000 frames.
const TCase Cases[] = {
    {"format 1: a conductor track changing the tempo, notes with running status, and what is not played",
     Cat({Header(1, 2, 0, 96),
          Track(Cat({{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},           // 500000 us a quarter
                     {0x00, 0xFF, 0x58, 0x04, 4, 2, 24, 8},                 // time signature: silent
                     {0x81, 0x40, 0xFF, 0x51, 0x03, 0x03, 0xD0, 0x90},      // tick 192: 250000
                     EndOfTrack})),
          Track(Cat({{0x00, 0xFF, 0x03, 0x04, 'l', 'e', 'a', 'd'},         // track name: silent
                     {0x60, 0x90, 69, 127},                                 // tick 96
                     {0x00, 72, 127},                                       // running status
                     {0x00, 0xC0, 5},                                       // program change
                     {0x00, 0xB0, 7, 100},                                  // volume
                     {0x00, 0xB0, 64, 0},                                   // sustain: played
                     {0x00, 0xF0, 0x03, 0x7E, 0x7F, 0xF7},                  // SysEx
                     {0x00, 0xFF, 0x7F, 0x03, 0x00, 0x00, 0x41},            // another maker's meta
                     {0x81, 0x40, 0x90, 69, 0},                             // tick 288: 1 s + 0.25 s
                     {0x00, 0x80, 72, 0},
                     EndOfTrack}))}),
     "24000 on 1:69 440.00 1.00 | 24000 on 1:72 523.25 1.00 | 60000 off 1:69 | 60000 off 1:72", 60000,
     "ignored: 4 events of other kinds (1 controller change, 1 program change, 1 system exclusive message, 1 meta "
     "event)",
     ""},
    {"format 1: at one tick the earlier track first, else time order",
     Cat({Header(1, 2, 0, 96), Track(Cat({{0x00, 0x91, 64, 127}, {0x60, 0x91, 65, 127}, EndOfTrack})),
          Track(Cat({{0x00, 0x90, 69, 127}, {0x30, 0x80, 69, 0}, EndOfTrack}))}),
     "0 on 2:64 329.63 1.00 | 0 on 1:69 440.00 1.00 | 12000 off 1:69 | 24000 on 2:65 349.23 1.00", 24000, "", ""},
    {"SMPTE 25 fps x 40: a millisecond a tick; bend and pressure",
     Cat({Header(0, 1, 0xE7, 40), Track(Cat({{0x00, 0x90, 69, 64},
                                             {0x87, 0x68, 0xE0, 0x7F, 0x7F},  // tick 1000: 1 s
                                             {0x00, 0xD0, 127},
                                             {0x01, 0x80, 69, 0},
                                             EndOfTrack}))}),
     "0 on 1:69 440.00 0.25 | 48000 move 1:69 493.88 0.25 | 48000 move 1:69 493.88 0.51 | 48048 off 1:69", 48048,
     "", ""},
    {"SMPTE 29.97 fps x 80: 2400 ticks are 1.001 s",
     Cat({Header(0, 1, 0xE3, 80), Track(Cat({{0x92, 0x60, 0x90, 69, 127}, EndOfTrack}))}), "48048 on 1:69 440.00 1.00",
     48048, "", ""},
    {"7 ticks a quarter: each tick rounded to the nearest frame, no error summed",
     Cat({Header(0, 1, 0, 7), Track(Cat({{0x01, 0x90, 69, 127}, {0x01, 69, 0}, {0x01, 0x90, 69, 127}, EndOfTrack}))}),
     "3429 on 1:69 440.00 1.00 | 6857 off 1:69 | 10286 on 1:69 440.00 1.00", 10286, "", ""},
    {"MPE: the zone by RPN 6, a member bent 48 semitones, its pressure",
     Cat({Header(0, 1, 0, 96),
          Track(Cat({{0x00, 0xB0, 101, 0}, {0x00, 100, 6}, {0x00, 6, 15}, {0x00, 0x91, 69, 127},
                     {0x60, 0xE1, 0x7F, 0x7F}, {0x00, 0xD1, 64}, EndOfTrack}))}),
     "0 on 2:69 440.00 1.00 | 24000 move 2:69 7040.00 1.00 | 24000 move 2:69 7040.00 0.25", 24000, "", ""},
    {"running status across a meta event; sustain and all notes off are played",
     Cat({Header(0, 1, 0, 96), Track(Cat({{0x00, 0xB0, 64, 127},
                                          {0x00, 0x90, 69, 127},
                                          {0x00, 0xFF, 0x01, 0x01, 'x'},
                                          {0x00, 60, 127},
                                          {0x00, 0x80, 69, 0},
                                          {0x60, 0xB0, 123, 0},
                                          EndOfTrack}))}),
     "0 on 1:69 440.00 1.00 | 0 on 1:60 261.63 1.00 | 24000 off 1:60 | 24000 off 1:69", 24000, "", ""},
    {"an End of Track with more after it, another maker's chunk, bytes after the last track",
     Cat({Header(0, 1, 0, 96), Chunk("XFIH", {'a', 'b', 'c'}),
          Track(Cat({{0x00, 0x90, 69, 127}, EndOfTrack, {0x60, 0x80, 69, 0}, EndOfTrack})), {'z', 'z'}}),
     "0 on 1:69 440.00 1.00 | 24000 off 1:69", 24000, "", ""},
    {"a streamed track: its length unknown, read to its End of Track at the file's end",
     Cat({Header(0, 1, 0, 96), Chunk("MTrk", Cat({{0x00, 0x90, 69, 127}, {0x60, 0x80, 69, 0}, EndOfTrack}), 0xFFFFFFFF)}),
     "0 on 1:69 440.00 1.00 | 24000 off 1:69", 24000, "", ""},
    {"cut short inside a message",
     Cat({Header(0, 1, 0, 96), Chunk("MTrk", {0x00, 0x90, 69, 127, 0x60, 0x80, 69}, 100)}),
     "0 on 1:69 440.00 1.00", 0, "", "the file is cut short; read up to 0.000 s"},
    {"format 1 cut before its second track",
     Cat({Header(1, 2, 0, 96), Track(Cat({{0x60, 0x90, 69, 127}, EndOfTrack})), {'M', 'T', 'r'}}),
     "24000 on 1:69 440.00 1.00", 24000, "", "the file is cut short; read up to 0.500 s"},
    {"damaged: a status byte no file event has",
     Cat({Header(0, 1, 0, 96), Track(Cat({{0x00, 0x90, 69, 127}, {0x60, 0xF3, 1}, {0x60, 0x80, 69, 0}}))}),
     "0 on 1:69 440.00 1.00", 0, "",
     "track 1 is damaged (a status byte that belongs to no file event); read up to 0.000 s"},
    {"format 1: a damaged track read up to the damage, the next one whole",
     Cat({Header(1, 2, 0, 96), Track({0x00, 0x90, 69, 127, 0x60, 0xF3}),
          Track(Cat({{0x60, 0x91, 64, 127}, EndOfTrack}))}),
     "0 on 1:69 440.00 1.00 | 24000 on 2:64 329.63 1.00", 24000, "",
     "track 1 is damaged (a status byte that belongs to no file event); read up to 0.500 s"},
    {"damaged: an event running past its track's end",
     Cat({Header(1, 2, 0, 96), Track({0x00, 0x90, 69, 127, 0x60, 0x80, 69}), Track(Cat({{0x60, 0x91, 64, 127}}))}),
     "0 on 1:69 440.00 1.00 | 24000 on 2:64 329.63 1.00", 24000, "",
     "track 1 is damaged (an event runs past the track's end); read up to 0.500 s"},
    {"damaged: a delta time longer than four bytes",
     Cat({Header(0, 1, 0, 96), Track(Cat({{0x00, 0x90, 69, 127}, {0x81, 0x81, 0x81, 0x81, 0x01, 0x80, 69, 0}}))}),
     "0 on 1:69 440.00 1.00", 0, "", "track 1 is damaged (a number longer than four bytes); read up to 0.000 s"},
};

TEST(MidiFileReaderTest, OtherProgramsFiles) {
  for (const TCase& c : Cases) {
    // A new take for each case, so no event, warning or count is carried over from the one before.
    midi::TMidiFileTake t;
    std::string error;
    // Damaged and cut files must succeed too, with a warning, as long as something whole came
    // first. A failed read ends the test here, since the checks below would have no take to look
    // at.
    ASSERT_TRUE(midi::ReadMidiFile(c.File.data(), c.File.size(), t, error)) << c.Name << ": " << error;
    // Exact marks a take restored from our own records, and none of these files holds any.
    EXPECT_FALSE(t.Exact) << c.Name;
    EXPECT_EQ(Joined(t.Events), c.Events) << c.Name;
    EXPECT_EQ(t.EndFrame, c.EndFrame) << c.Name;
    EXPECT_EQ(midi::DescribeIgnored(t.Ignored), c.Ignored) << c.Name;
    EXPECT_EQ(t.Warning, c.Warning) << c.Name;
    // An empty warning has the terminating zero as its first character. Cut is therefore expected
    // for damaged tracks as well as for files that end early, and for no case without a warning.
    EXPECT_EQ(t.Cut, *c.Warning != 0) << c.Name;
  }
}

struct TRefusal {
  const char* Name;
  Bytes File;
  const char* Error;
};

// The cases on format, track count and division carry a whole track, so the header field alone is
// the reason to refuse. The last two show the limit of reading damaged files: without one whole
// event before the damage there is nothing to return.
const TRefusal Refusals[] = {
    {"empty", {}, "not a MIDI file (it does not start with \"MThd\")"},
    {"a WAV file", {'R', 'I', 'F', 'F', 0x24, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a MIDI file (it does not start with \"MThd\")"},
    {"header cut", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, "the MIDI file's header is cut short"},
    {"header of 5 bytes", Cat({{'M', 'T', 'h', 'd'}, Big32(5), {0, 0, 0, 1, 0, 96}}),
     "the MIDI file's header is too short (5 bytes)"},
    {"header claiming 4 GiB", Cat({{'M', 'T', 'h', 'd'}, Big32(0xFFFFFFFF), {0, 0, 0, 1, 0, 96}}),
     "the MIDI file's header is cut short (it claims 4294967295 bytes)"},
    {"format 2", Cat({Header(2, 1, 0, 96), Track(EndOfTrack)}),
     "MIDI files of format 2 (independent sequences) are not played"},
    {"format 3", Cat({Header(3, 1, 0, 96), Track(EndOfTrack)}), "unknown MIDI file format 3"},
    {"no track in the header", Cat({Header(0, 0, 0, 96), Track(EndOfTrack)}), "the MIDI file holds no track"},
    {"0 ticks a quarter", Cat({Header(0, 1, 0, 0), Track(EndOfTrack)}),
     "the MIDI file's header gives 0 ticks per quarter note"},
    {"23 frames a second", Cat({Header(0, 1, 0xE9, 40), Track(EndOfTrack)}),
     "unknown SMPTE frame rate in the MIDI file's header (23)"},
    {"0 ticks an SMPTE frame", Cat({Header(0, 1, 0xE7, 0), Track(EndOfTrack)}),
     "the MIDI file's header gives 0 ticks per SMPTE frame"},
    {"only a header", Header(0, 1, 0, 96), "the MIDI file holds no track (the file is cut short)"},
    {"only another maker's chunk", Cat({Header(0, 1, 0, 96), Chunk("XFIH", {1, 2})}),
     "the MIDI file holds no track (the file is cut short)"},
    {"a track of garbage", Cat({Header(0, 1, 0, 96), Track({0x00, 0x45, 0x7F, 0x33})}),
     "nothing in the MIDI file could be read: track 1 is damaged (a data byte with no status before it)"},
    {"a track claiming 4 GiB with nothing whole",
     Cat({Header(0, 1, 0, 96), Chunk("MTrk", {0x00, 0x90, 69}, 0xFFFFFFF0u)}),
     "nothing in the MIDI file could be read: the file is cut short"},
};

// Refused with a message that says why, and the take given is untouched.
TEST(MidiFileReaderTest, RefusesWhatIsNoMidiFile) {
  for (const TRefusal& r : Refusals) {
    midi::TMidiFileTake t;
    // A value no successful read here gives (formats 0 and 1 are read), so any write to the take
    // before the refusal shows.
    t.Format = 77;
    // Three placeholder events, so that clearing the list or adding to it shows in its size.
    t.Events.resize(3);
    std::string error;
    // For the empty case data() may be null, so the reader has to go by the size. A failure here
    // lets the remaining cases run.
    EXPECT_FALSE(midi::ReadMidiFile(r.File.data(), r.File.size(), t, error)) << r.Name;
    EXPECT_EQ(error, r.Error) << r.Name;
    EXPECT_EQ(t.Format, 77) << r.Name;
    EXPECT_EQ(t.Events.size(), 3u) << r.Name;
  }
}

// From a file: the system's reason and the name when it cannot be read.
TEST(MidiFileReaderTest, FileThatCannotBeRead) {
  midi::TMidiFileTake t;
  std::string error;
  EXPECT_FALSE(midi::ReadMidiFile(std::string("/nonexistent/take.mid"), t, error));
  EXPECT_EQ(error, "Cannot read MIDI file \"/nonexistent/take.mid\": No such file or directory");
}

// Binary mode and stream buffer iterators keep each byte as it is, whitespace included. A file
// that cannot be opened gives no bytes rather than an error.
Bytes ReadAll(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fuzz harness's promises on the inputs it starts from and those it
// found (kept in tests/instrument/corpus), then on random mutations of the
// seeds (fixed seed, bounded), so every build, the sanitizer ones too,
// searches a little.
TEST(MidiFileReaderTest, KeptInputsAndMutations) {
  const std::filesystem::path root(HARMOVEN_SOURCE_DIR);
  std::vector<Bytes> seeds;
  // Both directories must exist: directory_iterator throws on a missing one, which fails the test.
  for (const char* dir : {"tests/instrument/fuzz/seeds", "tests/instrument/corpus"})
    for (const auto& entry : std::filesystem::directory_iterator(root / dir)) {
      if (entry.path().extension() != ".mid") continue;
      const Bytes b = ReadAll(entry.path());
      // An empty string means no promise was broken. Each kept file is checked even after one
      // fails.
      EXPECT_EQ(midicheck::MidiFileFault(b.data(), b.size()), "") << entry.path();
      // Only the seeds are mutated below; the corpus files are checked just as they are.
      if (std::string(dir).find("seeds") != std::string::npos) seeds.push_back(b);
    }
  // Keeps the modulo by seeds.size() below from dividing by zero, and the test from passing when
  // the seeds were not found.
  ASSERT_GE(seeds.size(), 4u);
  // The standard fixes this generator's sequence, and plain remainders are taken from it because
  // the results of the library's distributions may differ between implementations.
  std::mt19937 rng(20261215);
  // Bytes that steer the parser, such as 0xFF for a meta event, 0x2F for End of Track and 0x90 for
  // a note on. A random byte would hit a given one only once in 256 tries.
  const uint8_t telling[] = {0x00, 0x01, 0x7F, 0x80, 0x81, 0xFF, 0xF0, 0xF7, 0x2F, 0x51, 0x7D, 0x90, 0xB0, 0xE0};
  for (int round = 0; round < 20000; ++round) {
    Bytes b = seeds[rng() % seeds.size()];
    // One to four changes on top of each other. A cut at position 0 leaves nothing, and the loop
    // must then stop, since the position is taken modulo the size.
    for (int n = 1 + static_cast<int>(rng() % 4); n > 0 && !b.empty(); --n) {
      // A third of the positions fall in the first 40 bytes, where the header, the first chunk's
      // length and the first events stand; the minimum keeps them inside shorter inputs.
      const std::size_t at = rng() % 3 == 0 ? rng() % std::min<std::size_t>(b.size(), 40) : rng() % b.size();
      switch (rng() % 5) {
        case 0: b[at] = static_cast<uint8_t>(rng()); break;
        case 1: b[at] = telling[rng() % sizeof telling]; break;
        // The position is below the size, so this drops at least one byte, imitating a file cut
        // short.
        case 2: b.resize(at); break;
        case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin(),
                         b.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(b.size() - at, rng() % 64)));
          break;
        case 4:
          // Four bytes is the width of a chunk length, and frequent 0xFF values push such fields
          // towards their largest. The bound stops the run at the end of the input.
          for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = rng() % 2 ? 0xFF : static_cast<uint8_t>(rng());
          break;
      }
    }
    const std::string fault = midicheck::MidiFileFault(b.data(), b.size());
    if (!fault.empty()) {
      // The process id and round keep parallel runs from overwriting each other's files. The input
      // itself is kept because directory order is unspecified: the same round may start from
      // another seed elsewhere.
      const auto kept = std::filesystem::temp_directory_path() / ("harmoven-midifile-" + std::to_string(::getpid()) + "-" + std::to_string(round) + ".mid");
      // The stream is a temporary, closed at the end of this statement, so the bytes are written
      // before FAIL leaves the test.
      std::ofstream(kept, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
      FAIL() << fault << " (input kept as " << kept.string() << ")";
    }
  }
}

}  // namespace
