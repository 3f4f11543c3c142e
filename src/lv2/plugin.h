#pragma once
// The LV2 instrument: the engine and the program's MIDI layer behind a thin
// adapter. Its editor (src/lv2/ui.cpp starts it, src/editor is it) plays it
// with MIDI events and edits it with patch messages on the control port; the
// notify port tells the editor what the plugin plays when that changed
// elsewhere (a preset, a restored session, a file the host chose).
//
// Threads, as LV2 has them:
// - the host's audio thread: run() and the worker's responses. Reads the
//   control ports, feeds the MIDI events to the parser with their frames,
//   applies a loaded instrument, renders; never allocates, locks, logs or
//   touches a file;
// - the worker (LV2 Worker): reads and checks an instrument file (one the
//   host names, or the one a MIDI program change chooses from the list the
//   program's browser shows), the editor's instrument bytes or a Scala file
//   (and makes the tuning), frees what no longer plays; logs what it refused;
// - the host's main thread: instantiate, activate, state save (which may run
//   beside run()) and restore (which never does).
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/log/logger.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/note_sink.h"
#include "instrument/catalogue.h"
#include "instrument/instrument_file.h"
#include "lv2/uris.h"
#include "midi/midi_input.h"
#include "tuning/tuning.h"
#include "tuning/tuning_settings.h"

namespace hmvlv2 {

// The MIDI layer's notes into the engine, each placed on the frame of the
// event being fed (into the next Render call). Remembers what each MIDI note
// plays, so that a change of the master gain can move the notes that sound
// to their new loudness, ramped as any move is.
class TFrameNotes final : public waves::TNoteSink {
 public:
  explicit TFrameNotes(waves::TEngine& Engine) : FEngine(Engine) {}
  void SetOffset(int32_t Frame) { FOffset = Frame; }
  // Frames every note is put off by: the plugin's latency.
  void SetLatency(int32_t Frames) { FLatency = Frames; }

  void NoteOn(int32_t Id, float Frequency, float Volume) override;
  void NoteMove(int32_t Id, float Frequency, float Volume) override;
  void NoteOff(int32_t Id) override;
  void ReleaseAll() override;

  // Every sounding note once more as it is, from the next block: the engine
  // takes the master gain it has now.
  void Refresh();
  int Sounding() const;

 private:
  struct TNote {
    bool Sounding = false;
    float Frequency = 0.0f;
    float Volume = 0.0f;
  };
  static constexpr int kNotes = 16 * 128;  // every channel and key
  TNote* Find(int32_t Id);

  int32_t Offset() const { return FOffset + FLatency; }

  waves::TEngine& FEngine;
  int32_t FOffset = 0;
  int32_t FLatency = 0;
  TNote FNotes[kNotes];
};

// An instrument as a file gave it, with the file's name when it came from one.
struct TInstrument {
  instrument::TInstrumentFile File;
  std::string Path;                  // empty: from a session, a preset or the editor
  std::vector<unsigned char> Bytes;  // File as a session keeps it, for the notify port
  bool Announce = false;             // the editor is told once it plays (it did not send it)
  bool Follow = false;               // held notes glide to it, as to a choice in the program
};

// The player's tuning as a session keeps it: the Scala files' text (empty:
// the built-in scale ScaleId, no keyboard map) and names, the root, the
// rounding strength and whether only the scale's notes show (what an
// editor's surface rounds with and shows; MIDI keys play the tuning's
// pitches whatever they are).
struct TTuningChoice {
  std::string ScaleText, ScaleFile;
  std::string ScaleId = tuning::ChromaticId;  // empty while a Scala scale plays
  std::string MapText, MapFile;
  int Root = tuning::DefaultRoot;
  int Strength = 0;
  bool ScaleNotesOnly = false;
  // The editor's last tuning message that this answers (not a session's).
  int32_t Sequence = 0;
};

// A choice made into the tuning that plays it, built off the audio thread.
struct TTuningPlay {
  TTuningChoice Choice;
  tuning::TTuning Tuning;
};

// The tuning a choice makes; nullptr with the reason ("the scale: line 3:
// ...") when its text does not read. Root and strength are clamped.
std::unique_ptr<TTuningPlay> MakeTuning(TTuningChoice Choice, std::string& Why);

class TPlugin {
 public:
  // nullptr when the host lacks a required feature or the rate is outside
  // MinBankRate..MaxBankRate (logged when the host has a log). Bundle: the
  // bundle's folder, where the bundled instruments are looked for from.
  static TPlugin* Create(double Rate, const char* Bundle, const LV2_Feature* const* Features);
  ~TPlugin();

  void Connect(uint32_t Port, void* Data);
  void Activate();
  void Run(uint32_t Frames) noexcept;

  LV2_State_Status Save(LV2_State_Store_Function Store, LV2_State_Handle Handle);
  LV2_State_Status Restore(LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle);
  LV2_Worker_Status Work(LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle, uint32_t Size,
                         const void* Data);
  LV2_Worker_Status WorkResponse(uint32_t Size, const void* Data);

  // What a session would keep now: the instrument file's bytes, the tuning.
  std::vector<unsigned char> SessionBytes() const;
  TTuningChoice SessionTuning() const;
  waves::TEngine& Engine() { return *FEngine; }

 private:
  struct TUris {
    LV2_URID AtomChunk, AtomPath, AtomObject, AtomBlank, AtomSequence, MidiEvent;
    LV2_URID PatchSet, PatchGet, PatchProperty, PatchValue;
    LV2_URID Instrument, InstrumentFile;
    LV2_URID AtomInt, AtomFloat, AtomBool, AtomTuple, AtomVector;
    LV2_URID SpectrumSlots, MainSlot, Gain, Preview;
    LV2_URID AtomString, ScaleFile, Scale, KeyboardMapFile, KeyboardMap, TuningRoot, RoundingStrength;
    LV2_URID BuiltinScale, ScaleNotesOnly, PatchPut, PatchBody, PatchSequence;
    LV2_URID ClipGain;
  };
  // The editor's instrument bytes on their way from run() to the worker,
  // copied into one of a few buffers made up front: run() never allocates,
  // and a host's worker queue may be smaller than an instrument.
  struct TChunk {
    std::atomic<bool> Busy{false};  // run() fills it, the worker frees it
    uint32_t Size = 0;
    unsigned char Bytes[instrument::OldFileBytes];
  };
  static constexpr int kChunks = 4;
  TPlugin(LV2_URID_Map* Map, LV2_Log_Log* Log, LV2_Worker_Schedule* Schedule, const waves::TRateBank& Bank,
          const std::string& Bundle);
  void ReadControls() noexcept;
  // Rendering ahead: whole blocks, each a block before the host hears it,
  // every event put off by as much. Off: a block ends where a call ends.
  void SetRenderAhead(bool On) noexcept;
  void HandleEvent(const LV2_Atom_Event* Event, int32_t Offset) noexcept;
  void HandlePatch(const LV2_Atom_Object* Object) noexcept;
  void HandleEdit(LV2_URID Property, const LV2_Atom* Value) noexcept;
  void TakeChunk(const LV2_Atom* Value) noexcept;
  void PlayInstrument(const instrument::TInstrumentFile& File) noexcept;
  void NotifyFile(int64_t Frame) noexcept;
  void NotifyInstrument() noexcept;
  void NotifyTuning(int64_t Frame) noexcept;
  // What the engine found clipped in this call, kept as the instrument's
  // gain; told to an editor once the last telling is far enough behind.
  void WatchClipping(uint32_t Frames) noexcept;
  void NotifyClip() noexcept;
  // What each key plays, from the tuning and the A4 port (audio thread, no
  // allocation; restore too).
  void RetuneKeys() noexcept;
  // Path: a file's name, or a built-in scale's id. Sequence: the editor's
  // number for its message (a host's has none), answered even when the
  // change is refused, so the editor shows what plays.
  LV2_Worker_Status WorkTuning(uint32_t Kind, const char* Path, int32_t Number, std::optional<int32_t> Sequence,
                               LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle);
  LV2_Worker_Status ApplyTuning(TTuningChoice Choice, LV2_Worker_Respond_Function Respond,
                                LV2_Worker_Respond_Handle Handle);
  void KeepTuning(const TTuningChoice& Choice);
  // MIDI program Program (0..127): entry Program of the instruments' list,
  // read and checked (worker).
  LV2_Worker_Status WorkProgram(int32_t Program, LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle);
  // A file read and checked, made whole and kept for the session, handed to
  // the audio thread (worker).
  LV2_Worker_Status Offer(std::unique_ptr<TInstrument> Loaded, LV2_Worker_Respond_Function Respond,
                          LV2_Worker_Respond_Handle Handle);
  bool IsTuningProperty(LV2_URID Key) const;
  void AskInstrument() noexcept;
  // The instrument made to play, with its bytes.
  std::unique_ptr<TInstrument> Made(std::unique_ptr<instrument::TInstrumentFile> File, std::string Path) const;
  void KeepForSession(const instrument::TInstrumentFile& File);
  // A checked file made whole for the engine: a main slot it does not set
  // is the one that plays.
  void Complete(instrument::TInstrumentFile& File) const;

  TUris FUris{};
  LV2_URID_Map* FMap;
  LV2_Log_Logger FLogger{};
  LV2_Worker_Schedule* FSchedule;
  LV2_Atom_Forge FForge{};

  std::unique_ptr<waves::TEngine> FEngine;
  std::unique_ptr<TFrameNotes> FNotes;
  std::unique_ptr<midi::TMidiInput> FMidi;
  // The folders a MIDI program change chooses from, as the program's
  // browser lists them (set at the start, read by the worker).
  std::vector<instrument::TCatalogueFolder> FFolders;

  // Ports.
  const LV2_Atom_Sequence* FControl = nullptr;
  LV2_Atom_Sequence* FNotify = nullptr;
  float* FOut[2] = {nullptr, nullptr};
  const float* FParams[PortCount] = {};
  float* FLatencyPort = nullptr;
  int32_t FLatency = 0;  // frames

  // What run() last applied of the controls (NaN: nothing yet).
  float FApplied[PortCount];
  float FInstrumentGain = waves::DefaultMasterGain;
  float FVolume = 1.0f;  // the volume control's factor in the engine's gain
  bool FGainChanged = true;
  bool FNotifyPending = false;     // the file parameter's value
  bool FNotifyInstrument = false;  // the instrument, for the editor
  bool FAskInstrument = false;     // an instrument of the editor's was lost: it sends it again
  bool FPreview = false;
  // The instrument that plays (audio thread; restore, which never runs
  // beside it, replaces it).
  TInstrument* FPlaying = nullptr;
  std::unique_ptr<TChunk[]> FChunks;
  // The tuning that plays (audio thread; restore replaces it), and the A4 it
  // plays at.
  TTuningPlay* FTuning = nullptr;
  double FA4Hz = tuning::DefaultA4Hz;
  bool FNotifyTuning = false;

  // What a saved session holds; written by the worker and restore, read by save.
  mutable std::mutex FSessionLock;
  std::unique_ptr<instrument::TInstrumentFile> FSession;
  TTuningChoice FSessionTuning;

  // The lowest instrument gain at which what clipped since the last notice
  // would have stayed within full scale (infinite: nothing clipped), the
  // frames until the next notice may go, and the frames between notices.
  float FClipLowest = std::numeric_limits<float>::infinity();
  int64_t FClipWait = 0;
  int64_t FClipSpacing = 0;

  static constexpr int kChunk = 8192;
  int16_t FSamples[kChunk];
};

// The plugin's descriptor (lv2_descriptor's only entry), for the tests and
// the fuzz harness that run the plugin without loading its library.
const LV2_Descriptor* Descriptor();

}  // namespace hmvlv2
