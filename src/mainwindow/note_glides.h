#pragma once
// The surface's notes on their way to the note sink, each drawn towards the
// tuning's notes by a glide of its own (tuning::TGlide at the tuning's
// rounding strength): the mouse's note, each finger's and the webcam's. The
// inputs give the finger's raw pitch and the scale note nearest it at every
// event; while some glide has not settled, a timer moves its note on every
// 10 ms. At strength 0 and 100 a glide is always settled, so the sink sees
// exactly the operations the inputs make, with the smooth and the standard
// tone range's frequencies.
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "tuning/glide.h"
#include "tuning/surface.h"
#include "tuning/tuning_settings.h"

namespace waves {
class TNoteSink;
}

namespace mainwindow {

// Who plays a note; each numbers its notes in its own way.
enum class TPlayer : uint8_t { Mouse, Touch, Webcam, Remote };

class TNoteGlides {
 public:
  static constexpr int TickMilliseconds = 10;

  TNoteGlides(waves::TNoteSink& Notes, tuning::TTuningSettings& Tuning);
  ~TNoteGlides();
  TNoteGlides(const TNoteGlides&) = delete;
  TNoteGlides& operator=(const TNoteGlides&) = delete;

  // NoteOn with a new glide's first pitch (a note the player already holds
  // under Id starts afresh); returns the frequency played.
  float On(TPlayer Who, int32_t Id, surface::TSurfacePitch Pitch, float Volume);
  // NoteMove: the finger is at Pitch now. Returns the frequency played.
  float Move(TPlayer Who, int32_t Id, surface::TSurfacePitch Pitch, float Volume);
  // NoteOff; the glide ends.
  void Off(TPlayer Who, int32_t Id);

  // What a new contact at Pitch plays: the scale's note at strength 100,
  // else the finger's own pitch.
  float Frequency(surface::TSurfacePitch Pitch) const;
  // The tuning whose notes the glides are drawn to.
  const tuning::TTuning& Tuning() const { return FTuning.Tuning(); }

  // Moves every note whose glide has not settled on to the clock's time; the
  // timer calls it while there is one.
  void Tick();
  bool Gliding() const;
  const QTimer& Timer() const { return FTimer; }

  // Seconds on a steady clock; a test sets its own.
  std::function<double()> Clock;

 private:
  struct TNote {
    tuning::TGlide Glide;
    float Volume;
    float Frequency;  // the last one sent
  };
  using TKey = std::pair<TPlayer, int32_t>;
  void Follow();

  waves::TNoteSink& FNotes;
  tuning::TTuningSettings& FTuning;
  int FListener = 0;
  std::map<TKey, TNote> FPlaying;
  QTimer FTimer;
};

}  // namespace mainwindow
