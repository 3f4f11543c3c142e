#pragma once
// The program's OSC address space: checked messages to note operations and
// to what the program does with the others. Plain C++, no I/O: the socket's
// thread feeds datagrams in; notes go straight to a note sink (the engine's
// queue, as MIDI's do), the rest to the program through TControls and
// TInstrumentChoice, which hand them over to the thread that owns them.
//
//   /harmoven/note/on       key velocity   a key (0..127, a whole number) as a MIDI
//                                          key plays it, in the tuning; velocity
//                                          0..1 (0 lets go), loudness velocity²
//   /harmoven/note/off      key
//   /harmoven/surface/touch id x y         a finger id (0..1048575) at x across
//                                          and y up the surface, 0..1 each: down,
//                                          or moved when it is already down
//   /harmoven/surface/release id
//   /harmoven/volume        value          the volume bar, 0..1
//   /harmoven/attack        ms             the attack time, rounded to its 21.3 ms
//   /harmoven/release       ms             steps (21..533 and 21..4267 ms)
//   /harmoven/instrument/next              with no argument, or a number: a
//   /harmoven/instrument/previous          button's press (not 0) steps, its
//                                          release (0) does nothing
//   /harmoven/instrument/select name|index an instrument of the browser by its
//                                          name (never a path) or its place
//                                          in the list, from 0
// Numbers may come as int32, float32, int64 or double; a key, an id or an
// index must be a whole number. Anything else (other types, values out of
// range or not finite, other addresses, bytes that are not OSC) is ignored
// and said once per kind through the log.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/note_sink.h"
#include "midi/midi_input.h"
#include "osc/osc_message.h"

namespace osc {

// OSC keys take ids from here up, one per key, beside MIDI's (midi_input.h).
constexpr int32_t OscNoteIdBase = 0x48000000;
constexpr int32_t MaxTouchId = (1 << 20) - 1;

// What the program does with the checked messages that are not notes. Called
// on the socket's thread: an implementation hands them over to its own.
class TControls {
 public:
  virtual ~TControls() = default;
  virtual void Touch(int32_t Id, double X, double Y) = 0;
  virtual void Release(int32_t Id) = 0;
  virtual void SetVolume(double Value) = 0;
  // In the settings' steps (blocks of 1024 frames), within their ranges.
  virtual void SetAttack(int Blocks) = 0;
  virtual void SetRelease(int Blocks) = 0;
};

// The instrument browser as the network may steer it: never a file.
class TInstrumentChoice {
 public:
  virtual ~TInstrumentChoice() = default;
  virtual void Next() = 0;
  virtual void Previous() = 0;
  virtual void SelectByName(const std::string& Name) = 0;
  virtual void SelectByIndex(int Index) = 0;
};

// A name the browser may be asked for: 1 to 255 bytes, no folder separator,
// no control character, not "." or "..".
bool AcceptableInstrumentName(const std::string& Name);

// A time in milliseconds to the setting's steps, or -1 when it rounds outside
// the setting's range (or is not finite).
int MillisecondsToBlocks(double Milliseconds, int MinBlocks, int MaxBlocks);

class TOscInput {
 public:
  using TLog = std::function<void(const std::string&)>;
  // Log: where the once-per-kind lines go; empty: standard error.
  TOscInput(waves::TNoteSink& Notes, TControls& Controls, TInstrumentChoice& Instruments, TLog Log = {});

  // A datagram as it arrived.
  void Packet(const uint8_t* Bytes, std::size_t Size);
  void Handle(const TMessage& Message);

  // What each key plays (as TMidiInput's); any thread. Sounding keys keep
  // their pitch.
  void SetKeyPitches(const midi::TMidiInput::TKeyPitches& Pitches);
  // Lets go every key this input holds.
  void ReleaseKeys();

  // The kinds of fault said once each: per address, wrong arguments and
  // values out of range; any address not ours; bytes that are not OSC.
  enum TFault : int { WrongArguments, OutOfRange, FaultKinds };

 private:
  void Fault(std::size_t Address, TFault Kind, const TMessage& Message, const std::string& Why);
  void Unknown(const TMessage& Message);
  void NoteOn(const TMessage& Message);
  void NoteOff(const TMessage& Message);
  void Touch(const TMessage& Message);
  void Release(const TMessage& Message);
  void Setting(std::size_t Address, const TMessage& Message);
  void Step(std::size_t Address, const TMessage& Message);
  void Select(const TMessage& Message);

  waves::TNoteSink& FNotes;
  TControls& FControls;
  TInstrumentChoice& FInstruments;
  TLog FLog;
  std::atomic<double> FKeyPitches[128];
  std::array<bool, 128> FSounding{};
  std::vector<TMessage> FMessages;  // a datagram's, reused
  static constexpr std::size_t AddressCount = 10;
  std::array<std::array<std::atomic<bool>, FaultKinds>, AddressCount> FSaid{};
  std::atomic<bool> FSaidUnknown{false};
  std::atomic<bool> FSaidNotOsc{false};
};

}  // namespace osc
