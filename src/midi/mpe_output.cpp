#include "midi/mpe_output.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace midi {

double FrequencyKey(float Frequency) { return 69.0 + 12.0 * std::log2(static_cast<double>(Frequency) / 440.0); }

int VolumeValue(float Volume, int Lowest) {
  const double v = std::sqrt(std::clamp(static_cast<double>(Volume), 0.0, 1.0)) * 127.0;
  return std::clamp(static_cast<int>(std::lround(v)), Lowest, 127);
}

TMpeOutput::TMpeOutput(TSender Sender) : FSender(std::move(Sender)) {
  for (int k = 0; k < 128; ++k) FKeyPitches[k] = k;
  SendConfiguration();
}

void TMpeOutput::SetKeyPitches(const TKeyPitches& Pitches) {
  std::lock_guard<std::mutex> hold(FLock);
  FKeyPitches = Pitches;
  FTuned = false;
  for (int k = 0; k < 128; ++k) FTuned |= !(Pitches[k] == k);
}

int TMpeOutput::NearestKey(double Key) const {
  const int plain = std::clamp(static_cast<int>(std::lround(Key)), 0, 127);
  if (!FTuned) return plain;
  int best = -1;
  double distance = 0.0;
  for (int k = 0; k < 128; ++k) {
    const double d = std::fabs(FKeyPitches[k] - Key);
    if (std::isnan(d)) continue;
    if (best < 0 || d < distance) best = k, distance = d;
  }
  return best < 0 ? plain : best;
}

TMpeOutput::~TMpeOutput() { ReleaseAll(); }

void TMpeOutput::Send(uint8_t A, uint8_t B, uint8_t C) {
  const uint8_t m[3] = {A, B, C};
  if (FSender) FSender(m, 3);
}

void TMpeOutput::Send(uint8_t A, uint8_t B) {
  const uint8_t m[2] = {A, B};
  if (FSender) FSender(m, 2);
}

void TMpeOutput::SendConfiguration() {
  std::lock_guard<std::mutex> hold(FLock);
  // RPN 6 on the manager channel: a lower zone of 15 members. The selection
  // stays (no data entry follows that could change it): a host that keeps
  // only each controller's last value, as hosts do with a recorded take,
  // still sends a selection and its value, where a deselection at the end
  // would leave it only the null RPN.
  Send(0xB0, 101, 0);
  Send(0xB0, 100, 6);
  Send(0xB0, 6, Members);
  // The receiver's default is 48 already; saying so costs little.
  for (int c = 1; c <= Members; ++c) {
    const uint8_t cc = static_cast<uint8_t>(0xB0 | c);
    Send(cc, 101, 0);
    Send(cc, 100, 0);
    Send(cc, 6, static_cast<uint8_t>(BendRange));
  }
}

void TMpeOutput::Start(TFinger& F, int Channel, int32_t Id, float Frequency, float Volume) {
  const double key = FrequencyKey(Frequency);
  F.Active = true;
  F.Id = Id;
  F.Key = NearestKey(key);
  F.KeyPitch = std::isnan(FKeyPitches[F.Key]) ? F.Key : FKeyPitches[F.Key];
  F.Pressure = -1;
  F.Bend = -1;
  F.Used = ++FClock;
  // Bend and pressure first, so the note starts at its pitch and loudness.
  Update(F, Channel, Frequency, Volume);
  Send(static_cast<uint8_t>(0x90 | Channel), static_cast<uint8_t>(F.Key),
       static_cast<uint8_t>(VolumeValue(Volume, 1)));
}

void TMpeOutput::Update(TFinger& F, int Channel, float Frequency, float Volume) {
  const double semis = std::clamp(FrequencyKey(Frequency) - F.KeyPitch, -static_cast<double>(BendRange),
                                  static_cast<double>(BendRange));
  const int bend = std::clamp(static_cast<int>(std::lround(8192.0 + semis / BendRange * 8192.0)), 0, 16383);
  if (bend != F.Bend) {
    F.Bend = bend;
    Send(static_cast<uint8_t>(0xE0 | Channel), static_cast<uint8_t>(bend & 0x7F), static_cast<uint8_t>(bend >> 7));
  }
  const int pressure = VolumeValue(Volume, 0);
  if (pressure != F.Pressure) {
    F.Pressure = pressure;
    Send(static_cast<uint8_t>(0xD0 | Channel), static_cast<uint8_t>(pressure));
  }
}

void TMpeOutput::Stop(TFinger& F, int Channel) {
  Send(static_cast<uint8_t>(0x80 | Channel), static_cast<uint8_t>(F.Key), 64);
  F.Active = false;
  F.Used = ++FClock;
}

void TMpeOutput::NoteOn(int32_t Id, float Frequency, float Volume) {
  if (!(Frequency > 0.0f)) return;
  std::lock_guard<std::mutex> hold(FLock);
  // A free channel, the one idle longest so a releasing note elsewhere keeps
  // its tail; with all fifteen busy the oldest note gives way, as the
  // engine's own voices do.
  int best = -1;
  for (int i = 0; i < Members; ++i) {
    const TFinger& f = FFingers[i];
    if (best < 0) {
      best = i;
      continue;
    }
    const TFinger& b = FFingers[best];
    if (f.Active != b.Active ? !f.Active : f.Used < b.Used) best = i;
  }
  TFinger& f = FFingers[best];
  if (f.Active) Stop(f, best + 1);
  Start(f, best + 1, Id, Frequency, Volume);
}

void TMpeOutput::NoteMove(int32_t Id, float Frequency, float Volume) {
  if (!(Frequency > 0.0f)) return;
  std::lock_guard<std::mutex> hold(FLock);
  for (int i = 0; i < Members; ++i) {
    TFinger& f = FFingers[i];
    if (!f.Active || f.Id != Id) continue;
    if (std::abs(FrequencyKey(Frequency) - f.KeyPitch) > BendRange) {
      // Further than the bend reaches: the finger plays a new key.
      Stop(f, i + 1);
      Start(f, i + 1, Id, Frequency, Volume);
    } else {
      Update(f, i + 1, Frequency, Volume);
    }
    return;
  }
}

void TMpeOutput::NoteOff(int32_t Id) {
  std::lock_guard<std::mutex> hold(FLock);
  for (int i = 0; i < Members; ++i)
    if (FFingers[i].Active && FFingers[i].Id == Id) {
      Stop(FFingers[i], i + 1);
      return;
    }
}

void TMpeOutput::ReleaseAll() {
  std::lock_guard<std::mutex> hold(FLock);
  for (int i = 0; i < Members; ++i)
    if (FFingers[i].Active) Stop(FFingers[i], i + 1);
}

}  // namespace midi
