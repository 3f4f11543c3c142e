/*
 * Passes note operations on to the engine, and repeats them to the echoes that are set. The tee
 * calls its primary sink first and then the echoes in slot order, all on the calling thread. It
 * keeps no list of held notes, so an echo set in the middle of a note gets that note's NoteOff
 * without its NoteOn.
 */
#include "engine/note_sink.h"

#include "engine/engine.h"

namespace waves {

void TEngineNotes::NoteOn(int32_t Id, float Frequency, float Volume) { FEngine.NoteOn(Id, Frequency, Volume); }
void TEngineNotes::NoteMove(int32_t Id, float Frequency, float Volume) { FEngine.NoteMove(Id, Frequency, Volume); }
void TEngineNotes::NoteOff(int32_t Id) { FEngine.NoteOff(Id); }
void TEngineNotes::ReleaseAll() { FEngine.ReleaseAllVoices(); }

void TNoteTee::NoteOn(int32_t Id, float Frequency, float Volume) {
  FPrimary.NoteOn(Id, Frequency, Volume);
  // Each slot is loaded once into a local, so the null test and the call use the same pointer even
  // if SetEcho clears the slot in between.
  for (int slot = 0; slot < EchoSlots; ++slot)
    if (TNoteSink* echo = Echo(slot)) echo->NoteOn(Id, Frequency, Volume);
}

void TNoteTee::NoteMove(int32_t Id, float Frequency, float Volume) {
  FPrimary.NoteMove(Id, Frequency, Volume);
  for (int slot = 0; slot < EchoSlots; ++slot)
    if (TNoteSink* echo = Echo(slot)) echo->NoteMove(Id, Frequency, Volume);
}

void TNoteTee::NoteOff(int32_t Id) {
  FPrimary.NoteOff(Id);
  for (int slot = 0; slot < EchoSlots; ++slot)
    if (TNoteSink* echo = Echo(slot)) echo->NoteOff(Id);
}

void TNoteTee::ReleaseAll() {
  FPrimary.ReleaseAll();
  for (int slot = 0; slot < EchoSlots; ++slot)
    if (TNoteSink* echo = Echo(slot)) echo->ReleaseAll();
}

}  // namespace waves
