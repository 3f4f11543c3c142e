// The MIDI byte stream to note operations: what the engine is told, byte
// for byte, for the messages controllers send and the ways streams go wrong.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "midi/midi_input.h"
#include "midi/mpe_output.h"

namespace {

using midi::MidiNoteId;

// Keeps every operation as text: "on C:K F V", "move C:K F V", "off C:K", "all".
struct TLog final : waves::TNoteSink {
  std::vector<std::string> Lines;
  static std::string Key(int32_t Id) {
    const int k = Id - midi::MidiNoteIdBase;
    return std::to_string(k / 128 + 1) + ":" + std::to_string(k % 128);
  }
  static std::string Num(float X) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", X);
    return b;
  }
  void NoteOn(int32_t Id, float F, float V) override { Lines.push_back("on " + Key(Id) + " " + Num(F) + " " + Num(V)); }
  void NoteMove(int32_t Id, float F, float V) override {
    Lines.push_back("move " + Key(Id) + " " + Num(F) + " " + Num(V));
  }
  void NoteOff(int32_t Id) override { Lines.push_back("off " + Key(Id)); }
  void ReleaseAll() override { Lines.push_back("all"); }
};

std::string Joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += (s.empty() ? "" : " | ") + l;
  return s;
}

struct TCase {
  const char* Name;
  std::vector<uint8_t> Bytes;
  const char* Expected;
  int Sounding;  // notes still held afterwards
};

// Velocity 127 = 1.00, 64 = 0.254; A4 (69) = 440 Hz, C4 (60) = 261.63 Hz.
const TCase Cases[] = {
    {"note on and off", {0x90, 69, 127, 0x80, 69, 30}, "on 1:69 440.00 1.00 | off 1:69", 0},
    {"velocity 0 releases", {0x90, 60, 64, 0x90, 60, 0}, "on 1:60 261.63 0.25 | off 1:60", 0},
    {"running status", {0x90, 60, 64, 64, 127, 60, 0, 64, 0}, "on 1:60 261.63 0.25 | on 1:64 329.63 1.00 | off 1:60 | off 1:64", 0},
    {"running status of note-offs", {0x90, 60, 64, 62, 64, 0x80, 60, 0, 62, 0}, "on 1:60 261.63 0.25 | on 1:62 293.66 0.25 | off 1:60 | off 1:62", 0},
    {"clock and active sensing inside a message", {0x90, 0xF8, 69, 0xFE, 127, 0xF8, 0x80, 69, 0xFA, 0}, "on 1:69 440.00 1.00 | off 1:69", 0},
    {"real time inside a SysEx", {0xF0, 0x7E, 0xF8, 0x01, 0x02, 0xF7, 0x90, 69, 127}, "on 1:69 440.00 1.00", 1},
    {"data after a SysEx end is not running status", {0x90, 60, 64, 0xF0, 1, 2, 0xF7, 60, 0}, "on 1:60 261.63 0.25", 1},
    {"SysEx cut short by a status byte", {0xF0, 1, 2, 3, 0x90, 69, 127}, "on 1:69 440.00 1.00", 1},
    {"message cut short by another", {0x90, 60, 0x80, 69, 0}, "", 0},
    {"data with no status before it", {69, 127, 0x90, 69, 127}, "on 1:69 440.00 1.00", 1},
    {"system common ends running status", {0x90, 60, 64, 0xF2, 1, 2, 62, 64}, "on 1:60 261.63 0.25", 1},
    {"note-off for a note never started", {0x80, 60, 0, 0x90, 61, 0}, "", 0},
    {"aftertouch for a note never started", {0xA0, 60, 100}, "", 0},
    {"the same key twice ends the first", {0x90, 69, 127, 0x90, 69, 64, 0x80, 69, 0, 0x80, 69, 0}, "on 1:69 440.00 1.00 | off 1:69 | on 1:69 440.00 0.25 | off 1:69", 0},
    {"channels are separate", {0x90, 69, 127, 0x91, 69, 127, 0x80, 69, 0}, "on 1:69 440.00 1.00 | on 2:69 440.00 1.00 | off 1:69", 1},
    {"bend up 2 semitones", {0x90, 69, 127, 0xE0, 0x7F, 0x7F}, "on 1:69 440.00 1.00 | move 1:69 493.88 1.00", 1},
    {"bend down 2 semitones before the note", {0xE0, 0, 0, 0x90, 69, 127}, "on 1:69 392.00 1.00", 1},
    {"bend range by RPN 0", {0xB0, 101, 0, 0xB0, 100, 0, 0xB0, 6, 12, 0x90, 69, 127, 0xE0, 0x7F, 0x7F}, "on 1:69 440.00 1.00 | move 1:69 880.00 1.00", 1},
    {"channel pressure swells a keyboard note", {0x90, 69, 64, 0xD0, 127, 0xD0, 0}, "on 1:69 440.00 0.25 | move 1:69 440.00 0.51 | move 1:69 440.00 0.25", 1},
    {"poly aftertouch moves only its note", {0x90, 69, 64, 0x90, 60, 64, 0xA0, 60, 127}, "on 1:69 440.00 0.25 | on 1:60 261.63 0.25 | move 1:60 261.63 0.51", 2},
    {"CC 74 ignored", {0x90, 69, 127, 0xB0, 74, 10}, "on 1:69 440.00 1.00", 1},
    {"sustain holds until the pedal lifts", {0xB0, 64, 127, 0x90, 69, 127, 0x80, 69, 0, 0xB0, 64, 0}, "on 1:69 440.00 1.00 | off 1:69", 0},
    {"sustain lift releases only held notes", {0xB0, 64, 127, 0x90, 69, 127, 0x90, 60, 127, 0x80, 69, 0, 0xB0, 64, 0}, "on 1:69 440.00 1.00 | on 1:60 261.63 1.00 | off 1:69", 1},
    {"a held key struck again restarts", {0xB0, 64, 127, 0x90, 69, 127, 0x80, 69, 0, 0x90, 69, 64, 0xB0, 64, 0}, "on 1:69 440.00 1.00 | off 1:69 | on 1:69 440.00 0.25", 1},
    {"all notes off releases held and sustained", {0xB0, 64, 127, 0x90, 69, 127, 0x90, 60, 127, 0x80, 60, 0, 0xB0, 123, 0}, "on 1:69 440.00 1.00 | on 1:60 261.63 1.00 | off 1:60 | off 1:69", 0},
    {"all sound off", {0x90, 69, 127, 0xB0, 120, 0}, "on 1:69 440.00 1.00 | off 1:69", 0},
    {"system reset releases everything", {0x90, 69, 127, 0x95, 60, 127, 0xFF, 0x80, 69, 0}, "on 1:69 440.00 1.00 | on 6:60 261.63 1.00 | off 1:69 | off 6:60", 0},
    {"MPE: member bend ±48 moves only its finger", {0xB0, 101, 0, 100, 6, 6, 15, 0x91, 69, 127, 0x92, 60, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | on 3:60 261.63 1.00 | move 2:69 7040.00 1.00", 2},
    {"MPE: manager bend moves the zone", {0xB0, 101, 0, 100, 6, 6, 15, 0x91, 69, 127, 0xE0, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 1},
    {"MPE: pressure is the finger's loudness", {0xB0, 101, 0, 100, 6, 6, 15, 0x91, 69, 127, 0xD1, 64, 0xD1, 0}, "on 2:69 440.00 1.00 | move 2:69 440.00 0.25 | move 2:69 440.00 0.00", 1},
    {"MPE: pressure before the note on", {0xB0, 101, 0, 100, 6, 6, 15, 0xD1, 64, 0x91, 69, 127}, "on 2:69 440.00 0.25", 1},
    {"MPE: a new note on the channel does not keep the old pressure", {0xB0, 101, 0, 100, 6, 6, 15, 0x91, 69, 127, 0xD1, 0, 0x81, 69, 0, 0x91, 69, 127}, "on 2:69 440.00 1.00 | move 2:69 440.00 0.00 | off 2:69 | on 2:69 440.00 1.00", 1},
    {"MPE: manager sustain holds the members", {0xB0, 101, 0, 100, 6, 6, 15, 0xB0, 64, 127, 0x91, 69, 127, 0x81, 69, 0, 0xB0, 64, 0}, "on 2:69 440.00 1.00 | off 2:69", 0},
    // A full zone's last member (channel 16) follows what the manager says
    // for the zone as the first does.
    {"MPE: manager bend moves the last member", {0xB0, 101, 0, 100, 6, 6, 15, 0x9F, 69, 127, 0xE0, 0x7F, 0x7F}, "on 16:69 440.00 1.00 | move 16:69 493.88 1.00", 1},
    {"MPE: manager sustain holds the last member", {0xB0, 101, 0, 100, 6, 6, 15, 0xB0, 64, 127, 0x9F, 69, 127, 0x8F, 69, 0, 0x91, 60, 127, 0xB0, 64, 0}, "on 16:69 440.00 1.00 | on 2:60 261.63 1.00 | off 16:69", 1},
    {"MPE: manager reset returns the last member's bend", {0xB0, 101, 0, 100, 6, 6, 15, 0x9F, 69, 127, 0xEF, 0x7F, 0x7F, 0xB0, 121, 0}, "on 16:69 440.00 1.00 | move 16:69 7040.00 1.00 | move 16:69 440.00 1.00", 1},
    {"MPE: zone of 3, channel 5 is no member", {0xB0, 101, 0, 100, 6, 6, 3, 0x94, 69, 127, 0xE4, 0x7F, 0x7F}, "on 5:69 440.00 1.00 | move 5:69 493.88 1.00", 1},
    {"MPE: configuration releases what sounds", {0x91, 69, 127, 0xB0, 101, 0, 100, 6, 6, 15}, "on 2:69 440.00 1.00 | off 2:69", 0},
    {"MPE off again: ±2 on channel 2", {0xB0, 101, 0, 100, 6, 6, 15, 6, 0, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 1},
    {"NRPN data entry is not taken for MPE", {0xB0, 101, 0, 100, 6, 99, 0, 98, 6, 6, 15, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 1},
    // What hosts make of a take's controllers: each channel's last values in
    // controller-number order, the data entry before its selection.
    {"MPE: a collapsed configuration, data entry first", {0xB0, 6, 15, 0xB0, 100, 6, 0xB0, 101, 0, 0xB1, 6, 48, 100, 0, 101, 0, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 7040.00 1.00", 1},
    {"collapsed to a deselected RPN it is no configuration", {0xB0, 6, 15, 100, 127, 101, 127, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 1},
    {"a held data entry waits only for the selection next to it", {0xB0, 6, 15, 0x90, 60, 127, 0xB0, 100, 6, 101, 0, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 1:60 261.63 1.00 | on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 2},
    {"an NRPN's data entry is not held for the next RPN", {0xB0, 99, 0, 98, 6, 6, 15, 100, 6, 101, 0, 0x91, 69, 127, 0xE1, 0x7F, 0x7F}, "on 2:69 440.00 1.00 | move 2:69 493.88 1.00", 1},
    {"a collapsed bend range of a plain channel", {0xB2, 6, 12, 100, 0, 101, 0, 0x92, 69, 127, 0xE2, 0x7F, 0x7F}, "on 3:69 440.00 1.00 | move 3:69 880.00 1.00", 1},
    {"MPE: the same configuration again keeps what sounds", {0xB0, 101, 0, 100, 6, 6, 15, 0x91, 69, 127, 0xB0, 6, 15, 0xB0, 101, 0, 100, 6, 6, 15}, "on 2:69 440.00 1.00", 1},
    {"a value sent again moves nothing", {0x90, 69, 64, 0xE0, 0x7F, 0x7F, 0xE0, 0x7F, 0x7F, 0xD0, 127, 0xD0, 127}, "on 1:69 440.00 0.25 | move 1:69 493.88 0.25 | move 1:69 493.88 0.51", 1},
};

TEST(MidiInput, ByteSequences) {
  for (const TCase& c : Cases) {
    TLog log;
    midi::TMidiInput in(log);
    in.Feed(c.Bytes.data(), c.Bytes.size());
    EXPECT_EQ(Joined(log.Lines), c.Expected) << c.Name;
    EXPECT_EQ(in.SoundingNotes(), c.Sounding) << c.Name;
  }
}

// The same stream fed one byte per call, or all at once, says the same: a
// port may split messages anywhere.
TEST(MidiInput, SplitAnywhere) {
  for (const TCase& c : Cases) {
    TLog whole, split;
    midi::TMidiInput a(whole), b(split);
    a.Feed(c.Bytes.data(), c.Bytes.size());
    for (uint8_t byte : c.Bytes) b.Feed(&byte, 1);
    EXPECT_EQ(whole.Lines, split.Lines) << c.Name;
  }
}

// A host's bend range: every channel outside the zone's members takes it at
// once (sounding notes follow), an RPN 0 still sets its own channel, and a
// new MPE layout starts its manager from it while members keep ±48.
TEST(MidiInput, HostBendRange) {
  TLog log;
  midi::TMidiInput in(log);
  const std::vector<uint8_t> bendUp = {0x90, 69, 127, 0xE0, 0x7F, 0x7F};
  in.Feed(bendUp.data(), bendUp.size());
  in.SetBendRange(12.0f);
  const std::vector<uint8_t> rpn = {0xB1, 101, 0, 100, 0, 6, 1, 0x91, 69, 127, 0xE1, 0x7F, 0x7F};
  in.Feed(rpn.data(), rpn.size());
  EXPECT_EQ(Joined(log.Lines),
            "on 1:69 440.00 1.00 | move 1:69 493.88 1.00 | move 1:69 880.00 1.00 | on 2:69 440.00 1.00 | "
            "move 2:69 466.16 1.00");
  log.Lines.clear();
  const std::vector<uint8_t> mpe = {0xB0, 101, 0, 100, 6, 6, 3, 0x92, 69, 127, 0xE2, 0x7F, 0x7F,
                                    0x95, 69, 127, 0xE5, 0x7F, 0x7F, 0xE0, 0, 0};
  in.Feed(mpe.data(), mpe.size());
  EXPECT_EQ(Joined(log.Lines),
            "off 1:69 | off 2:69 | on 3:69 440.00 1.00 | move 3:69 7040.00 1.00 | on 6:69 440.00 1.00 | "
            "move 6:69 880.00 1.00 | move 3:69 3520.00 1.00");
}

// A long SysEx (a patch dump) with notes around it: nothing inside it plays
// and nothing around it is lost.
TEST(MidiInput, LongSysEx) {
  TLog log;
  midi::TMidiInput in(log);
  std::vector<uint8_t> bytes = {0x90, 69, 127, 0xF0};
  for (int i = 0; i < 100000; ++i) bytes.push_back(i % 2 ? 0x90 & 0x7F : 69);
  bytes.insert(bytes.end(), {0xF7, 0x80, 69, 0});
  in.Feed(bytes.data(), bytes.size());
  EXPECT_EQ(Joined(log.Lines), "on 1:69 440.00 1.00 | off 1:69");
}

// Every key of every channel on, then off in another order: no id
// collides, none is left sounding.
TEST(MidiInput, NoStuckNotes) {
  TLog log;
  midi::TMidiInput in(log);
  for (int ch = 0; ch < 16; ++ch)
    for (int key = 0; key < 128; ++key) in.Feed(std::vector<uint8_t>{uint8_t(0x90 | ch), uint8_t(key), 100}.data(), 3);
  EXPECT_EQ(in.SoundingNotes(), 16 * 128);
  for (int key = 127; key >= 0; --key)
    for (int ch = 15; ch >= 0; --ch) in.Feed(std::vector<uint8_t>{uint8_t(0x80 | ch), uint8_t(key), 0}.data(), 3);
  EXPECT_EQ(in.SoundingNotes(), 0);
  int ons = 0, offs = 0;
  for (const auto& l : log.Lines) (l.rfind("on ", 0) == 0 ? ons : offs) += 1;
  EXPECT_EQ(ons, 2048);
  EXPECT_EQ(offs, 2048);
  EXPECT_GT(MidiNoteId(0, 0), 1 << 24);  // far above touch contacts and counters
}

// The surface's notes as MPE: one channel per finger, the nearest key, the
// bend and pressure for the exact pitch and loudness; and they play back
// through the input to the same notes.
struct TBytes {
  std::vector<std::vector<uint8_t>> Messages;
};

TEST(MpeOutput, FingersOnTheirOwnChannelsAndBack) {
  TBytes sent;
  midi::TMpeOutput out([&](const uint8_t* b, std::size_t n) { sent.Messages.emplace_back(b, b + n); });
  TLog log;
  midi::TMidiInput in(log);
  for (const auto& m : sent.Messages) in.Feed(m.data(), m.size());
  EXPECT_EQ(in.MpeMembers(), 15);
  sent.Messages.clear();

  out.NoteOn(7, 450.0f, 0.25f);   // between A4 and A#4: key 69, bend up
  out.NoteOn(8, 261.63f, 1.0f);   // C4
  out.NoteMove(7, 466.16f, 1.0f); // A#4 by bend, louder
  out.NoteOn(9, 440.0f, 0.5f);
  out.NoteOff(8);
  out.NoteMove(8, 300.0f, 1.0f);  // gone: nothing
  ASSERT_GE(sent.Messages.size(), 6u);
  // Bend and pressure precede each note on, on the finger's channel.
  EXPECT_EQ(sent.Messages[0][0], 0xE1);
  EXPECT_EQ(sent.Messages[1], (std::vector<uint8_t>{0xD1, 64}));
  EXPECT_EQ(sent.Messages[2], (std::vector<uint8_t>{0x91, 69, 64}));
  bool secondChannel = false;
  for (const auto& m : sent.Messages) secondChannel |= m[0] == 0x92 && m[1] == 60;
  EXPECT_TRUE(secondChannel);

  for (const auto& m : sent.Messages) in.Feed(m.data(), m.size());
  // Within a bend step (48 / 8192 semitone) of what the surface played.
  EXPECT_EQ(Joined(log.Lines),
            "on 2:69 449.94 0.25 | on 3:60 261.63 1.00 | move 2:69 466.22 0.25 | move 2:69 466.22 1.00 | "
            "on 4:69 440.00 0.50 | off 3:60");
  EXPECT_EQ(in.SoundingNotes(), 2);
  sent.Messages.clear();
  out.ReleaseAll();
  for (const auto& m : sent.Messages) in.Feed(m.data(), m.size());
  EXPECT_EQ(in.SoundingNotes(), 0);
}

// Which channel a note gets: a finger gliding further than the bend
// reaches strikes again on its own channel; a sixteenth finger takes the
// oldest note's channel; a new note takes the channel let go longest ago,
// so the note let go last keeps its release on the receiver.
TEST(MpeOutput, FarMoveRestrikesOldestGivesWayLongestFreeIsReused) {
  std::vector<std::vector<uint8_t>> sent;
  midi::TMpeOutput out([&](const uint8_t* b, std::size_t n) { sent.emplace_back(b, b + n); });
  // The note ons and offs sent since the last call, as "on CHANNEL:KEY".
  auto notes = [&] {
    std::vector<std::string> n;
    for (const auto& m : sent)
      if ((m[0] & 0xE0) == 0x80)
        n.push_back(((m[0] & 0xF0) == 0x90 ? "on " : "off ") + std::to_string((m[0] & 0x0F) + 1) + ":" +
                    std::to_string(m[1]));
    sent.clear();
    return Joined(n);
  };
  notes();
  out.NoteOn(1, 30.0f, 1.0f);
  out.NoteMove(1, 7000.0f, 1.0f);  // more than 48 semitones away
  EXPECT_EQ(notes(), "on 2:23 | off 2:23 | on 2:117");
  for (int id = 2; id <= 15; ++id) out.NoteOn(id, 440.0f, 1.0f);
  EXPECT_EQ(notes(), "on 3:69 | on 4:69 | on 5:69 | on 6:69 | on 7:69 | on 8:69 | on 9:69 | on 10:69 | on 11:69 | "
                     "on 12:69 | on 13:69 | on 14:69 | on 15:69 | on 16:69");
  out.NoteOn(16, 261.63f, 1.0f);
  EXPECT_EQ(notes(), "off 2:117 | on 2:60") << "id 1's note, the oldest, gives way";
  out.NoteOff(3);  // channel 4
  out.NoteOff(2);  // channel 3, started earlier but let go later
  out.NoteOn(17, 440.0f, 1.0f);
  out.NoteOn(18, 440.0f, 1.0f);
  EXPECT_EQ(notes(), "off 4:69 | off 3:69 | on 4:69 | on 3:69");
}

}  // namespace
