/*
 * Passes note operations on in the caller's thread: one sink hands them to the engine, the other
 * plays its primary sink first and then the echo.
 */
#include "engine/note_sink.h"

#include "engine/engine.h"

namespace waves {

// The result is dropped here; the engine counts what a full queue refuses.
void TEngineNotes::NoteOn(int32_t Id, float Frequency, float Volume) { FEngine.NoteOn(Id, Frequency, Volume); }
void TEngineNotes::NoteMove(int32_t Id, float Frequency, float Volume) { FEngine.NoteMove(Id, Frequency, Volume); }
void TEngineNotes::NoteOff(int32_t Id) { FEngine.NoteOff(Id); }
void TEngineNotes::ReleaseAll() { FEngine.ReleaseAllVoices(); }

void TNoteTee::NoteOn(int32_t Id, float Frequency, float Volume) {
  FPrimary.NoteOn(Id, Frequency, Volume);
  // Echo is loaded once, so clearing it after the test cannot turn this into a call through null.
  if (TNoteSink* echo = Echo()) echo->NoteOn(Id, Frequency, Volume);
}

void TNoteTee::NoteMove(int32_t Id, float Frequency, float Volume) {
  FPrimary.NoteMove(Id, Frequency, Volume);
  if (TNoteSink* echo = Echo()) echo->NoteMove(Id, Frequency, Volume);
}

void TNoteTee::NoteOff(int32_t Id) {
  FPrimary.NoteOff(Id);
  if (TNoteSink* echo = Echo()) echo->NoteOff(Id);
}

void TNoteTee::ReleaseAll() {
  FPrimary.ReleaseAll();
  if (TNoteSink* echo = Echo()) echo->ReleaseAll();
}

}  // namespace waves
