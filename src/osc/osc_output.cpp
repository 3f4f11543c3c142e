/*
 * Encodes each note operation and passes the bytes to FSend before returning; nothing is queued or
 * remembered between calls, so messages leave in the order the notes are played.
 */
#include "osc/osc_output.h"

#include "osc/osc_message.h"

namespace osc {

void TOscOutput::NoteOn(int32_t Id, float Frequency, float Volume) {
  FSend(EncodeMessage({"/harmoven/note/start", {Int(Id), Float(Frequency), Float(Volume)}}));
}

void TOscOutput::NoteMove(int32_t Id, float Frequency, float Volume) {
  FSend(EncodeMessage({"/harmoven/note/move", {Int(Id), Float(Frequency), Float(Volume)}}));
}

void TOscOutput::NoteOff(int32_t Id) { FSend(EncodeMessage({"/harmoven/note/end", {Int(Id)}})); }

void TOscOutput::ReleaseAll() { FSend(EncodeMessage({"/harmoven/note/end_all", {}})); }

}  // namespace osc
