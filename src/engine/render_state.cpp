/*
 * Turns the voices of a saved render state into bytes and back, and checks saved phases against
 * the slot tables. Encoder and decoder walk the same order of 32-bit fields, with no lengths or
 * tags between them, so a change to one needs the same change in the other. Decoding gathers
 * everything in local copies and writes to State only once the last byte has been accounted for.
 * The block length and the phases are not in these bytes.
 */
#include "engine/render_state.h"

#include "engine/render_pool.h"

#include <cmath>
#include <cstring>

namespace waves {

namespace {

// 2: each voice's own step after its levels.
constexpr uint32_t VoicesVersion = 2;
// Longer than any attack, release or glide at the smallest block.
constexpr int32_t MaxBlocksLeft = 1 << 20;

// Lowest byte first whatever the machine's own order: 0x01020304 goes out as 04 03 02 01.
void Put32(std::vector<uint8_t>& Out, uint32_t V) {
  for (int i = 0; i < 4; ++i) Out.push_back(static_cast<uint8_t>(V >> (8 * i)));
}

void PutFloat(std::vector<uint8_t>& Out, float V) {
  uint32_t bits;
  std::memcpy(&bits, &V, 4);
  Put32(Out, bits);
}

// A cursor over the bytes still unread. A read that fails leaves both the cursor and the caller's
// value as they were.
struct TReader {
  const uint8_t* At;
  const uint8_t* End;
  bool Get32(uint32_t& V) {
    if (End - At < 4) return false;
    V = uint32_t{At[0]} | uint32_t{At[1]} << 8 | uint32_t{At[2]} << 16 | uint32_t{At[3]} << 24;
    At += 4;
    return true;
  }
  bool GetInt(int32_t& V) {
    uint32_t u;
    if (!Get32(u)) return false;
    V = static_cast<int32_t>(u);
    return true;
  }
  bool GetFloat(float& V) {
    uint32_t u;
    if (!Get32(u)) return false;
    std::memcpy(&V, &u, 4);
    return true;
  }
};

// Decides whether a voice's levels are in the bytes at all, so both directions must ask this same
// question or every later field is read from the wrong place.
bool Sounding(int32_t State) { return State == vsRamp || State == vsHold || State == vsRelease; }

}  // namespace

std::vector<uint8_t> EncodeState(const TRenderState& State) {
  std::vector<uint8_t> out;
  Put32(out, VoicesVersion);
  Put32(out, static_cast<uint32_t>(State.Ranges));
  Put32(out, VoiceCount);
  for (int v = 0; v < VoiceCount; ++v) {
    const TVoiceState& s = State.Voices[v];
    Put32(out, static_cast<uint32_t>(s.Id));
    Put32(out, static_cast<uint32_t>(s.State));
    Put32(out, static_cast<uint32_t>(s.Slot));
    PutFloat(out, s.Amplitude);
    Put32(out, static_cast<uint32_t>(s.AttackLeft));
    Put32(out, static_cast<uint32_t>(s.ReleaseLeft));
    if (Sounding(s.State))
      for (int k = 0; k < SlotCount; ++k) PutFloat(out, State.Levels[v][k]);
    // The flag is masked by the state because the decoder refuses next levels on a voice that does
    // not sound.
    const bool next = s.HasNext && Sounding(s.State);
    Put32(out, static_cast<uint32_t>(s.StepFrames));
    Put32(out, static_cast<uint32_t>(s.StepDone));
    Put32(out, next ? 1u : 0u);
    if (next)
      for (int k = 0; k < SlotCount; ++k) PutFloat(out, State.NextLevels[v][k]);
  }
  return out;
}

bool DecodeState(const uint8_t* Data, std::size_t Size, TRenderState& State, std::string& Error) {
  TReader r{Data, Data + Size};
  uint32_t version = 0, ranges = 0, count = 0;
  if (!r.Get32(version) || !r.Get32(ranges) || !r.Get32(count)) {
    Error = "the voices are cut short";
    return false;
  }
  // The count must match exactly, since the voices go into arrays of fixed size.
  if ((version != 1 && version != VoicesVersion) || count != VoiceCount) {
    Error = "the voices are of another version";
    return false;
  }
  if (ranges < 1 || ranges > static_cast<uint32_t>(MaxThreads)) {
    Error = "the ranges are out of range";
    return false;
  }
  TVoiceState voices[VoiceCount];
  // Levels go straight into a copy: a damaged entry leaves State as it was.
  std::vector<float> levels(static_cast<std::size_t>(VoiceCount) * SlotCount, 0.0f);
  std::vector<float> nextLevels(static_cast<std::size_t>(VoiceCount) * SlotCount, 0.0f);
  // Fills row v of a flat voices-by-slots array. NaN and infinities are refused here, so they
  // can't reach the ramps.
  auto getLevels = [&](int v, std::vector<float>& Into) {
    for (int k = 0; k < SlotCount; ++k) {
      float& level = Into[static_cast<std::size_t>(v) * SlotCount + k];
      if (!r.GetFloat(level)) {
        Error = "the voices are cut short";
        return false;
      }
      if (!std::isfinite(level)) {
        Error = "voice " + std::to_string(v + 1) + " holds a level out of range";
        return false;
      }
    }
    return true;
  };
  for (int v = 0; v < VoiceCount; ++v) {
    TVoiceState& s = voices[v];
    if (!r.GetInt(s.Id) || !r.GetInt(s.State) || !r.GetInt(s.Slot) || !r.GetFloat(s.Amplitude) ||
        !r.GetInt(s.AttackLeft) || !r.GetInt(s.ReleaseLeft)) {
      Error = "the voices are cut short";
      return false;
    }
    // The slot is checked because it is an index; -1 is the lowest count accepted for attack and
    // release.
    if (s.State < vsFree || s.State > vsRelease || s.Slot < 0 || s.Slot >= SlotCount || !std::isfinite(s.Amplitude) ||
        s.AttackLeft < -1 || s.AttackLeft > MaxBlocksLeft || s.ReleaseLeft < -1 ||
        s.ReleaseLeft > MaxBlocksLeft) {
      Error = "voice " + std::to_string(v + 1) + " holds a value out of range";
      return false;
    }
    if (Sounding(s.State) && !getLevels(v, levels)) return false;
    // Version 1 has no step fields: such a voice starts a step one block long, with no next
    // levels. State.BlockFrames must therefore be set before decoding.
    s.StepFrames = State.BlockFrames;
    s.StepDone = 0;
    s.HasNext = false;
    if (version == 1) continue;
    int32_t next = 0;
    if (!r.GetInt(s.StepFrames) || !r.GetInt(s.StepDone) || !r.GetInt(next)) {
      Error = "the voices are cut short";
      return false;
    }
    // Steps of whole groups of four frames, no longer than the longest block.
    if (s.StepFrames < 4 || s.StepFrames > BlockSamples || s.StepFrames % 4 != 0 || s.StepDone < 0 ||
        s.StepDone >= s.StepFrames || s.StepDone % 4 != 0 || next < 0 || next > 1 || (next && !Sounding(s.State))) {
      Error = "voice " + std::to_string(v + 1) + " holds a step out of range";
      return false;
    }
    s.HasNext = next == 1;
    if (s.HasNext && !getLevels(v, nextLevels)) return false;
  }
  // Leftover bytes mean that the fields were not what they seemed, so nothing is taken over.
  if (r.At != r.End) {
    Error = "the voices are followed by bytes of unknown meaning";
    return false;
  }
  State.Ranges = static_cast<int32_t>(ranges);
  for (int v = 0; v < VoiceCount; ++v) {
    State.Voices[v] = voices[v];
    // Voices without levels in the bytes copy zeros, which clears whatever State held for them
    // before.
    std::memcpy(State.Levels[v], &levels[static_cast<std::size_t>(v) * SlotCount], sizeof(float) * SlotCount);
    std::memcpy(State.NextLevels[v], &nextLevels[static_cast<std::size_t>(v) * SlotCount], sizeof(float) * SlotCount);
  }
  return true;
}

// Accepts 0 up to and including the slot's last group, and stops at the first slot outside that.
// Slots are named from 0 in the message, voices above from 1.
bool CheckPhases(const int32_t* Phases, std::string& Error) {
  for (int s = 0; s < SlotCount; ++s) {
    if (Phases[s] < 0 || Phases[s] > SlotLastGroup[s]) {
      Error = "the phase of slot " + std::to_string(s) + " is out of range";
      return false;
    }
  }
  return true;
}

}  // namespace waves
