#pragma once
// The surface's, the keyboard's and the webcam's notes as OSC messages, for
// another program to follow: a note sink beside the engine in the program's
// tee. Each operation becomes one message, handed to Send (the program's
// socket, which never waits); called on the thread that plays, never the
// sound's.
//
//   /harmoven/note/start id frequency volume   (int32, float Hz, float 0..1)
//   /harmoven/note/move  id frequency volume
//   /harmoven/note/end   id
//   /harmoven/note/end_all
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/note_sink.h"

namespace osc {

class TOscOutput final : public waves::TNoteSink {
 public:
  using TSend = std::function<void(const std::vector<uint8_t>& Datagram)>;
  explicit TOscOutput(TSend Send) : FSend(std::move(Send)) {}

  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

 private:
  TSend FSend;
};

}  // namespace osc
