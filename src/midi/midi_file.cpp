#include "midi/midi_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>

#include "midi/midi_input.h"
#include "platform/file_io.h"

namespace midi {

namespace {

// Our records: manufacturer 7D (non-commercial), "Hmv", then the tag.
constexpr uint8_t RecordPrefix[4] = {0x7D, 'H', 'm', 'v'};
constexpr uint8_t HeaderTag = 'T';
constexpr uint8_t NoteTag = 'N';
constexpr std::size_t NotePayload = 1 + 7 * 4 + 8;
constexpr std::size_t NotePayloadV1 = 1 + 7 * 4;
constexpr uint32_t MaxDelta = 0x0FFFFFFF;  // four bytes of variable-length quantity

// Seven-bit groups are gathered lowest first, then written highest first with the top bit set on
// all but the last. 300 gives the groups 2C, 02 and is written 82 2C. Bits above the 28th are
// dropped, so Delta splits longer gaps beforehand.
void PutVlq(std::vector<uint8_t>& Out, uint32_t V) {
  uint8_t b[4];
  int n = 0;
  do {
    b[n++] = static_cast<uint8_t>(V & 0x7F);
    V >>= 7;
  } while (V != 0 && n < 4);
  while (n > 1) Out.push_back(static_cast<uint8_t>(b[--n] | 0x80));
  Out.push_back(b[0]);
}

void PutU16(std::vector<uint8_t>& Out, uint16_t V) {
  Out.push_back(static_cast<uint8_t>(V));
  Out.push_back(static_cast<uint8_t>(V >> 8));
}

void PutU32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

// Chunk lengths are big-endian, unlike the fields of our records, hence the separate pair of
// helpers.
void PutBigU32(uint8_t* At, uint32_t V) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(V >> (24 - 8 * i));
}

uint32_t GetU32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) | static_cast<uint32_t>(P[1]) << 8 | static_cast<uint32_t>(P[2]) << 16 |
         static_cast<uint32_t>(P[3]) << 24;
}

uint32_t GetBigU32(const uint8_t* P) {
  return static_cast<uint32_t>(P[0]) << 24 | static_cast<uint32_t>(P[1]) << 16 | static_cast<uint32_t>(P[2]) << 8 |
         static_cast<uint32_t>(P[3]);
}

// Writes no delta time: a call to Delta must come first, or a reader would take the FF for one.
void PutMeta(std::vector<uint8_t>& Out, uint8_t Type, const std::vector<uint8_t>& Payload) {
  Out.push_back(0xFF);
  Out.push_back(Type);
  PutVlq(Out, static_cast<uint32_t>(Payload.size()));
  Out.insert(Out.end(), Payload.begin(), Payload.end());
}

}  // namespace

// --- Writing -----------------------------------------------------------------

uint64_t TakeTick(uint64_t Frame) {
  return static_cast<uint64_t>((static_cast<unsigned __int128>(Frame) * 4 + 25) / 50);
}

namespace {

constexpr uint8_t EndTag = 'E';
// A host that draws lines between a controller's points sends a value at
// most this often; a change's second point lies this far after it.
constexpr uint64_t SteadyTicks = 8;
// How far before a note on its finger's starting values may go: the points
// that state them are written only once the operations are this far on.
constexpr uint64_t LeadTicks = SteadyTicks + 1;

void PutU64(std::vector<uint8_t>& Out, uint64_t V) {
  for (int i = 0; i < 8; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

}  // namespace

TTakeEncoder::TTakeEncoder() = default;

void TTakeEncoder::Delta(uint64_t Tick) {
  uint64_t d = Tick - FLastTick;
  for (; d > MaxDelta; d -= MaxDelta) {
    PutVlq(FOut, MaxDelta);
    FOut.insert(FOut.end(), {0xFF, 0x7F, 0x00});
  }
  PutVlq(FOut, static_cast<uint32_t>(d));
  FLastTick = Tick;
  FAnyWritten = true;
}

void TTakeEncoder::Put(uint64_t Tick, const uint8_t* Message, std::size_t Count, int List, int Value) {
  FItems.push_back({Tick, FSeq++, static_cast<uint32_t>(FWaiting.size()), static_cast<uint32_t>(Count), List, Value});
  FWaiting.insert(FWaiting.end(), Message, Message + Count);
}

void TTakeEncoder::WriteUpTo(uint64_t Tick) {
  std::stable_sort(FItems.begin(), FItems.end(),
                   [](const TItem& A, const TItem& B) { return A.Tick != B.Tick ? A.Tick < B.Tick : A.Seq < B.Seq; });
  std::size_t n = 0;
  for (; n < FItems.size() && FItems[n].Tick <= Tick; ++n) {
    const TItem& i = FItems[n];
    Delta(i.Tick);
    FOut.insert(FOut.end(), FWaiting.begin() + i.Offset, FWaiting.begin() + i.Offset + i.Size);
    if (i.List >= 0) {
      TList& l = FLists[i.List];
      l.Written[0] = l.Written[1];
      l.Written[1] = {i.Tick, i.Value, i.Seq};
      l.WrittenCount = std::min(l.WrittenCount + 1, 2);
      // Its points wait in tick order; this one is the first.
      if (!l.Waiting.empty() && l.Waiting.front().Seq == i.Seq) l.Waiting.erase(l.Waiting.begin());
    }
  }
  FItems.erase(FItems.begin(), FItems.begin() + static_cast<std::ptrdiff_t>(n));
  if (FItems.empty()) {
    FWaiting.clear();
  } else if (FWaiting.size() > (std::size_t{1} << 16)) {
    // A long take always has a few points waiting: keep only theirs.
    std::vector<uint8_t> kept;
    for (TItem& i : FItems) {
      const uint32_t at = static_cast<uint32_t>(kept.size());
      kept.insert(kept.end(), FWaiting.begin() + i.Offset, FWaiting.begin() + i.Offset + i.Size);
      i.Offset = at;
    }
    FWaiting = std::move(kept);
  }
}

void TTakeEncoder::Point(int List, uint64_t Tick, int Value) {
  const int channel = List / 2;
  uint8_t m[3];
  std::size_t count;
  if (List % 2 == 0) {
    m[0] = static_cast<uint8_t>(0xE0 | channel);
    m[1] = static_cast<uint8_t>(Value & 0x7F);
    m[2] = static_cast<uint8_t>(Value >> 7);
    count = 3;
  } else {
    m[0] = static_cast<uint8_t>(0xD0 | channel);
    m[1] = static_cast<uint8_t>(Value);
    count = 2;
  }
  TList& l = FLists[List];
  uint64_t at0 = 0, at1 = 0;
  int v0 = 0, v1 = 0;
  if (Before(List, 0, at0, v0) && v0 == Value && Before(List, 1, at1, v1) && v1 == Value) {
    // A third point of one value: the run's end moves on instead, as a host
    // that keeps only the ends of such a run would have it (one in the file
    // already stays, and such a host drops it).
    if (!l.Waiting.empty()) {
    TPoint& last = l.Waiting.back();
    for (TItem& i : FItems)
      if (i.Seq == last.Seq) {
        i.Tick = Tick;
        i.Seq = FSeq;
      }
    last.Tick = Tick;
    last.Seq = FSeq++;
    return;
    }
  }
  Put(Tick, m, count, List, Value);
  l.Waiting.push_back({Tick, Value, FItems.back().Seq});
}

bool TTakeEncoder::Before(int List, int Back, uint64_t& Tick, int& Value) const {
  const TList& l = FLists[List];
  const int waiting = static_cast<int>(l.Waiting.size());
  const TPoint* p = nullptr;
  if (Back < waiting) p = &l.Waiting[static_cast<std::size_t>(waiting - 1 - Back)];
  else if (Back - waiting < l.WrittenCount) p = &l.Written[1 - (Back - waiting)];
  if (!p) return false;
  Tick = p->Tick;
  Value = p->Value;
  return true;
}

void TTakeEncoder::DropFrom(int List, uint64_t Tick) {
  std::vector<TPoint>& w = FLists[List].Waiting;
  while (!w.empty() && w.back().Tick >= Tick) {
    const uint64_t seq = w.back().Seq;
    std::erase_if(FItems, [seq](const TItem& I) { return I.Seq == seq; });
    w.pop_back();
  }
}

void TTakeEncoder::Controller(int Channel, int Kind, int Value) {
  const int list = Channel * 2 + Kind;
  const uint64_t t = FTick;
  // What the controller holds before this: its latest point, or where MIDI
  // starts it (bend centred, no pressure).
  uint64_t at = 0;
  int held = Kind == 0 ? 8192 : 0;
  auto latest = [&] {
    at = 0;
    held = Kind == 0 ? 8192 : 0;
    return Before(list, 0, at, held);
  };
  // All but one unit of the way from C to V, so that the point after it,
  // with V itself, ends no run of equal values.
  auto toward = [](int V, int C) { return V > C ? V - 1 : V < C ? V + 1 : V; };
  if (!FSounding[Channel] && t >= LeadTicks && (!FUsed[Channel] || FIdleSince[Channel] <= t - LeadTicks) &&
      Writable(t - LeadTicks)) {
    // A finger's starting value on a channel idle long enough: it goes on
    // before the note, where no note of the channel sounds, so that a host
    // that sends values at most every few ticks has sent it by the note on.
    DropFrom(list, t - LeadTicks);
    const bool any = latest();
    if (!any || at < t - LeadTicks) Point(list, t - LeadTicks, held);
    Point(list, t - SteadyTicks, toward(Value, held));
    Point(list, t, Value);
    return;
  }
  // A change: the old value held up to the tick before, the new one reached
  // at once but for a unit, and whole once a host sending at most every few
  // ticks sends it.
  DropFrom(list, t);
  const bool any = latest();
  if (any && at + 1 < t && Writable(t - 1)) Point(list, t - 1, held);
  Point(list, t, any ? toward(Value, held) : Value);
  Point(list, t + SteadyTicks, Value);
}

void TTakeEncoder::Send(const uint8_t* Message, std::size_t Count) {
  const uint8_t status = Message[0];
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case 0xE0:
      if (Count == 3) return Controller(channel, 0, Message[1] | Message[2] << 7);
      break;
    case 0xD0:
      if (Count == 2) return Controller(channel, 1, Message[1]);
      break;
    case 0x90:
      if (Count == 3 && Message[2] > 0) {
        FSounding[channel] = true;
        FUsed[channel] = true;
      }
      break;
    case 0x80:
      FSounding[channel] = false;
      FIdleSince[channel] = FTick;
      break;
  }
  Put(FTick, Message, Count);
}

void TTakeEncoder::Begin(const TTakeHeader& Header) {
  FOut.clear();
  FLastTick = FTick = 0;
  FAnyWritten = false;
  FFlushed = false;
  FFlushedTick = 0;
  FLastFrame = 0;
  FMpe.reset();
  FItems.clear();
  FWaiting.clear();
  FSeq = 0;
  for (TList& l : FLists) l = {};
  std::fill(std::begin(FSounding), std::end(FSounding), false);
  std::fill(std::begin(FUsed), std::end(FUsed), false);
  std::fill(std::begin(FIdleSince), std::end(FIdleSince), uint64_t{0});
  const uint8_t start[TrackStart] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1,
                                     static_cast<uint8_t>(TakeTicksPerQuarter >> 8),
                                     static_cast<uint8_t>(TakeTicksPerQuarter & 0xFF),
                                     'M', 'T', 'r', 'k', 0, 0, 0, 0};
  FOut.assign(start, start + TrackStart);

  Delta(0);
  PutMeta(FOut, 0x01, std::vector<uint8_t>(TakeText, TakeText + std::strlen(TakeText)));
  Delta(0);
  PutMeta(FOut, 0x51, {static_cast<uint8_t>(TakeTempo >> 16), static_cast<uint8_t>(TakeTempo >> 8),
                       static_cast<uint8_t>(TakeTempo)});
  std::vector<uint8_t> h(RecordPrefix, RecordPrefix + 4);
  h.push_back(HeaderTag);
  PutU16(h, TakeFormatVersion);
  PutU32(h, Header.SampleRate);
  PutU32(h, Header.BlockFrames);
  PutU32(h, Header.StartOffset);
  PutU32(h, static_cast<uint32_t>(Header.Phases.size()));
  for (int32_t p : Header.Phases) PutU32(h, static_cast<uint32_t>(p));
  PutU32(h, static_cast<uint32_t>(Header.State.size()));
  h.insert(h.end(), Header.State.begin(), Header.State.end());
  Delta(0);
  PutMeta(FOut, 0x7F, h);
  // The MPE configuration goes out as the output is made.
  FMpe.emplace([this](const uint8_t* Bytes, std::size_t Count) { Send(Bytes, Count); });
  for (const TTakeEvent& e : Header.Sounding) FMpe->NoteOn(e.Id, e.Frequency, e.Volume);
  WriteUpTo(0);
}

void TTakeEncoder::Add(const TTakeEvent& E) {
  FLastFrame = std::max(FLastFrame, E.Frame);
  FTick = std::max(TakeTick(E.Frame), FTick);
  // A tick Flush has written out: one tick on, so that a change still has
  // the tick before it for the old value.
  if (FFlushed && FTick <= FFlushedTick) FTick = FFlushedTick + 1;
  if (FTick > LeadTicks) WriteUpTo(FTick - LeadTicks - 1);
  std::vector<uint8_t> r(RecordPrefix, RecordPrefix + 4);
  r.reserve(4 + 1 + NotePayload);
  r.push_back(NoteTag);
  r.push_back(static_cast<uint8_t>(E.Kind));
  PutU32(r, static_cast<uint32_t>(E.Id));
  PutU32(r, std::bit_cast<uint32_t>(E.Frequency));
  PutU32(r, std::bit_cast<uint32_t>(E.Volume));
  PutU32(r, std::bit_cast<uint32_t>(E.Amplitude));
  PutU32(r, static_cast<uint32_t>(E.Slot));
  PutU32(r, static_cast<uint32_t>(E.AttackBlocks));
  PutU32(r, static_cast<uint32_t>(E.ReleaseBlocks));
  PutU64(r, E.Frame);
  std::vector<uint8_t> meta;
  PutMeta(meta, 0x7F, r);
  Put(FTick, meta.data(), meta.size());
  switch (E.Kind) {
    case TTakeEvent::On: FMpe->NoteOn(E.Id, E.Frequency, E.Volume); break;
    case TTakeEvent::Move: FMpe->NoteMove(E.Id, E.Frequency, E.Volume); break;
    case TTakeEvent::Off: FMpe->NoteOff(E.Id); break;
    case TTakeEvent::ReleaseAll: FMpe->ReleaseAll(); break;
  }
}

void TTakeEncoder::Flush() {
  WriteUpTo(FTick);
  FFlushed = true;
  FFlushedTick = FTick;
}

void TTakeEncoder::End(uint64_t EndFrame) {
  EndFrame = std::max(EndFrame, FLastFrame);
  uint64_t endTick = std::max(TakeTick(EndFrame), FTick);
  if (FAnyWritten && endTick < FLastTick) endTick = FLastTick;
  FTick = endTick;
  if (FMpe) FMpe->ReleaseAll();
  // What would only steady a controller after the last note has no use.
  std::erase_if(FItems, [endTick](const TItem& I) { return I.Tick > endTick; });
  WriteUpTo(endTick);
  std::vector<uint8_t> e(RecordPrefix, RecordPrefix + 4);
  e.push_back(EndTag);
  PutU64(e, EndFrame);
  Delta(endTick);
  PutMeta(FOut, 0x7F, e);
  Delta(endTick);
  FOut.insert(FOut.end(), EndOfTrack + 1, EndOfTrack + 4);
}

std::vector<uint8_t> EncodeTake(const TTakeHeader& Header, const std::vector<TTakeEvent>& Events, uint64_t EndFrame) {
  TTakeEncoder e;
  e.Begin(Header);
  for (const TTakeEvent& ev : Events) e.Add(ev);
  e.End(EndFrame);
  std::vector<uint8_t> file = std::move(e.Bytes());
  // The length counts only what follows the 22 bytes of chunk headers, and is known only once End
  // has run.
  PutBigU32(file.data() + TTakeEncoder::TrackLengthOffset,
            static_cast<uint32_t>(file.size() - TTakeEncoder::TrackStart));
  return file;
}

// --- Reading -----------------------------------------------------------------

std::string DescribeIgnored(const TIgnoredEvents& I) {
  if (I.Total() == 0) return {};
  std::string kinds;
  // Kinds with a count of 0 are left out, so the list in brackets names just what occurred.
  auto add = [&](uint64_t N, const char* One, const char* Many) {
    if (N == 0) return;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::to_string(N) + " " + (N == 1 ? One : Many);
  };
  add(I.Controllers, "controller change", "controller changes");
  add(I.Programs, "program change", "program changes");
  add(I.SysEx, "system exclusive message", "system exclusive messages");
  add(I.Metas, "meta event", "meta events");
  return "ignored: " + std::to_string(I.Total()) + (I.Total() == 1 ? " event" : " events") + " of other kinds (" +
         kinds + ")";
}

namespace {

// One event of a track, pointing into the file's bytes.
struct TRaw {
  uint64_t Tick;
  // Thirty-two bits are enough because ReadMidiFile refuses larger input before any track is read.
  // The file's bytes must outlive these entries.
  uint32_t Offset;  // of the data: channel data bytes, or a meta's or SysEx's payload
  uint32_t Size;
  uint8_t Status;   // channel status, 0xFF meta, 0xF0 / 0xF7 SysEx
  uint8_t Type;     // a meta's type
};

// The data bytes a channel message takes.
int DataBytes(uint8_t Status) { return (Status & 0xF0) == 0xC0 || (Status & 0xF0) == 0xD0 ? 1 : 2; }

// Reads one track's events into Out. Returns the reason reading stopped
// early ("" when the track was read whole).
std::string ReadTrack(const uint8_t* Data, std::size_t Begin, std::size_t End, std::vector<TRaw>& Out) {
  std::size_t p = Begin;
  uint64_t tick = 0;
  uint8_t running = 0;
  // Returns null on success, otherwise the reason. The exact word "cut" is a signal: ReadMidiFile
  // compares against it to tell a short file from an event that overruns its track.
  auto vlq = [&](uint32_t& V) -> const char* {
    V = 0;
    for (int i = 0; i < 4; ++i) {
      if (p >= End) return "cut";
      const uint8_t b = Data[p++];
      V = V << 7 | (b & 0x7F);
      if (!(b & 0x80)) return nullptr;
    }
    // Four bytes have been read and each had its top bit set, so the number would go on.
    return "a number longer than four bytes";
  };
  while (p < End) {
    uint32_t delta = 0;
    if (const char* why = vlq(delta)) return why;
    tick += delta;
    if (p >= End) return "cut";
    const uint8_t b = Data[p];
    TRaw e{tick, 0, 0, b, 0};
    // These leave the running status alone, so a channel message after them may still omit its
    // status byte.
    if (b == 0xFF || b == 0xF0 || b == 0xF7) {
      ++p;
      if (b == 0xFF) {
        if (p >= End) return "cut";
        e.Type = Data[p++];
      }
      uint32_t size = 0;
      if (const char* why = vlq(size)) return why;
      // Compared with what is left rather than by adding to p, so a huge claimed size cannot
      // overflow. p never passes End, which keeps the subtraction from wrapping.
      if (size > End - p) return "cut";
      e.Offset = static_cast<uint32_t>(p);
      e.Size = size;
      p += size;
    } else if (b > 0xF0) {
      return "a status byte that belongs to no file event";
    } else {
      // With running status p stays put, as this byte is already the first data byte. In 90 3C 40
      // 00 3E 40 the second event starts at 3E and reuses 90.
      if (b & 0x80) {
        running = b;
        ++p;
      } else if (running == 0) {
        return "a data byte with no status before it";
      }
      // The status is stored even where the file omitted it, so the event stands alone once tracks
      // are merged.
      e.Status = running;
      e.Size = static_cast<uint32_t>(DataBytes(running));
      if (e.Size > End - p) return "cut";
      for (uint32_t i = 0; i < e.Size; ++i)
        if (Data[p + i] & 0x80) return "a status byte inside a message";
      e.Offset = static_cast<uint32_t>(p);
      p += e.Size;
    }
    // Reached only by a whole event; whatever stops the reading leaves Out with complete entries.
    Out.push_back(e);
  }
  return {};
}

// Ticks to 48 kHz frames, exactly: frames = N / Den, N summed per tick as the
// tempo in force says.
class TClock {
 public:
  // Division as the header holds it.
  explicit TClock(uint16_t Division) {
    // With the top bit set, the high byte is the negated frame rate and the low byte the ticks per
    // frame. E7 28 means 25 and 40: FDen is 1000 and FPerTick 48000, so a tick is 48 frames.
    if (Division & 0x8000) {
      const int fps = -static_cast<int8_t>(Division >> 8);
      const unsigned perFrame = Division & 0xFF;
      // 29 stands for 29.97: 30000/1001 frames a second.
      FSmpte = true;
      FDen = (fps == 29 ? 30000u : static_cast<unsigned>(fps)) * perFrame;
      FPerTick = fps == 29 ? 48000u * 1001u : 48000u;
    } else {
      // Seconds per tick = tempo / (division x 10^6); x 48000 = 6 tempo / (125 division).
      FDen = 125u * Division;
      // The tempo in force until the file sets one. For a take's division of 24000 both FDen and
      // FPerTick are 3000000, so one tick is exactly one frame.
      SetTempo(TakeTempo);
    }
  }
  // Applies to ticks after the last one given to Frame, so Frame must be called with the tempo
  // event's own tick first. SMPTE time ignores tempo, and a tempo of 0 counts as 1.
  void SetTempo(uint32_t Tempo) {
    if (!FSmpte) FPerTick = 6ull * std::max<uint32_t>(Tempo, 1);
  }
  // Ticks must not decrease between calls. Only the result is rounded, never the running sum, so
  // errors do not build up: at 12.5 frames a tick, tick 1 gives 13 and tick 2 gives 25, not 26.
  uint64_t Frame(uint64_t Tick) {
    FN += static_cast<unsigned __int128>(Tick - FTick) * FPerTick;
    FTick = Tick;
    const unsigned __int128 f = (FN + FDen / 2) / FDen;
    return f > std::numeric_limits<uint64_t>::max() ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(f);
  }

 private:
  bool FSmpte = false;
  uint64_t FDen = 1;
  uint64_t FPerTick = 0;
  uint64_t FTick = 0;
  // The exact sum in units of 1 / FDen frame, 128 bits wide because it grows by ticks times
  // FPerTick.
  unsigned __int128 FN = 0;
};

bool IsRecord(const uint8_t* P, uint32_t Size, uint8_t Tag) {
  // The size is tested first, as the prefix and tag take five bytes and a payload may be shorter.
  return Size >= 5 && std::memcmp(P, RecordPrefix, 4) == 0 && P[4] == Tag;
}

bool ParseHeader(const uint8_t* P, uint32_t Size, TTakeHeader& H) {
  if (!IsRecord(P, Size, HeaderTag)) return false;
  std::size_t at = 5, left = Size - 5;
  if (left < 2 + 4 * 4) return false;
  H.Version = static_cast<uint16_t>(P[at] | P[at + 1] << 8);
  if (H.Version != 1 && H.Version != TakeFormatVersion) return false;
  H.SampleRate = GetU32(P + at + 2);
  H.BlockFrames = GetU32(P + at + 6);
  H.StartOffset = GetU32(P + at + 10);
  const uint32_t phases = GetU32(P + at + 14);
  at += 18;
  left -= 18;
  if (phases > left / 4 || left - 4ull * phases < 4) return false;
  H.Phases.resize(phases);
  for (uint32_t i = 0; i < phases; ++i) H.Phases[i] = static_cast<int32_t>(GetU32(P + at + 4 * i));
  at += 4ull * phases;
  left -= 4ull * phases;
  const uint32_t state = GetU32(P + at);
  if (state != left - 4) return false;
  H.State.assign(P + at + 4, P + at + 4 + state);
  return true;
}

// A note record (IsRecord with NoteTag) of the right size and kind for the
// take's version; Frame is set from the record only from version 2 on.
bool ParseNote(const uint8_t* P, uint32_t Size, uint16_t Version, TTakeEvent& E) {
  if (Size != 5 + (Version == 1 ? NotePayloadV1 : NotePayload) || P[5] > TTakeEvent::ReleaseAll) return false;
  const uint8_t* v = P + 6;
  E.Kind = static_cast<TTakeEvent::TKind>(P[5]);
  E.Id = static_cast<int32_t>(GetU32(v));
  E.Frequency = std::bit_cast<float>(GetU32(v + 4));
  E.Volume = std::bit_cast<float>(GetU32(v + 8));
  E.Amplitude = std::bit_cast<float>(GetU32(v + 12));
  E.Slot = static_cast<int32_t>(GetU32(v + 16));
  E.AttackBlocks = static_cast<int32_t>(GetU32(v + 20));
  E.ReleaseBlocks = static_cast<int32_t>(GetU32(v + 24));
  if (Version != 1) E.Frame = static_cast<uint64_t>(GetU32(v + 28)) | static_cast<uint64_t>(GetU32(v + 32)) << 32;
  return true;
}

// Our end record: the take's last frame.
bool ParseEnd(const uint8_t* P, uint32_t Size, uint64_t& Frame) {
  if (!IsRecord(P, Size, EndTag) || Size != 5 + 8) return false;
  Frame = static_cast<uint64_t>(GetU32(P + 5)) | static_cast<uint64_t>(GetU32(P + 9)) << 32;
  return true;
}

// Meta events that mean nothing to a sound: sequence number, the texts,
// channel prefix, port, End of Track, SMPTE offset, time and key signature.
// (Tempo is read.)
bool IsSilentMeta(uint8_t Type) {
  return Type <= 0x0F || Type == 0x20 || Type == 0x21 || Type == 0x2F || Type == 0x54 || Type == 0x58 || Type == 0x59;
}

// Controllers TMidiInput acts on: the RPN / NRPN selection and data entry,
// sustain, and the releases.
bool IsPlayedController(int Number) {
  return Number == 6 || Number == 38 || Number == 64 || (Number >= 98 && Number <= 101) || Number >= 120;
}

// Collects what TMidiInput makes of the channel messages, stamped with the
// frame of the message being fed.
class TCollect final : public TNoteSink {
 public:
  explicit TCollect(std::vector<TTakeEvent>& Out) : FOut(Out) {}
  // Must be set before each message is fed, because TMidiInput calls the sink from within Feed.
  uint64_t Frame = 0;
  void NoteOn(int32_t Id, float Frequency, float Volume) override { Put(TTakeEvent::On, Id, Frequency, Volume); }
  void NoteMove(int32_t Id, float Frequency, float Volume) override { Put(TTakeEvent::Move, Id, Frequency, Volume); }
  void NoteOff(int32_t Id) override { Put(TTakeEvent::Off, Id, 0.0f, 0.0f); }
  void ReleaseAll() override { Put(TTakeEvent::ReleaseAll, 0, 0.0f, 0.0f); }

 private:
  void Put(TTakeEvent::TKind Kind, int32_t Id, float Frequency, float Volume) {
    FOut.push_back({.Frame = Frame, .Kind = Kind, .Id = Id, .Frequency = Frequency, .Volume = Volume,
                    .Amplitude = 0.0f, .Slot = -1, .AttackBlocks = 0, .ReleaseBlocks = 0});
  }
  std::vector<TTakeEvent>& FOut;
};

std::string Seconds(uint64_t Frame) {
  // Roomy enough for the largest frame: 2^64 / 48000 has 15 digits before the point.
  char b[48];
  std::snprintf(b, sizeof b, "%.3f s", static_cast<double>(Frame) / TakeSampleRate);
  return b;
}

}  // namespace

bool ReadMidiFile(const uint8_t* Data, std::size_t Size, TMidiFileTake& Take, std::string& Error, bool UseRecords) {
  if (Size < 4 || std::memcmp(Data, "MThd", 4) != 0) {
    Error = "not a MIDI file (it does not start with \"MThd\")";
    return false;
  }
  if (Size < 14) {
    Error = "the MIDI file's header is cut short";
    return false;
  }
  const uint32_t headerBytes = GetBigU32(Data + 4);
  if (headerBytes < 6) {
    Error = "the MIDI file's header is too short (" + std::to_string(headerBytes) + " bytes)";
    return false;
  }
  if (headerBytes > Size - 8) {
    Error = "the MIDI file's header is cut short (it claims " + std::to_string(headerBytes) + " bytes)";
    return false;
  }
  if (Size > std::numeric_limits<uint32_t>::max()) {
    Error = "the MIDI file is too large";
    return false;
  }
  const int format = Data[8] << 8 | Data[9];
  const int tracks = Data[10] << 8 | Data[11];
  const uint16_t division = static_cast<uint16_t>(Data[12] << 8 | Data[13]);
  if (format == 2) {
    Error = "MIDI files of format 2 (independent sequences) are not played";
    return false;
  }
  if (format > 2) {
    Error = "unknown MIDI file format " + std::to_string(format);
    return false;
  }
  if (tracks == 0) {
    Error = "the MIDI file holds no track";
    return false;
  }
  if (division & 0x8000) {
    const int fps = -static_cast<int8_t>(division >> 8);
    if (fps != 24 && fps != 25 && fps != 29 && fps != 30) {
      Error = "unknown SMPTE frame rate in the MIDI file's header (" + std::to_string(fps) + ")";
      return false;
    }
    if ((division & 0xFF) == 0) {
      Error = "the MIDI file's header gives 0 ticks per SMPTE frame";
      return false;
    }
  } else if (division == 0) {
    Error = "the MIDI file's header gives 0 ticks per quarter note";
    return false;
  }

  // The track chunks; other chunks are skipped, bytes after the last track
  // are not read.
  std::vector<TRaw> raw;
  std::string problem;
  int read = 0;
  std::size_t at = 8 + std::size_t{headerBytes};
  // A damaged track is read up to the damage; the tracks after it still
  // are, as long as the chunks' lengths lead to them.
  while (read < tracks) {
    if (Size - at < 8) {
      if (problem.empty()) problem = "the file is cut short";
      break;
    }
    const uint32_t length = GetBigU32(Data + at + 4);
    const bool track = std::memcmp(Data + at, "MTrk", 4) == 0;
    const std::size_t begin = at + 8;
    const bool whole = length <= Size - begin;
    const std::size_t end = whole ? begin + length : Size;
    if (track) {
      ++read;
      const std::size_t before = raw.size();
      const std::string why = ReadTrack(Data, begin, end, raw);
      // A length beyond the file's end is only a cut if the track did not
      // end with its End of Track there (a track streamed to a pipe cannot
      // say its length).
      const bool ended = raw.size() > before && raw.back().Status == 0xFF && raw.back().Type == 0x2F;
      if (!problem.empty()) {
        // The first problem is the one said.
      } else if ((why == "cut" && !whole) || (why.empty() && !whole && !ended)) {
        problem = "the file is cut short";
      } else if (!why.empty()) {
        problem = "track " + std::to_string(read) + " is damaged (" +
                  (why == "cut" ? "an event runs past the track's end" : why) + ")";
      }
    } else if (!whole && problem.empty()) {
      problem = "the file is cut short";
    }
    if (!whole) break;
    at = end;
  }
  if (read == 0) {
    Error = "the MIDI file holds no track (" + problem + ")";
    return false;
  }
  if (raw.empty() && !problem.empty()) {
    Error = "nothing in the MIDI file could be read: " + problem;
    return false;
  }
  // Tracks run side by side: one time line, ties kept in track order.
  if (read > 1)
    std::stable_sort(raw.begin(), raw.end(), [](const TRaw& A, const TRaw& B) { return A.Tick < B.Tick; });

  TMidiFileTake t;
  t.Format = format;
  t.Tracks = read;
  if (UseRecords)
    for (const TRaw& e : raw) {
      TTakeHeader h;
      if (e.Status == 0xFF && e.Type == 0x7F && ParseHeader(Data + e.Offset, e.Size, h)) {
        t.Exact = true;
        t.Header = std::move(h);
        break;
      }
    }

  TClock clock(division);
  TCollect collect(t.Events);
  TMidiInput input(collect);
  uint64_t frame = 0;
  // Version 2 records carry their frames; version 1 ones stand on theirs.
  const bool framed = t.Exact && t.Header.Version != 1;
  uint64_t recordFrame = 0;
  bool ended = false;
  uint64_t endFrame = 0;
  for (const TRaw& e : raw) {
    frame = clock.Frame(e.Tick);
    const uint8_t* p = Data + e.Offset;
    if (e.Status == 0xFF) {
      if (e.Type == 0x51) {
        if (e.Size >= 3) clock.SetTempo(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
      } else if (e.Type == 0x7F) {
        if (e.Size == 0 || IsRecord(p, e.Size, HeaderTag)) continue;  // padding; the header is read above
        if (IsRecord(p, e.Size, EndTag)) {
          if (framed && ParseEnd(p, e.Size, endFrame)) ended = true;
          else if (t.Exact) ++t.Ignored.Metas;
          continue;
        }
        // Our note records are the events of a take, and never counted
        // otherwise; a damaged one is.
        const bool note = IsRecord(p, e.Size, NoteTag);
        TTakeEvent n;
        if (note && ParseNote(p, e.Size, t.Exact ? t.Header.Version : TakeFormatVersion, n)) {
          if (t.Exact) {
            // In time order, whatever a damaged file says.
            n.Frame = framed ? std::max(n.Frame, recordFrame) : frame;
            recordFrame = n.Frame;
            t.Events.push_back(n);
          }
        } else if (!note || t.Exact) {
          ++t.Ignored.Metas;
        }
      } else if (!IsSilentMeta(e.Type)) {
        ++t.Ignored.Metas;
      }
    } else if (e.Status == 0xF0 || e.Status == 0xF7) {
      ++t.Ignored.SysEx;
    } else if (!t.Exact) {
      const int kind = e.Status & 0xF0;
      if (kind == 0xC0) ++t.Ignored.Programs;
      if (kind == 0xB0 && !IsPlayedController(p[0])) ++t.Ignored.Controllers;
      collect.Frame = frame;
      input.Feed(e.Status);
      input.Feed(p, e.Size);
    }
  }
  t.EndFrame = framed ? (ended ? std::max(endFrame, recordFrame) : recordFrame) : frame;
  t.Cut = !problem.empty();
  if (t.Cut) t.Warning = problem + "; read up to " + Seconds(frame);
  Take = std::move(t);
  return true;
}

bool ReadMidiFile(const std::string& FileName, TMidiFileTake& Take, std::string& Error, bool UseRecords) {
  const std::string what = "Cannot read MIDI file \"" + FileName + "\"";
  // Cleared so that a leftover code is not reported; if the failing call sets none, the message
  // falls back to EIO.
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::OpenFile(FileName, "rb"), &std::fclose);
  if (!f) {
    Error = what + ": " + std::generic_category().message(errno ? errno : EIO);
    return false;
  }
  const int64_t size = platform::FileSize(f.get());
  if (size < 0) {
    Error = what + ": " + std::generic_category().message(errno ? errno : EIO);
    return false;
  }
  // Tested before the buffer is allocated, so an oversized file costs no memory.
  if (static_cast<uint64_t>(size) > MaxMidiFileBytes) {
    Error = what + ": larger than " + std::to_string(MaxMidiFileBytes >> 20) + " MiB";
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<std::size_t>(size));
  errno = 0;
  // An empty file skips the read and is refused below for lacking "MThd". A file that shrank since
  // its size was taken gives a short count and fails here.
  if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
    Error = what + ": " + std::generic_category().message(errno ? errno : EIO);
    return false;
  }
  std::string why;
  if (!ReadMidiFile(bytes.data(), bytes.size(), Take, why, UseRecords)) {
    Error = what + ": " + why;
    return false;
  }
  return true;
}

}  // namespace midi
