#pragma once
// The notes the surface and the webcam play, sent on as MPE so that they can
// play another synthesizer: the lower zone with 15 member channels, one
// channel per finger, the note on at the nearest key, pitch bend (±48
// semitones) for the exact pitch and channel pressure for the loudness.
// Plain C++: the bytes go to a sender (the platform's MIDI output port).
// Any thread may call it; calls are serialised here (MIDI output is not on
// the sound path).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "engine/note_sink.h"

namespace midi {

using waves::TNoteSink;

class TMpeOutput final : public TNoteSink {
 public:
  using TSender = std::function<void(const uint8_t* Bytes, std::size_t Count)>;
  explicit TMpeOutput(TSender Sender);
  ~TMpeOutput() override;

  // Announces the zone (RPN 6 = 15 on channel 1, bend range 48 on the
  // members); sent by the constructor, again on demand.
  void SendConfiguration();

  // What each key plays at the receiver, as a fractional MIDI note (69 at
  // 440 Hz; NaN: the key is not played): a receiver that plays its keys in
  // a tuning of its own (the plugin does) bends from the tuned key's pitch.
  // A note starts on the played key nearest its pitch and keeps that key's
  // pitch to bend from while it lasts, as the receiver keeps it. Until this
  // is called, every key plays its own number (twelve-tone equal from 440).
  using TKeyPitches = std::array<double, 128>;
  void SetKeyPitches(const TKeyPitches& Pitches);

  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

  static constexpr int Members = 15;
  static constexpr float BendRange = 48.0f;

 private:
  struct TFinger {
    bool Active = false;
    int32_t Id = 0;
    int Key = 0;
    double KeyPitch = 0.0;  // what the receiver plays at Key, which the bend is from
    int Pressure = -1;
    int Bend = -1;
    uint64_t Used = 0;  // when the channel last started or let go of a note, for reuse order
  };
  void Send(uint8_t A, uint8_t B, uint8_t C);
  void Send(uint8_t A, uint8_t B);
  void Start(TFinger& F, int Channel, int32_t Id, float Frequency, float Volume);
  void Stop(TFinger& F, int Channel);
  void Update(TFinger& F, int Channel, float Frequency, float Volume);
  // The played key nearest Key (a fractional note), or the nearest key when
  // the receiver plays none.
  int NearestKey(double Key) const;

  std::mutex FLock;
  TSender FSender;
  TFinger FFingers[Members];  // channels 2..16 (index 0 is channel 2)
  uint64_t FClock = 0;
  TKeyPitches FKeyPitches;
  bool FTuned = false;  // FKeyPitches is not each key's own number
};

// The key nearest a frequency (may be outside 0..127) and the rest in semitones.
double FrequencyKey(float Frequency);
// Loudness 0..1 to a 1..127 velocity or 0..127 pressure: the velocity curve's inverse.
int VolumeValue(float Volume, int Lowest);

}  // namespace midi
