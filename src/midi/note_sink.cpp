/*
 * Passes the four note operations straight to the engine, keeping no note state; the engine is
 * held by reference and must outlive the sink.
 */
#include "midi/note_sink.h"

#include "engine/engine.h"

namespace midi {

void TEngineNotes::NoteOn(int32_t Id, float Frequency, float Volume) { FEngine.NoteOn(Id, Frequency, Volume); }
void TEngineNotes::NoteMove(int32_t Id, float Frequency, float Volume) { FEngine.NoteMove(Id, Frequency, Volume); }
void TEngineNotes::NoteOff(int32_t Id) { FEngine.NoteOff(Id); }
void TEngineNotes::ReleaseAll() { FEngine.ReleaseAllVoices(); }

}  // namespace midi
