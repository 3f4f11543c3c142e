/*
 * Turns OSC datagrams into notes, touches, settings and instrument changes. Packet decodes a
 * datagram and hands each message to Handle, which picks a handler by the exact path; the handler
 * checks its arguments before it acts on the note sink, the controls or the instrument choice.
 * Messages that fail go to Fault or Unknown, which log the first of a kind and drop the rest
 * silently. Keys played by note on are tracked in FSounding, so that each id handed to the sink
 * names one voice.
 */
#include "osc/osc_input.h"

#include <cmath>
#include <cstdio>

#include "settings/settings_store.h"

namespace osc {

namespace {

struct TAddress {
  const char* Path;
  const char* Takes;  // what the log says it wants
};

// In the order of the handlers' indexes below.
constexpr TAddress Addresses[] = {
    {"/harmoven/note/on", "a key (0 to 127) and a velocity (0 to 1)"},
    {"/harmoven/note/off", "a key (0 to 127)"},
    {"/harmoven/surface/touch", "a finger's id (0 to 1048575) and x and y (0 to 1)"},
    {"/harmoven/surface/release", "a finger's id (0 to 1048575)"},
    {"/harmoven/volume", "a value from 0 to 1"},
    {"/harmoven/attack", "a time in ms (21 to 533)"},
    {"/harmoven/release", "a time in ms (21 to 4267)"},
    {"/harmoven/instrument/next", "nothing, or a button's number"},
    {"/harmoven/instrument/previous", "nothing, or a button's number"},
    {"/harmoven/instrument/select", "an instrument's name or its place in the list (from 0)"},
};
// These index Addresses and FSaid and are the cases in Handle, so a new address goes into the
// table and this list at the same position.
enum : std::size_t { aNoteOn, aNoteOff, aTouch, aRelease, aVolume, aAttack, aReleaseTime, aNext, aPrevious, aSelect };
// Catches a row added or lost, but not two rows swapped.
static_assert(sizeof Addresses / sizeof Addresses[0] == 10);

// A whole number within Min..Max.
bool Whole(const TArg& A, double Min, double Max, int32_t& Out) {
  // 60.0 passes and 60.5 does not. Out is left alone on failure.
  if (!A.Numeric() || !std::isfinite(A.Number) || A.Number != std::floor(A.Number) || A.Number < Min ||
      A.Number > Max)
    return false;
  // The cast relies on the range check, so Min and Max must themselves fit an int32_t.
  Out = static_cast<int32_t>(A.Number);
  return true;
}

// Both ends count as inside; NaN and infinities are refused, and Out is written only on success.
bool Unit(const TArg& A, double& Out) {
  if (!A.Numeric() || !std::isfinite(A.Number) || A.Number < 0.0 || A.Number > 1.0) return false;
  Out = A.Number;
  return true;
}

// Too many arguments fail as well as too few, so handlers may index up to Count - 1 afterwards.
bool AllNumeric(const TMessage& M, std::size_t Count) {
  if (M.Args.size() != Count) return false;
  for (const TArg& a : M.Args)
    if (!a.Numeric()) return false;
  return true;
}

// Gives the path and the argument types for the log, not the values.
std::string Shown(const TMessage& M) {
  std::string types = M.Types();
  return M.Path + (types.empty() ? std::string(" (no arguments)") : " (" + types + ")");
}

}  // namespace

// What passes is a single path component of at most 255 bytes, without control characters.
bool AcceptableInstrumentName(const std::string& Name) {
  if (Name.empty() || Name.size() > 255 || Name == "." || Name == "..") return false;
  // As unsigned char, the bytes of UTF-8 letters are 0x80 and up and pass; as a signed char they
  // would be negative and fall below 0x20.
  for (unsigned char c : Name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return false;
  return true;
}

// Returns -1 for a refusal, so MinBlocks must not be negative. 100 ms is 4.69 blocks and gives 5.
int MillisecondsToBlocks(double Milliseconds, int MinBlocks, int MaxBlocks) {
  if (!std::isfinite(Milliseconds)) return -1;
  // A block is 1024 frames at 48 kHz.
  const double blocks = std::nearbyint(Milliseconds * 48.0 / 1024.0);
  // The limits apply to the rounded count, so a time slightly outside them can still round to an
  // accepted block. Checking before the cast keeps huge values away from int.
  if (blocks < MinBlocks || blocks > MaxBlocks) return -1;
  return static_cast<int>(blocks);
}

TOscInput::TOscInput(waves::TNoteSink& Notes, TControls& Controls, TInstrumentChoice& Instruments, TLog Log)
    : FNotes(Notes), FControls(Controls), FInstruments(Instruments), FLog(std::move(Log)) {
  // With a default in place, the other methods can call FLog without testing it.
  if (!FLog) FLog = [](const std::string& Line) { std::fprintf(stderr, "harmoven-synth: OSC: %s\n", Line.c_str()); };
  // Until SetKeyPitches is called each key plays its own number, twelve-tone equal.
  for (int key = 0; key < 128; ++key) FKeyPitches[key].store(key, std::memory_order_relaxed);
}

// Each entry is atomic but the table as a whole is not: a note on arriving meanwhile gets either
// the old or the new pitch of its key. That is enough, as a note reads one entry only. Notes
// already sounding are not retuned here.
void TOscInput::SetKeyPitches(const midi::TMidiInput::TKeyPitches& Pitches) {
  for (int key = 0; key < 128; ++key) FKeyPitches[key].store(Pitches[key], std::memory_order_relaxed);
}

// Lets go of the keys NoteOn started; fingers from Touch are not recorded here and stay down.
void TOscInput::ReleaseKeys() {
  for (int key = 0; key < 128; ++key)
    if (FSounding[key]) {
      // Cleared so that a note off arriving later for this key sends nothing more.
      FSounding[key] = false;
      FNotes.NoteOff(OscNoteIdBase + key);
    }
}

// A datagram that fails to decode has none of its messages handled. exchange returns the previous
// value, so just the first caller logs.
void TOscInput::Packet(const uint8_t* Bytes, std::size_t Size) {
  if (!DecodePacket(Bytes, Size, FMessages)) {
    if (!FSaidNotOsc.exchange(true))
      FLog("ignoring a datagram of " + std::to_string(Size) +
           " bytes that is not OSC; further ones are ignored without a word");
    return;
  }
  for (const TMessage& m : FMessages) Handle(m);
}

// One flag per address and kind: a wrong argument count for note/on does not hide a later value
// out of range there. Why ends in a colon because the address and what it takes follow it.
void TOscInput::Fault(std::size_t Address, TFault Kind, const TMessage& Message, const std::string& Why) {
  if (FSaid[Address][Kind].exchange(true)) return;
  FLog("ignoring " + Shown(Message) + ": " + Why + " " + Addresses[Address].Path + " takes " +
       Addresses[Address].Takes + "; further ones like it are ignored without a word");
}

// All unknown addresses share one flag, so a controller sending many of them costs a single line.
void TOscInput::Unknown(const TMessage& Message) {
  if (FSaidUnknown.exchange(true)) return;
  FLog("ignoring " + Shown(Message) + ": not an address of this program (harmoven-synth --help lists them); "
       "further unknown addresses are ignored without a word");
}

// When no path matches, the search ends at AddressCount, which falls to the default case.
void TOscInput::Handle(const TMessage& Message) {
  std::size_t address = 0;
  while (address < AddressCount && Message.Path != Addresses[address].Path) ++address;
  switch (address) {
    case aNoteOn: NoteOn(Message); break;
    case aNoteOff: NoteOff(Message); break;
    case aTouch: Touch(Message); break;
    case aRelease: Release(Message); break;
    case aVolume:
    case aAttack:
    case aReleaseTime: Setting(address, Message); break;
    case aNext:
    case aPrevious: Step(address, Message); break;
    case aSelect: Select(Message); break;
    default: Unknown(Message); break;
  }
}

void TOscInput::NoteOn(const TMessage& M) {
  if (!AllNumeric(M, 2)) return Fault(aNoteOn, WrongArguments, M, "the wrong arguments:");
  int32_t key = 0;
  double velocity = 0;
  if (!Whole(M.Args[0], 0, 127, key) || !Unit(M.Args[1], velocity))
    return Fault(aNoteOn, OutOfRange, M, "a value out of range:");
  const int32_t id = OscNoteIdBase + key;
  // Tested before the pitch is looked up, so a key that a new tuning has silenced while it sounds
  // can still be let go.
  if (velocity == 0.0) {
    // As MIDI's velocity 0: the key is let go.
    if (FSounding[key]) FNotes.NoteOff(id);
    FSounding[key] = false;
    return;
  }
  const double pitch = FKeyPitches[key].load(std::memory_order_relaxed);
  if (std::isnan(pitch)) return;  // a key the tuning leaves silent
  // The same key again before its off: the old sound ends, so the id names
  // one voice only.
  if (FSounding[key]) FNotes.NoteOff(id);
  FSounding[key] = true;
  const float v = static_cast<float>(velocity);
  // Squaring makes velocity 0.5 a volume of 0.25; midi::VolumeValue takes the root again when it
  // sends notes on.
  FNotes.NoteOn(id, midi::KeyFrequency(pitch), v * v);
}

void TOscInput::NoteOff(const TMessage& M) {
  if (!AllNumeric(M, 1)) return Fault(aNoteOff, WrongArguments, M, "the wrong arguments:");
  int32_t key = 0;
  if (!Whole(M.Args[0], 0, 127, key)) return Fault(aNoteOff, OutOfRange, M, "a value out of range:");
  // An off without a sounding key is normal, for instance after an on that the tuning left silent.
  if (!FSounding[key]) return;
  FSounding[key] = false;
  FNotes.NoteOff(OscNoteIdBase + key);
}

// There is no separate message for a finger's first contact and its movement; both arrive here
// with the same id and are passed on alike.
void TOscInput::Touch(const TMessage& M) {
  if (!AllNumeric(M, 3)) return Fault(aTouch, WrongArguments, M, "the wrong arguments:");
  int32_t id = 0;
  double x = 0, y = 0;
  if (!Whole(M.Args[0], 0, MaxTouchId, id) || !Unit(M.Args[1], x) || !Unit(M.Args[2], y))
    return Fault(aTouch, OutOfRange, M, "a value out of range:");
  FControls.Touch(id, x, y);
}

void TOscInput::Release(const TMessage& M) {
  if (!AllNumeric(M, 1)) return Fault(aRelease, WrongArguments, M, "the wrong arguments:");
  int32_t id = 0;
  if (!Whole(M.Args[0], 0, MaxTouchId, id)) return Fault(aRelease, OutOfRange, M, "a value out of range:");
  FControls.Release(id);
}

// Volume is passed on as a fraction, while the two times are first converted to whole blocks.
void TOscInput::Setting(std::size_t Address, const TMessage& M) {
  if (!AllNumeric(M, 1)) return Fault(Address, WrongArguments, M, "the wrong arguments:");
  const double value = M.Args[0].Number;
  if (Address == aVolume) {
    double v = 0;
    if (!Unit(M.Args[0], v)) return Fault(Address, OutOfRange, M, "a value out of range:");
    FControls.SetVolume(v);
    return;
  }
  const settings::TSettingId id = Address == aAttack ? settings::AttackTime : settings::ReleaseTime;
  // The limits come from the settings, but the milliseconds in Addresses are written by hand, so a
  // changed range needs its text changed too.
  const settings::TSettingRange& range = settings::Range(id);
  const int blocks = MillisecondsToBlocks(value, range.Min, range.Max);
  if (blocks < 0) return Fault(Address, OutOfRange, M, "a value out of range:");
  if (Address == aAttack)
    FControls.SetAttack(blocks);
  else
    FControls.SetRelease(blocks);
}

// A button that sends 1 when pressed and 0 when let go steps once; a message without arguments
// steps too.
void TOscInput::Step(std::size_t Address, const TMessage& M) {
  if (M.Args.size() > 1 || (M.Args.size() == 1 && !M.Args[0].Numeric()))
    return Fault(Address, WrongArguments, M, "the wrong arguments:");
  if (M.Args.size() == 1) {
    if (!std::isfinite(M.Args[0].Number)) return Fault(Address, OutOfRange, M, "a value out of range:");
    if (M.Args[0].Number == 0.0) return;  // a button let go
  }
  if (Address == aNext)
    FInstruments.Next();
  else
    FInstruments.Previous();
}

// The argument's type decides: text "3" is looked up as a name, the number 3 as a place in the
// list.
void TOscInput::Select(const TMessage& M) {
  if (M.Args.size() != 1 || (!M.Args[0].Numeric() && !M.Args[0].Textual()))
    return Fault(aSelect, WrongArguments, M, "the wrong arguments:");
  const TArg& a = M.Args[0];
  if (a.Textual()) {
    if (!AcceptableInstrumentName(a.Text)) return Fault(aSelect, OutOfRange, M, "not an instrument's name:");
    FInstruments.SelectByName(a.Text);
    return;
  }
  int32_t index = 0;
  // This bound only keeps the index within int32_t; the list's actual length is not checked here.
  if (!Whole(a, 0, 1 << 20, index)) return Fault(aSelect, OutOfRange, M, "a value out of range:");
  FInstruments.SelectByIndex(index);
}

}  // namespace osc
