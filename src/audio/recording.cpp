#include "audio/recording.h"

#include <algorithm>
#include <cctype>
#include <thread>

namespace audio {

// Only a dot after the last slash starts an extension, compared without regard to case:
// "x/Song.WAV" gives "x/Song.mid", "a.b/song" gives "a.b/song.mid" and "song.mp3" gives
// "song.mp3.mid".
std::string TakeFileName(const std::string& WavName) {
  const std::size_t slash = WavName.find_last_of('/');
  const std::size_t dot = WavName.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    std::string ext = WavName.substr(dot);
    // The parameter is unsigned char because tolower is undefined for negative values, which bytes
    // beyond ASCII can be as plain char.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".wav") return WavName.substr(0, dot) + ".mid";
  }
  return WavName + ".mid";
}

TRecording::TRecording() : FState(std::make_unique<waves::TRenderState>()) {}

TRecording::~TRecording() { (void)Stop(); }

platform::TStatus TRecording::Start(const std::string& WavName, std::string* FailedFile) {
  if (Recording()) return {};
  if (platform::TStatus started = FWave.Start(WavName); !started) {
    if (FailedFile) *FailedFile = WavName;
    return started;
  }
  const std::string takeName = TakeFileName(WavName);
  FBegun.store(false);
  FFrames.store(0);
  try {
    // The header is passed as a callback, since the engine's state does not exist yet at this
    // point.
    FTake.Start(takeName, [this] { return Header(); });
  } catch (const std::system_error& e) {
    (void)FWave.Stop();
    if (FailedFile) *FailedFile = takeName;
    return platform::TStatus::Failure("Cannot create file \"" + takeName + "\": " + e.code().message(), e.code());
  }
  // Stored last and with release order, so a sound thread that sees Armed also sees FBegun and
  // FFrames reset.
  FPhase.store(Armed, std::memory_order_release);
  return {};
}

platform::TStatus TRecording::Stop() {
  if (!Recording() && !FTake.Recording()) return {};
  // From here the sound thread takes nothing more into either file; a
  // render it is recording now is finished first.
  FPhase.store(Idle);
  while (FInRender.load()) std::this_thread::yield();
  platform::TStatus status = FWave.Stop();
  try {
    FTake.Stop(FFrames.load(std::memory_order_acquire));
  } catch (const std::system_error& e) {
    if (status) status = platform::TStatus::Failure(std::string(e.what()), e.code());
  }
  return status;
}

std::error_code TRecording::WriteError(std::string* Text) {
  // A full disk fails both files: the player hears of it once.
  std::error_code wave = FWave.WriteError(Text);
  std::string takeText;
  // The take is asked even when the WAV failed, so its own failure is used up now; its text then
  // goes to a spare string and the WAV's reason stays in Text.
  std::error_code take = FTake.WriteError(wave ? &takeText : Text);
  return wave ? wave : take;
}

midi::TTakeHeader TRecording::Header() const {
  midi::TTakeHeader h;
  // A take stopped before its first block holds nothing to render.
  if (!FBegun.load(std::memory_order_acquire)) return h;
  h.BlockFrames = static_cast<uint32_t>(FState->BlockFrames);
  h.StartOffset = 0;  // a take begins at a block start
  h.Phases.assign(FState->Phases, FState->Phases + waves::SlotCount);
  h.State = waves::EncodeState(*FState);
  // What sounds already, as notes another program can play on.
  for (const waves::TVoiceState& v : FState->Voices) {
    if (v.State != waves::vsRamp && v.State != waves::vsHold) continue;
    midi::TTakeEvent e;
    e.Id = v.Id;
    e.Frequency = waves::SlotFrequency[v.Slot];
    // Undoes the master gain: an amplitude of 0.1 at gain 0.4 becomes volume 0.25. A gain of zero
    // gives 0 instead of a division by zero.
    e.Volume = FState->MasterGain > 0.0f ? std::clamp(v.Amplitude / FState->MasterGain, 0.0f, 1.0f) : 0.0f;
    h.Sounding.push_back(e);
  }
  return h;
}

void TRecording::BeforeRender(waves::TEngine& Engine) noexcept {
  // Announced before the phase is read: Stop stores Idle first, then waits
  // for the render's end, so a render that began rolling is recorded whole,
  // its notes and its sound.
  FInRender.store(true);
  const int phase = FPhase.load();
  FRenderRolls = phase == Rolling;
  int armed = Armed;
  if (phase == Armed && FPhase.compare_exchange_strong(armed, Asked)) {
    FState->Saved.store(false, std::memory_order_relaxed);
    Engine.SaveStateAtNextBlock(FState.get());
  }
}

// Whether this render is recorded: it began rolling, or the take begins in it.
bool TRecording::Takes() noexcept { return FRenderRolls || Roll(); }

// Moves an asked recording on once the engine has saved its state.
bool TRecording::Roll() noexcept {
  const int phase = FPhase.load(std::memory_order_acquire);
  if (phase == Rolling) return true;
  if (phase != Asked || !FState->Saved.load(std::memory_order_acquire)) return false;
  int asked = Asked;
  // Fails when Stop has set Idle in the meantime; the recording then does not begin.
  if (!FPhase.compare_exchange_strong(asked, Rolling)) return false;
  // Set before Begin, because Header returns an empty header while this is false.
  FBegun.store(true, std::memory_order_release);
  FTake.Begin();
  return true;
}

void TRecording::AfterRender(const int16_t* Out, int Frames, uint64_t First) noexcept {
  if (!Takes()) {
    FRenderRolls = false;
    FInRender.store(false, std::memory_order_release);
    return;
  }
  const uint64_t from = FState->Frame;
  const int skip = from > First ? static_cast<int>(std::min<uint64_t>(from - First, static_cast<uint64_t>(Frames))) : 0;
  for (int done = skip; done < Frames; done += TRecorder::MaxAppendFrames)
    FWave.Append(Out + done, std::min(Frames - done, TRecorder::MaxAppendFrames));
  FFrames.fetch_add(static_cast<uint64_t>(Frames - skip), std::memory_order_release);
  FRenderRolls = false;
  FInRender.store(false, std::memory_order_release);
}

void TRecording::Observe(void* Self, const waves::TNoteEvent& Event, uint64_t Frame) noexcept {
  auto* r = static_cast<TRecording*>(Self);
  if (!r->Takes() || Frame < r->FState->Frame) return;
  midi::TTakeEvent e;
  e.Frame = Frame - r->FState->Frame;
  e.Kind = static_cast<midi::TTakeEvent::TKind>(Event.Kind);
  e.Id = Event.Id;
  e.Frequency = Event.Frequency;
  e.Volume = Event.Volume;
  e.Amplitude = Event.Amplitude;
  e.Slot = Event.Slot;
  e.AttackBlocks = Event.AttackBlocks;
  e.ReleaseBlocks = Event.ReleaseBlocks;
  r->FTake.Append(e);
}

}  // namespace audio
