#pragma once
// Standard MIDI Files: a take (what was played, as the engine applied it)
// written as one, and any such file read back as note operations.
//
// A take's file, format 0 (one track):
// - division 1920 ticks per quarter note and a tempo of 500000 us per
//   quarter at tick 0 (120 bpm, a host's default): one tick is 12.5 frames at
//   48 kHz, a grid that hosts keep as it is (they count 1920 or 960 to the
//   quarter); each event stands at the tick nearest the frame, counted from
//   the take's first, at which the engine applied it;
// - at tick 0: a text event naming the program, the tempo, our take header
//   (see below) and the MPE configuration: a lower zone of 15 member channels
//   (RPN 6 on channel 1) and a pitch-bend range of 48 semitones (RPN 0) on
//   each member, channels 2..16, each selection left in place, so that a
//   host that collapses a channel's controllers to their last values still
//   sends a selection and its value (TMidiInput takes them in either order);
//   then MPE note ons for the notes that already sounded when the take began;
// - per note operation our exact record, then its MPE messages (TMpeOutput's:
//   one member channel per finger, the nearest key, a 14-bit bend for the
//   exact pitch, channel pressure for the loudness, the velocity from the
//   starting loudness);
// - bend and pressure written so that a host that draws straight lines
//   between a controller's points, keeps only the ends of a run of equal
//   values and sends a line's values at most every 8 ticks keeps their
//   steps (Ardour does all three): a change at tick T holds the old value at
//   T - 1, goes all but one unit of the way at T and the whole way at T + 8,
//   where such a host sends it; a finger's starting values go on its idle
//   channel the same way 9 ticks before its note on (where the channel has
//   been idle that long), so that they are there at the note on; no three
//   points in a row have one value;
// - at the end, note offs for what still sounds, our end record and the End
//   of Track, at the take's last frame.
// Bend and pressure cannot carry the engine's float values, and a re-render
// must give the samples of the take's WAV; so our records are
// sequencer-specific meta events (FF 7F, manufacturer 7D, "Hmv", then a tag)
// holding the exact values, little-endian:
//   'T' take header: u16 version (2), u32 sample rate, u32 block frames,
//       u32 start offset, u32 phase count, that many i32 phases, u32 state
//       byte count, those bytes;
//   'N' note: u8 kind, i32 id, f32 frequency, f32 volume, f32 amplitude,
//       i32 slot, i32 attack blocks, i32 release blocks, u64 frame;
//   'E' end: u64 the take's last frame.
// Version 1 takes (24000 ticks per quarter, one tick a frame, notes without
// their frame, no end record) still read exactly.
// Other readers ignore or show them; ReadMidiFile prefers them.
// Empty sequencer-specific events (FF 7F 00) are padding and mean nothing:
// the writer turns each provisional End of Track into one (take_writer.h),
// and the encoder bridges a gap longer than a delta time reaches (2^28
// ticks, 19 hours) with them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "midi/mpe_output.h"

namespace midi {

constexpr int TakeTicksPerQuarter = 1920;
constexpr uint32_t TakeTempo = 500000;  // us per quarter note
constexpr uint32_t TakeSampleRate = 48000;
constexpr uint16_t TakeFormatVersion = 2;
// The tick nearest a frame (12.5 frames a tick), halves up.
uint64_t TakeTick(uint64_t Frame);
constexpr const char* TakeText = "Harmoven Synth take";

// One note operation as the engine applied it. Plain and fixed-size: the
// sound thread copies it into the writer's ring.
struct TTakeEvent {
  enum TKind : int32_t { On, Move, Off, ReleaseAll };
  uint64_t Frame = 0;  // from the take's first frame
  TKind Kind = On;
  int32_t Id = 0;
  float Frequency = 0.0f;
  float Volume = 0.0f;     // the player's loudness 0..1: the MPE velocity and pressure
  float Amplitude = 0.0f;  // what the engine applies (volume x master gain)
  int32_t Slot = -1;
  int32_t AttackBlocks = 1;
  int32_t ReleaseBlocks = 1;
};

// What a re-render needs beyond the notes; carried as given.
struct TTakeHeader {
  uint16_t Version = TakeFormatVersion;
  uint32_t SampleRate = TakeSampleRate;
  uint32_t BlockFrames = 1024;  // the engine's block length during the take
  uint32_t StartOffset = 0;     // frames from the block boundary before the take's first frame to it
  std::vector<int32_t> Phases;  // the oscillators' phases at the take's start
  std::vector<uint8_t> State;   // any further engine state, opaque here
  // Notes that already sound as the take begins (Frequency and Volume used):
  // MPE note ons at tick 0 for other programs, with no record of ours (the
  // State brings them back for a re-render). Not read back.
  std::vector<TTakeEvent> Sounding;
};

// Turns a take into file bytes as it goes; the writer thread's half of
// TTakeWriter, usable alone for a take held in memory (EncodeTake). The
// member channels are TMpeOutput's choice.
class TTakeEncoder {
 public:
  // Where the track chunk's length field lies and where its events start.
  static constexpr std::size_t TrackLengthOffset = 18;
  static constexpr std::size_t TrackStart = 22;
  // End of Track at the tick of the event before it; its type byte (at
  // offset 2) becomes 0x7F to make it padding.
  static constexpr uint8_t EndOfTrack[4] = {0x00, 0xFF, 0x2F, 0x00};

  TTakeEncoder();
  TTakeEncoder(const TTakeEncoder&) = delete;
  TTakeEncoder& operator=(const TTakeEncoder&) = delete;

  // The file's start: header chunk, track chunk header (length 0: the caller
  // sets it) and the events at tick 0.
  void Begin(const TTakeHeader& Header);
  // One operation. Frames go forward; one earlier than the last is taken at
  // the last's tick. Its bytes reach Bytes() once later operations are 9
  // ticks on (a finger's starting values may go before it), or at Flush.
  void Add(const TTakeEvent& Event);
  // Every operation so far into Bytes() (points after them that only steady
  // a controller may wait). An operation added later at a tick already
  // written goes one tick on, so that its controllers still step.
  void Flush();
  // Note offs for what still sounds, our end record, then End of Track, at
  // EndFrame (or the last event's frame if later).
  void End(uint64_t EndFrame);

  // What was encoded and not yet taken; the caller takes it by clearing.
  std::vector<uint8_t>& Bytes() { return FOut; }

 private:
  // A message waiting for its place in the file.
  struct TItem {
    uint64_t Tick;
    uint64_t Seq;
    uint32_t Offset, Size;  // in FWaiting
    int List;               // the controller list it is a point of, -1 for none
    int Value;
  };
  // One channel's bend (kind 0) or pressure (kind 1): its last point in the
  // file and the points still waiting, in tick order.
  struct TPoint {
    uint64_t Tick;
    int Value;
    uint64_t Seq;
  };
  struct TList {
    int WrittenCount = 0;     // of the two below, the last written
    TPoint Written[2] = {};   // [1] the latest
    std::vector<TPoint> Waiting;
  };
  void Delta(uint64_t Tick);
  void Send(const uint8_t* Message, std::size_t Count);
  void Put(uint64_t Tick, const uint8_t* Message, std::size_t Count, int List = -1, int Value = 0);
  void Controller(int Channel, int Kind, int Value);
  void Point(int List, uint64_t Tick, int Value);
  void DropFrom(int List, uint64_t Tick);
  bool Before(int List, int Back, uint64_t& Tick, int& Value) const;
  bool Writable(uint64_t Tick) const { return !FAnyWritten || Tick >= FLastTick; }
  void WriteUpTo(uint64_t Tick);

  std::vector<uint8_t> FOut;
  uint64_t FLastTick = 0;
  bool FAnyWritten = false;
  bool FFlushed = false;
  uint64_t FFlushedTick = 0;
  uint64_t FLastFrame = 0;
  uint64_t FTick = 0;  // of the event being encoded
  std::optional<TMpeOutput> FMpe;
  std::vector<uint8_t> FWaiting;
  std::vector<TItem> FItems;
  uint64_t FSeq = 0;
  TList FLists[32];
  bool FSounding[16] = {};
  bool FUsed[16] = {};
  uint64_t FIdleSince[16] = {};
};

// A whole take's file in memory, its track length set.
std::vector<uint8_t> EncodeTake(const TTakeHeader& Header, const std::vector<TTakeEvent>& Events, uint64_t EndFrame);

// Events read and not played, by kind: controllers other than sustain, the
// RPNs and the all-notes-off family; program changes; SysEx; meta events
// that could mean something to another program (sequencer-specific ones not
// ours, unknown types; texts, tempo, signatures and the like are not
// counted).
struct TIgnoredEvents {
  uint64_t Controllers = 0;
  uint64_t Programs = 0;
  uint64_t SysEx = 0;
  uint64_t Metas = 0;
  uint64_t Total() const { return Controllers + Programs + SysEx + Metas; }
};
// "ignored: 12 events of other kinds (10 controller changes, 2 program
// changes)"; empty when there were none.
std::string DescribeIgnored(const TIgnoredEvents& Ignored);

struct TMidiFileTake {
  int Format = 0;   // 0 or 1
  int Tracks = 0;   // track chunks read
  // Our take header was found: the events are our exact records (the MPE
  // messages beside them are not read) and Header holds what it carried;
  // EndFrame is the take's own end (or, for a take cut short, its last
  // record's frame).
  bool Exact = false;
  TTakeHeader Header;
  // In time order (by tick; at one tick, track order, then file order).
  // Without our records the events are what TMidiInput makes of the channel
  // messages: ids MidiNoteId(channel, key), Amplitude 0, Slot -1 and
  // Attack/ReleaseBlocks 0, which means the engine's own (as a NoteOn of the
  // frequency and volume would set them); no ReleaseAll.
  std::vector<TTakeEvent> Events;
  // Of the last event of any kind read (the End of Track for a take).
  uint64_t EndFrame = 0;
  // Cut short or damaged: what was whole before it was read, Warning says
  // where ("the file is cut short; read up to 12.345 s").
  bool Cut = false;
  std::string Warning;
  TIgnoredEvents Ignored;
};

// Reads a Standard MIDI File of format 0 or 1, any division (ticks per
// quarter with tempo changes, or SMPTE frames), running status, meta and
// SysEx events. Times become 48 kHz frames exactly: the seconds a tick
// stands for are summed as a fraction and rounded to the nearest frame
// (halves up), so one tick of a take is one frame; a frame past 2^64 - 1 is
// held there.
// Running status carries across meta and SysEx events, as many files
// expect; chunks of other kinds and bytes after the last track are skipped;
// an End of Track before its chunk's end does not end the track (a take's
// writer leaves one there for a moment).
// A file cut short, or a track damaged, reads up to there (Cut); the
// tracks after a damaged one still read. On refusal (not a MIDI file, its
// header cut or nonsense, no track, format 2, nothing whole) returns false
// with Error saying why and leaves Take as it was.
// UseRecords false reads a take like any other file, from its MPE messages.
bool ReadMidiFile(const uint8_t* Data, std::size_t Size, TMidiFileTake& Take, std::string& Error,
                  bool UseRecords = true);
// The same from a file (at most MaxMidiFileBytes); Error names the file and
// gives the system's reason when it cannot be read.
constexpr std::size_t MaxMidiFileBytes = std::size_t{256} << 20;
bool ReadMidiFile(const std::string& FileName, TMidiFileTake& Take, std::string& Error, bool UseRecords = true);

}  // namespace midi
