#pragma once
// What the MIDI file reader promises whatever the bytes, checked by the
// libFuzzer harness and by the tests' replay of kept inputs: a file is
// either refused with a message, changing nothing, or read into operations
// in time order that the engine can take, the same whether or not our take
// records are used (but for the end a take's own records give); a take read
// from its records, written again, reads back bit for bit; the engine state a take carries is taken or refused
// with a reason.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/render_state.h"
#include "midi/midi_file.h"
#include "midi/midi_input.h"

namespace midicheck {

#define MIDICHECK_REQUIRE(cond) \
  do {                          \
    if (!(cond)) return #cond;  \
  } while (0)

inline bool SameEvent(const midi::TTakeEvent& A, const midi::TTakeEvent& B) {
  return A.Frame == B.Frame && A.Kind == B.Kind && A.Id == B.Id &&
         std::bit_cast<uint32_t>(A.Frequency) == std::bit_cast<uint32_t>(B.Frequency) &&
         std::bit_cast<uint32_t>(A.Volume) == std::bit_cast<uint32_t>(B.Volume) &&
         std::bit_cast<uint32_t>(A.Amplitude) == std::bit_cast<uint32_t>(B.Amplitude) && A.Slot == B.Slot &&
         A.AttackBlocks == B.AttackBlocks && A.ReleaseBlocks == B.ReleaseBlocks;
}

inline std::string CheckRead(const midi::TMidiFileTake& T, std::size_t Size) {
  MIDICHECK_REQUIRE(T.Format == 0 || T.Format == 1);
  MIDICHECK_REQUIRE(T.Tracks >= 1 && static_cast<std::size_t>(T.Tracks) * 8 <= Size);
  MIDICHECK_REQUIRE(T.Cut == !T.Warning.empty());
  uint64_t last = 0;
  for (const midi::TTakeEvent& e : T.Events) {
    MIDICHECK_REQUIRE(e.Frame >= last);
    last = e.Frame;
    if (T.Exact) continue;
    // What TMidiInput makes of channel messages: MIDI ids, playable values.
    MIDICHECK_REQUIRE(e.Id >= midi::MidiNoteIdBase && e.Id < midi::MidiNoteId(16, 0));
    MIDICHECK_REQUIRE(e.Kind != midi::TTakeEvent::ReleaseAll);
    if (e.Kind != midi::TTakeEvent::Off) {
      MIDICHECK_REQUIRE(std::isfinite(e.Frequency) && e.Frequency > 0.0f);
      MIDICHECK_REQUIRE(e.Volume >= 0.0f && e.Volume <= 1.0f);
    }
  }
  MIDICHECK_REQUIRE(T.EndFrame >= last);
  return {};
}

// The first promise the reader broke on these bytes; empty when none.
inline std::string MidiFileFault(const uint8_t* Data, std::size_t Size) {
  midi::TMidiFileTake take;
  take.Format = 77;
  std::string error;
  const bool ok = midi::ReadMidiFile(Data, Size, take, error);
  midi::TMidiFileTake plain;
  std::string plainError;
  const bool plainOk = midi::ReadMidiFile(Data, Size, plain, plainError, false);
  MIDICHECK_REQUIRE(ok == plainOk);
  if (!ok) {
    MIDICHECK_REQUIRE(!error.empty() && error == plainError);
    MIDICHECK_REQUIRE(take.Format == 77 && take.Events.empty());
    return {};
  }
  if (std::string f = CheckRead(take, Size); !f.empty()) return f;
  if (std::string f = CheckRead(plain, Size); !f.empty()) return f;
  MIDICHECK_REQUIRE(!plain.Exact);
  MIDICHECK_REQUIRE(plain.Cut == take.Cut);
  // A take's records from version 2 on carry its frames and its end; the
  // rest end on the last event's tick.
  const bool framed = take.Exact && take.Header.Version >= 2;
  MIDICHECK_REQUIRE(framed || plain.EndFrame == take.EndFrame);
  if (!take.Exact) {
    MIDICHECK_REQUIRE(plain.Events.size() == take.Events.size());
    return {};
  }
  {
    auto state = std::make_unique<waves::TRenderState>();
    std::string why;
    if (!waves::DecodeState(take.Header.State.data(), take.Header.State.size(), *state, why))
      MIDICHECK_REQUIRE(!why.empty());
  }
  // Written again (within frames a re-encoding bridges quickly: padding
  // every 2^28 ticks).
  if (take.EndFrame > (uint64_t{1} << 40)) return {};
  const std::vector<uint8_t> again = midi::EncodeTake(take.Header, take.Events, take.EndFrame);
  midi::TMidiFileTake back;
  MIDICHECK_REQUIRE(midi::ReadMidiFile(again.data(), again.size(), back, error));
  MIDICHECK_REQUIRE(back.Exact && !back.Cut && back.EndFrame == take.EndFrame);
  // (Written in the writer's version, whatever the take's was.)
  MIDICHECK_REQUIRE(back.Header.Version == midi::TakeFormatVersion && back.Header.SampleRate == take.Header.SampleRate &&
                    back.Header.BlockFrames == take.Header.BlockFrames &&
                    back.Header.StartOffset == take.Header.StartOffset && back.Header.Phases == take.Header.Phases &&
                    back.Header.State == take.Header.State);
  MIDICHECK_REQUIRE(back.Events.size() == take.Events.size());
  for (std::size_t i = 0; i < take.Events.size(); ++i) MIDICHECK_REQUIRE(SameEvent(back.Events[i], take.Events[i]));
  return {};
}

#undef MIDICHECK_REQUIRE

}  // namespace midicheck
