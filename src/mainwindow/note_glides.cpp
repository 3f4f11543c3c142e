#include "mainwindow/note_glides.h"

#include <chrono>

#include "engine/note_sink.h"
#include "tuning/tuning.h"

namespace mainwindow {

TNoteGlides::TNoteGlides(waves::TNoteSink& Notes, tuning::TTuningSettings& Tuning) : FNotes(Notes), FTuning(Tuning) {
  const auto start = std::chrono::steady_clock::now();
  Clock = [start] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  FTimer.setInterval(TickMilliseconds);
  QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
  // A new strength applies to the notes held now from their next move or
  // tick on, as a new range mode always has. The old one holds up to now:
  // a note held still at 0 % (which no tick moves) must not take the time it
  // was held for glide time and jump to its note at the first tick.
  FListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart Part) {
    if (Part != tuning::TTuningSettings::tpStrength) return;
    const double now = Clock();
    for (auto& [key, note] : FPlaying) {
      note.Glide.Tick(now);
      note.Glide.SetStrength(FTuning.Strength());
    }
    Follow();
  });
}

TNoteGlides::~TNoteGlides() { FTuning.RemoveListener(FListener); }

float TNoteGlides::Frequency(surface::TSurfacePitch Pitch) const {
  return tuning::PlayedFrequency(FTuning.Strength() >= 100 ? Pitch.Target : Pitch.Raw);
}

float TNoteGlides::On(TPlayer Who, int32_t Id, surface::TSurfacePitch Pitch, float Volume) {
  TNote note{tuning::TGlide(FTuning.Strength()), Volume, 0.0f};
  note.Frequency = tuning::PlayedFrequency(note.Glide.Update(Clock(), Pitch.Raw, Pitch.Target));
  const float f = note.Frequency;
  FPlaying.insert_or_assign({Who, Id}, std::move(note));
  FNotes.NoteOn(Id, f, Volume);
  Follow();
  return f;
}

float TNoteGlides::Move(TPlayer Who, int32_t Id, surface::TSurfacePitch Pitch, float Volume) {
  float f;
  if (const auto it = FPlaying.find({Who, Id}); it != FPlaying.end()) {
    TNote& note = it->second;
    note.Volume = Volume;
    note.Frequency = f = tuning::PlayedFrequency(note.Glide.Update(Clock(), Pitch.Raw, Pitch.Target));
  } else {
    // Not one of ours (its start went unplayed): the engine finds no voice,
    // and a MIDI output none either; it is passed on all the same.
    f = Frequency(Pitch);
  }
  FNotes.NoteMove(Id, f, Volume);
  Follow();
  return f;
}

void TNoteGlides::Off(TPlayer Who, int32_t Id) {
  FPlaying.erase({Who, Id});
  FNotes.NoteOff(Id);
  Follow();
}

void TNoteGlides::Tick() {
  const double t = Clock();
  for (auto& [key, note] : FPlaying) {
    if (note.Glide.Settled()) continue;
    const float f = tuning::PlayedFrequency(note.Glide.Tick(t));
    if (f == note.Frequency) continue;
    note.Frequency = f;
    FNotes.NoteMove(key.second, f, note.Volume);
  }
  Follow();
}

bool TNoteGlides::Gliding() const {
  for (const auto& [key, note] : FPlaying)
    if (!note.Glide.Settled()) return true;
  return false;
}

void TNoteGlides::Follow() {
  if (Gliding()) {
    if (!FTimer.isActive()) FTimer.start();
  } else if (FTimer.isActive()) {
    FTimer.stop();
  }
}

}  // namespace mainwindow
