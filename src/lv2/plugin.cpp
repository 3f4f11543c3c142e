#include "lv2/plugin.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <optional>

#include "engine/tables.h"
#include "platform/user_folders.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hmvlv2 {

namespace {

// The worker's messages: a file to load (its path follows), the editor's
// instrument bytes to check (in a buffer of the plugin's) or that were too
// long to take, an instrument to apply (to the audio thread) or to free (back
// to the worker), and the editor's instrument refused (to the audio thread);
// a Scala file to load, a built-in scale or a number of the tuning to set,
// a tuning to apply or to free; a MIDI program to choose.
enum TMessageKind : uint32_t {
  kLoad = 1, kApply, kFree, kParse, kTooLong, kRefused,
  kLoadScale, kLoadMap, kSetRoot, kSetStrength, kApplyTuning, kFreeTuning,
  kSetBuiltin, kSetNotesOnly, kProgram
};
struct TPointerMessage {
  uint32_t Kind;
  TInstrument* Instrument;
};
struct TTuningMessage {
  uint32_t Kind;
  TTuningPlay* Tuning;
};
// The editor's sequence number of the message, when it gave one.
struct TSequence {
  uint32_t Given = 0;
  int32_t Number = 0;
  std::optional<int32_t> Value() const { return Given ? std::optional<int32_t>(Number) : std::nullopt; }
};
struct TNumberMessage {
  uint32_t Kind;
  int32_t Number;
  TSequence Sequence;
};
struct TChunkMessage {
  uint32_t Kind;
  uint32_t Value;  // the buffer (kParse) or the length refused (kTooLong)
};
constexpr std::size_t kMaxPath = 4096;
struct TLoadMessage {
  uint32_t Kind;
  TSequence Sequence;
  char Path[kMaxPath];
};

// The tables are built once per process, whichever instance comes first.
std::mutex& TablesLock() {
  // Made on first use and never deleted, so it stays valid even while the process tears down its
  // statics.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

const waves::TRateBank& BankFor(int Rate) {
  // Held over both the check and the build: a second instance starting meanwhile waits, then finds
  // the tables ready instead of building them again.
  std::lock_guard<std::mutex> hold(TablesLock());
  if (Rate == waves::SampleRate) {
    if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  } else if (!waves::BankBuilt()) {
    waves::InitBank(waves::SlotCount);
  }
  return waves::RateBank(Rate);
}

// A fresh instance plays a plain sine at the main slot, as harmoven-cli's
// "sine" does, until a preset, a file or a session gives it an instrument.
std::unique_ptr<instrument::TInstrumentFile> SineInstrument() {
  auto f = std::make_unique<instrument::TInstrumentFile>();
  f->Version = instrument::FileVersion;
  f->Slots = instrument::FileSlots;
  // The main slot is marked as set, the same form Complete gives a loaded file, so a session saved
  // before any file is loaded names its slot too.
  f->StoredMainSlot = f->MainSlot = waves::DefaultMainSlot;
  f->SetsMainSlot = true;
  f->MasterGain = waves::DefaultMasterGain;
  for (int i = 0; i < settings::SettingCount; ++i)
    f->Positions[i] = settings::Range(static_cast<settings::TSettingId>(i)).Default;
  f->Spectrum[waves::DefaultMainSlot] = 1.0f;
  return f;
}

constexpr float kUnclipped = std::numeric_limits<float>::infinity();

// The volume control's decibels over the instrument's own gain.
float VolumeFactor(float Db) { return static_cast<float>(std::pow(10.0, static_cast<double>(Db) / 20.0)); }

// Rounds to whole blocks. With blocks of 1024 frames at 48 kHz (21.33 ms), 50 ms is 2.34 blocks
// and gives 2, and anything under about 10.67 ms gives 0.
int32_t BlocksOf(float Milliseconds) {
  return static_cast<int32_t>(std::lround(static_cast<double>(Milliseconds) / BlockMilliseconds));
}

}  // namespace

// --- The tuning -------------------------------------------------------------

std::unique_ptr<TTuningPlay> MakeTuning(TTuningChoice Choice, std::string& Why) {
  tuning::TScale scale;
  tuning::TReadError error;
  if (!Choice.ScaleText.empty()) {
    if (!tuning::ParseScale(Choice.ScaleText, scale, error)) {
      Why = "the scale: " + error.Text();
      return nullptr;
    }
    Choice.ScaleId.clear();
  } else {
    if (Choice.ScaleId.empty()) Choice.ScaleId = tuning::ChromaticId;
    if (!tuning::BuiltinScale(Choice.ScaleId, scale)) {
      Why = "the scale: \"" + Choice.ScaleId + "\" is no built-in scale";
      return nullptr;
    }
    Choice.ScaleFile.clear();
  }
  std::optional<tuning::TKeyboardMap> map;
  if (!Choice.MapText.empty()) {
    map.emplace();
    if (!tuning::ParseKeyboardMap(Choice.MapText, *map, error)) {
      Why = "the keyboard map: " + error.Text();
      return nullptr;
    }
  }
  Choice.Root = std::clamp(Choice.Root, 0, 127);
  Choice.Strength = std::clamp(Choice.Strength, 0, 100);
  // A4 is the port's, given as the keys are tuned.
  tuning::TTuning t(std::move(scale), std::move(map), Choice.Root, tuning::DefaultA4Hz);
  return std::make_unique<TTuningPlay>(TTuningPlay{std::move(Choice), std::move(t)});
}

// --- The notes --------------------------------------------------------------

TFrameNotes::TNote* TFrameNotes::Find(int32_t Id) {
  // Ids run from MidiNoteIdBase over 16 * 128 = 2048 places. For an id outside them the callers
  // still pass the note to the engine, but it is not remembered and Refresh leaves it alone.
  const int32_t k = Id - midi::MidiNoteIdBase;
  return k >= 0 && k < kNotes ? &FNotes[k] : nullptr;
}

void TFrameNotes::NoteOn(int32_t Id, float Frequency, float Volume) {
  FEngine.NoteOn(Id, Frequency, Volume, Offset());
  if (TNote* n = Find(Id)) *n = {true, Frequency, Volume};
}

void TFrameNotes::NoteMove(int32_t Id, float Frequency, float Volume) {
  FEngine.NoteMove(Id, Frequency, Volume, Offset());
  if (TNote* n = Find(Id)) *n = {n->Sounding, Frequency, Volume};
}

void TFrameNotes::NoteOff(int32_t Id) {
  FEngine.NoteOff(Id, Offset());
  if (TNote* n = Find(Id)) n->Sounding = false;
}

void TFrameNotes::ReleaseAll() {
  FEngine.ReleaseAllVoices(Offset());
  for (TNote& n : FNotes) n.Sounding = false;
}

void TFrameNotes::Refresh() {
  // From the next block's start, so the ramp takes a whole block or more, as
  // a move of the program's own takes it.
  for (int k = 0; k < kNotes; ++k)
    if (FNotes[k].Sounding)
      FEngine.NoteMove(midi::MidiNoteIdBase + k, FNotes[k].Frequency, FNotes[k].Volume, waves::AtNextBlock);
}

int TFrameNotes::Sounding() const {
  return static_cast<int>(std::count_if(std::begin(FNotes), std::end(FNotes), [](const TNote& n) { return n.Sounding; }));
}

// --- Making and ending ------------------------------------------------------

TPlugin* TPlugin::Create(double Rate, const char* Bundle, const LV2_Feature* const* Features) {
  LV2_URID_Map* map = nullptr;
  LV2_Log_Log* log = nullptr;
  LV2_Worker_Schedule* schedule = nullptr;
  for (int i = 0; Features && Features[i]; ++i) {
    if (!std::strcmp(Features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(Features[i]->data);
    if (!std::strcmp(Features[i]->URI, LV2_LOG__log)) log = static_cast<LV2_Log_Log*>(Features[i]->data);
    if (!std::strcmp(Features[i]->URI, LV2_WORKER__schedule))
      schedule = static_cast<LV2_Worker_Schedule*>(Features[i]->data);
  }
  LV2_Log_Logger logger{};
  if (map) lv2_log_logger_init(&logger, map, log);
  if (!map || !schedule) {
    if (map) lv2_log_error(&logger, "Harmoven Synth: the host has no %s\n", map ? "worker" : "URID map");
    return nullptr;
  }
  const long rate = std::lround(Rate);
  if (rate < waves::MinBankRate || rate > waves::MaxBankRate) {
    lv2_log_error(&logger, "Harmoven Synth: plays at 32000 to 192000 Hz, not at %ld Hz\n", rate);
    return nullptr;
  }
  try {
    return new TPlugin(map, log, schedule, BankFor(static_cast<int>(rate)), Bundle ? Bundle : "");
  } catch (const std::exception& e) {
    lv2_log_error(&logger, "Harmoven Synth: could not start: %s\n", e.what());
    return nullptr;
  }
}

TPlugin::TPlugin(LV2_URID_Map* Map, LV2_Log_Log* Log, LV2_Worker_Schedule* Schedule, const waves::TRateBank& Bank,
                 const std::string& Bundle)
    : FMap(Map), FSchedule(Schedule) {
  lv2_log_logger_init(&FLogger, Map, Log);
  lv2_atom_forge_init(&FForge, Map);
  auto map = [&](const char* Uri) { return Map->map(Map->handle, Uri); };
  FUris = {map(LV2_ATOM__Chunk),      map(LV2_ATOM__Path),        map(LV2_ATOM__Object),
           map(LV2_ATOM__Blank),      map(LV2_ATOM__Sequence),    map(LV2_MIDI__MidiEvent),
           map(LV2_PATCH__Set),       map(LV2_PATCH__Get),        map(LV2_PATCH__property),
           map(LV2_PATCH__value),     map(InstrumentUri),         map(InstrumentFileUri),
           map(LV2_ATOM__Int),        map(LV2_ATOM__Float),       map(LV2_ATOM__Bool),
           map(LV2_ATOM__Tuple),      map(LV2_ATOM__Vector),      map(SpectrumSlotsUri),
           map(MainSlotUri),          map(GainUri),               map(PreviewUri),
           map(LV2_ATOM__String),     map(ScaleFileUri),          map(ScaleUri),
           map(KeyboardMapFileUri),   map(KeyboardMapUri),        map(TuningRootUri),
           map(RoundingStrengthUri),  map(BuiltinScaleUri),       map(ScaleNotesOnlyUri),
           map(LV2_PATCH__Put),       map(LV2_PATCH__body),       map(LV2_PATCH__sequenceNumber),
           map(ClipGainUri)};
  std::fill(std::begin(FApplied), std::end(FApplied), std::numeric_limits<float>::quiet_NaN());

  FEngine = std::make_unique<waves::TEngine>(Bank);
  // Each event on its frame: a block ends where a call ends. The whole bank
  // on the host's thread: no worker of ours to wait for within its period.
  FEngine->SetRenderAhead(false);
  FEngine->SetSingleRange(true);
  // The engine lowers its clip gain only below what it holds: from infinity,
  // every clip is seen, whatever the gain.
  FEngine->SetClipGain(kUnclipped);
  FClipSpacing = Bank.Rate / 20;  // 50 ms
  FNotes = std::make_unique<TFrameNotes>(*FEngine);
  FMidi = std::make_unique<midi::TMidiInput>(*FNotes);
  FChunks = std::make_unique<TChunk[]>(kChunks);
  // The bundle lies in lib/lv2 beside share (or in the build tree's lv2),
  // as the program's executable lies in bin; the player's folder is the
  // program's own.
  FFolders = instrument::BrowseFolders(platform::BundledInstrumentsPath(Bundle), platform::HarmovenSynthPath());
  std::unique_ptr<TInstrument> sine = Made(SineInstrument(), std::string());
  PlayInstrument(sine->File);
  KeepForSession(sine->File);
  FPlaying = sine.release();
  std::string why;
  FTuning = MakeTuning({}, why).release();
  RetuneKeys();
}

TPlugin::~TPlugin() {
  delete FPlaying;
  delete FTuning;
}

void TPlugin::Connect(uint32_t Port, void* Data) {
  switch (Port) {
    case PortControl: FControl = static_cast<const LV2_Atom_Sequence*>(Data); break;
    case PortNotify: FNotify = static_cast<LV2_Atom_Sequence*>(Data); break;
    case PortOutLeft: FOut[0] = static_cast<float*>(Data); break;
    case PortOutRight: FOut[1] = static_cast<float*>(Data); break;
    case PortLatency: FLatencyPort = static_cast<float*>(Data); break;
    default:
      if (Port < PortCount) FParams[Port] = static_cast<const float*>(Data);
      break;
  }
}

void TPlugin::Activate() {
  // A fresh start: what was held is let go, and the block begins anew.
  FNotes->SetOffset(0);
  FMidi->Reset();
  FEngine->Restart();
  // A preview an editor left on does not outlast a restart, nor a clip
  // from before it.
  FPreview = false;
  FEngine->SetClipGain(kUnclipped);
  FClipLowest = kUnclipped;
}

// --- The instrument -----------------------------------------------------------

void TPlugin::PlayInstrument(const instrument::TInstrumentFile& File) noexcept {
  FEngine->SetMainSlot(File.MainSlot);
  for (int s = 0; s < waves::SlotCount; ++s) FEngine->SetSpectrum(s, File.Spectrum[s]);
  // The gain is only noted here, because the engine needs it combined with the volume control; the
  // next ReadControls does that. The file's attack and release are not applied either: those come
  // from the ports.
  FInstrumentGain = File.MasterGain;
  FGainChanged = true;
}

void TPlugin::Complete(instrument::TInstrumentFile& File) const {
  // After this the file names its own main slot, so restoring it later does not depend on what
  // happens to play then.
  if (!File.SetsMainSlot) File.MainSlot = FEngine->MainSlot();
  File.SetsMainSlot = true;
  File.StoredMainSlot = File.MainSlot;
}

std::unique_ptr<TInstrument> TPlugin::Made(std::unique_ptr<instrument::TInstrumentFile> File, std::string Path) const {
  auto made = std::make_unique<TInstrument>();
  made->File = *File;
  made->Path = std::move(Path);
  made->Bytes = instrument::InstrumentFileBytes(made->File);
  return made;
}

void TPlugin::KeepForSession(const instrument::TInstrumentFile& File) {
  // The copy is made before the lock is taken, so a Save running at the same time waits only for
  // the pointer to change hands.
  auto kept = std::make_unique<instrument::TInstrumentFile>(File);
  std::lock_guard<std::mutex> hold(FSessionLock);
  FSession = std::move(kept);
}

std::vector<unsigned char> TPlugin::SessionBytes() const {
  // Held while the bytes are made, since KeepForSession may replace and free the instrument from
  // another thread.
  std::lock_guard<std::mutex> hold(FSessionLock);
  return instrument::InstrumentFileBytes(*FSession);
}

TTuningChoice TPlugin::SessionTuning() const {
  std::lock_guard<std::mutex> hold(FSessionLock);
  return FSessionTuning;
}

void TPlugin::KeepTuning(const TTuningChoice& Choice) {
  TTuningChoice kept = Choice;
  std::lock_guard<std::mutex> hold(FSessionLock);
  std::swap(FSessionTuning, kept);
}

LV2_State_Status TPlugin::Save(LV2_State_Store_Function Store, LV2_State_Handle Handle) {
  const std::vector<unsigned char> bytes = SessionBytes();
  const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  LV2_State_Status status = Store(Handle, FUris.Instrument, bytes.data(), bytes.size(), FUris.AtomChunk, flags);
  // The tuning: the files' text as well as their names, so a session whose
  // files have moved still plays them; no text is the chromatic scale, no map.
  const TTuningChoice t = SessionTuning();
  auto keep = [&](LV2_URID Key, const void* Value, std::size_t Size, LV2_URID Type) {
    const LV2_State_Status s = Store(Handle, Key, Value, Size, Type, flags);
    if (status == LV2_STATE_SUCCESS) status = s;
  };
  auto text = [&](LV2_URID Key, const std::string& Text, LV2_URID Type) {
    if (!Text.empty()) keep(Key, Text.c_str(), Text.size() + (Type == FUris.AtomString ? 1 : 0), Type);
  };
  text(FUris.Scale, t.ScaleText, FUris.AtomChunk);
  text(FUris.ScaleFile, t.ScaleFile, FUris.AtomString);
  text(FUris.KeyboardMap, t.MapText, FUris.AtomChunk);
  text(FUris.KeyboardMapFile, t.MapFile, FUris.AtomString);
  // The chromatic scale and the whole surface are what a state without them
  // restores.
  if (t.ScaleId != tuning::ChromaticId) text(FUris.BuiltinScale, t.ScaleId, FUris.AtomString);
  const int32_t root = t.Root, strength = t.Strength, notesOnly = 1;
  keep(FUris.TuningRoot, &root, sizeof root, FUris.AtomInt);
  keep(FUris.RoundingStrength, &strength, sizeof strength, FUris.AtomInt);
  if (t.ScaleNotesOnly) keep(FUris.ScaleNotesOnly, &notesOnly, sizeof notesOnly, FUris.AtomBool);
  return status;
}

LV2_State_Status TPlugin::Restore(LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle) {
  std::size_t size = 0;
  uint32_t type = 0, flags = 0;
  const void* data = Retrieve(Handle, FUris.Instrument, &size, &type, &flags);
  // A state of port values only (a preset of a host's own) keeps the
  // instrument, and one without a tuning keeps the tuning; a part that is
  // refused changes nothing of either.
  std::unique_ptr<instrument::TInstrumentFile> file;
  if (data) {
    if (type != FUris.AtomChunk) {
      lv2_log_error(&FLogger, "Harmoven Synth: the saved instrument is of an unknown type; the instrument is kept\n");
      return LV2_STATE_ERR_BAD_TYPE;
    }
    file = std::make_unique<instrument::TInstrumentFile>();
    const platform::TStatus parsed = instrument::ParseInstrumentFile(static_cast<const unsigned char*>(data), size, *file);
    if (!parsed) {
      lv2_log_error(&FLogger, "Harmoven Synth: the saved instrument was refused (%s); the instrument is kept\n",
                    parsed.Reason().c_str());
      return LV2_STATE_ERR_UNKNOWN;
    }
    Complete(*file);
  }
  // The tuning, read whole before anything changes.
  std::unique_ptr<TTuningPlay> tuned;
  if (Retrieve(Handle, FUris.TuningRoot, &size, &type, &flags)) {
    TTuningChoice c;
    // An editor's last message is answered still.
    c.Sequence = SessionTuning().Sequence;
    std::string why;
    auto number = [&](LV2_URID Key, int& Value, int Max, const char* What) {
      const void* v = Retrieve(Handle, Key, &size, &type, &flags);
      if (!v) return true;
      int32_t n;
      if (type != FUris.AtomInt || size != sizeof n) return why = std::string(What) + " is not a number", false;
      std::memcpy(&n, v, sizeof n);
      if (n < 0 || n > Max) return why = std::string(What) + " is out of range", false;
      Value = n;
      return true;
    };
    auto text = [&](LV2_URID Key, std::string& Value, LV2_URID Type, const char* What) {
      const void* v = Retrieve(Handle, Key, &size, &type, &flags);
      if (!v) return true;
      if (type != Type) return why = std::string(What) + " is of an unknown type", false;
      Value.assign(static_cast<const char*>(v), size);
      // A string's size counts its closing NUL.
      if (Type == FUris.AtomString) Value.resize(strnlen(Value.c_str(), Value.size()));
      return true;
    };
    auto flag = [&](LV2_URID Key, bool& Value, const char* What) {
      const void* v = Retrieve(Handle, Key, &size, &type, &flags);
      if (!v) return true;
      int32_t n;
      if (type != FUris.AtomBool || size != sizeof n) return why = std::string(What) + " is not a truth value", false;
      std::memcpy(&n, v, sizeof n);
      Value = n != 0;
      return true;
    };
    if (number(FUris.TuningRoot, c.Root, 127, "the root") &&
        number(FUris.RoundingStrength, c.Strength, 100, "the rounding strength") &&
        text(FUris.Scale, c.ScaleText, FUris.AtomChunk, "the scale") &&
        text(FUris.ScaleFile, c.ScaleFile, FUris.AtomString, "the scale's name") &&
        text(FUris.KeyboardMap, c.MapText, FUris.AtomChunk, "the keyboard map") &&
        text(FUris.KeyboardMapFile, c.MapFile, FUris.AtomString, "the keyboard map's name") &&
        text(FUris.BuiltinScale, c.ScaleId, FUris.AtomString, "the built-in scale") &&
        flag(FUris.ScaleNotesOnly, c.ScaleNotesOnly, "scale notes only"))
      tuned = MakeTuning(std::move(c), why);
    if (!tuned) {
      lv2_log_error(&FLogger, "Harmoven Synth: the saved tuning was refused (%s); the tuning is kept\n", why.c_str());
      return LV2_STATE_ERR_UNKNOWN;
    }
  } else if (file) {
    // An instrument alone (a preset) sets the surface's range as a loaded
    // file does in the program: the strength follows it.
    TTuningChoice c = SessionTuning();
    const int strength = tuning::StrengthForToneRange(c.Strength, file->ToneRange == 1);
    if (strength != c.Strength) {
      c.Strength = strength;
      std::string why;
      tuned = MakeTuning(std::move(c), why);
    }
  }
  // Never beside run(): the engine and the MIDI layer take it at once.
  if (file) {
    std::unique_ptr<TInstrument> restored = Made(std::move(file), std::string());
    // The editor hears of it from the next run().
    PlayInstrument(restored->File);
    KeepForSession(restored->File);
    delete FPlaying;
    FPlaying = restored.release();
    FNotifyInstrument = true;
  }
  if (tuned) {
    KeepTuning(tuned->Choice);
    delete FTuning;
    FTuning = tuned.release();
    RetuneKeys();
    FNotifyTuning = true;
  }
  return LV2_STATE_SUCCESS;
}

void TPlugin::RetuneKeys() noexcept { FMidi->SetKeyPitches(tuning::MidiKeyPitches(FTuning->Tuning, FA4Hz)); }

LV2_Worker_Status TPlugin::WorkTuning(uint32_t Kind, const char* Path, int32_t Number, std::optional<int32_t> Sequence,
                                      LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle) {
  TTuningChoice c = SessionTuning();
  // What plays stays; an editor that asked is told it all the same, so that
  // it shows what sounds.
  auto refused = [&] {
    if (!Sequence) return LV2_WORKER_SUCCESS;
    TTuningChoice same = SessionTuning();
    same.Sequence = *Sequence;
    return ApplyTuning(std::move(same), Respond, Handle);
  };
  const bool scale = Kind == kLoadScale;
  const char* what = scale ? "scale" : "keyboard map";
  switch (Kind) {
    case kLoadScale:
    case kLoadMap: {
      std::string text, name = Path ? Path : "";
      // No file: the chromatic scale, or no keyboard map.
      if (!name.empty()) {
        tuning::TReadError error;
        if (!tuning::ReadTuningText(name, text, error)) {
          lv2_log_error(&FLogger, "Harmoven Synth: the %s file \"%s\" was refused (%s); the tuning is kept\n", what,
                        name.c_str(), error.Text().c_str());
          return refused();
        }
        if (text.empty()) {
          lv2_log_error(&FLogger, "Harmoven Synth: the %s file \"%s\" was refused (it is empty); the tuning is kept\n",
                        what, name.c_str());
          return refused();
        }
      }
      if (scale) c.ScaleId = name.empty() ? tuning::ChromaticId : "";
      (scale ? c.ScaleText : c.MapText) = std::move(text);
      (scale ? c.ScaleFile : c.MapFile) = std::move(name);
      break;
    }
    case kSetBuiltin: {
      const std::string id = Path && *Path ? Path : tuning::ChromaticId;
      tuning::TScale known;
      if (!tuning::BuiltinScale(id, known)) {
        lv2_log_error(&FLogger, "Harmoven Synth: the built-in scale \"%s\" is unknown; the tuning is kept\n",
                      id.c_str());
        return refused();
      }
      c.ScaleId = id;
      c.ScaleText.clear();
      c.ScaleFile.clear();
      break;
    }
    case kSetRoot: c.Root = Number; break;
    case kSetStrength: c.Strength = Number; break;
    case kSetNotesOnly: c.ScaleNotesOnly = Number != 0; break;
  }
  if (Sequence) c.Sequence = *Sequence;
  std::string why;
  if (!MakeTuning(c, why)) {
    if (Path && Kind != kSetBuiltin)
      lv2_log_error(&FLogger, "Harmoven Synth: the %s file \"%s\" was refused (%s); the tuning is kept\n", what, Path,
                    why.c_str());
    else
      lv2_log_error(&FLogger, "Harmoven Synth: the tuning was refused (%s); it is kept\n", why.c_str());
    return refused();
  }
  return ApplyTuning(std::move(c), Respond, Handle);
}

LV2_Worker_Status TPlugin::ApplyTuning(TTuningChoice Choice, LV2_Worker_Respond_Function Respond,
                                       LV2_Worker_Respond_Handle Handle) {
  std::string why;
  std::unique_ptr<TTuningPlay> made = MakeTuning(std::move(Choice), why);
  if (!made) return LV2_WORKER_SUCCESS;
  KeepTuning(made->Choice);
  const TTuningMessage apply{kApplyTuning, made.get()};
  if (Respond(Handle, sizeof apply, &apply) != LV2_WORKER_SUCCESS) return LV2_WORKER_ERR_NO_SPACE;
  made.release();  // the audio thread has it now
  return LV2_WORKER_SUCCESS;
}

bool TPlugin::IsTuningProperty(LV2_URID Key) const {
  for (LV2_URID k : {FUris.ScaleFile, FUris.Scale, FUris.KeyboardMapFile, FUris.KeyboardMap, FUris.TuningRoot,
                     FUris.RoundingStrength, FUris.BuiltinScale, FUris.ScaleNotesOnly})
    if (Key == k) return true;
  return false;
}

LV2_Worker_Status TPlugin::Work(LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle, uint32_t Size,
                                const void* Data) {
  if (Size < sizeof(uint32_t)) return LV2_WORKER_ERR_UNKNOWN;
  uint32_t kind;
  std::memcpy(&kind, Data, sizeof kind);
  if (kind == kFree && Size == sizeof(TPointerMessage)) {
    TPointerMessage m;
    std::memcpy(&m, Data, sizeof m);
    delete m.Instrument;
    return LV2_WORKER_SUCCESS;
  }
  if (kind == kFreeTuning && Size == sizeof(TTuningMessage)) {
    TTuningMessage m;
    std::memcpy(&m, Data, sizeof m);
    delete m.Tuning;
    return LV2_WORKER_SUCCESS;
  }
  if ((kind == kSetRoot || kind == kSetStrength || kind == kSetNotesOnly) && Size == sizeof(TNumberMessage)) {
    TNumberMessage m;
    std::memcpy(&m, Data, sizeof m);
    return WorkTuning(kind, nullptr, m.Number, m.Sequence.Value(), Respond, Handle);
  }
  if (kind == kProgram && Size == sizeof(TNumberMessage)) {
    TNumberMessage m;
    std::memcpy(&m, Data, sizeof m);
    return WorkProgram(m.Number, Respond, Handle);
  }
  if ((kind == kParse || kind == kTooLong) && Size == sizeof(TChunkMessage)) {
    TChunkMessage m;
    std::memcpy(&m, Data, sizeof m);
    if (kind == kTooLong) {
      lv2_log_error(&FLogger, "Harmoven Synth: the editor's instrument was refused (%u bytes, more than any instrument "
                    "file); the instrument is kept\n", m.Value);
      return LV2_WORKER_SUCCESS;
    }
    if (m.Value >= kChunks) return LV2_WORKER_ERR_UNKNOWN;
    TChunk& chunk = FChunks[m.Value];
    // What run() copied in before it marked the buffer busy.
    if (!chunk.Busy.load(std::memory_order_acquire)) return LV2_WORKER_ERR_UNKNOWN;
    auto file = std::make_unique<instrument::TInstrumentFile>();
    const platform::TStatus parsed = instrument::ParseInstrumentFile(chunk.Bytes, chunk.Size, *file);
    chunk.Busy.store(false, std::memory_order_release);
    if (!parsed) {
      lv2_log_error(&FLogger, "Harmoven Synth: the editor's instrument was refused (%s); the instrument is kept\n",
                    parsed.Reason().c_str());
      // The editor is told what plays instead.
      const TPointerMessage refused{kRefused, nullptr};
      Respond(Handle, sizeof refused, &refused);
      return LV2_WORKER_SUCCESS;
    }
    Complete(*file);
    std::unique_ptr<TInstrument> edited = Made(std::move(file), std::string());
    edited->Follow = true;  // held notes take the edit, as the program's do after an undo
    KeepForSession(edited->File);
    const TPointerMessage apply{kApply, edited.get()};
    if (Respond(Handle, sizeof apply, &apply) != LV2_WORKER_SUCCESS) return LV2_WORKER_ERR_NO_SPACE;
    edited.release();
    return LV2_WORKER_SUCCESS;
  }
  if ((kind != kLoad && kind != kLoadScale && kind != kLoadMap && kind != kSetBuiltin) ||
      Size < offsetof(TLoadMessage, Path))
    return LV2_WORKER_ERR_UNKNOWN;
  const char* path = static_cast<const char*>(Data) + offsetof(TLoadMessage, Path);
  const std::size_t length = strnlen(path, Size - offsetof(TLoadMessage, Path));
  if (kind != kLoad) {
    TSequence sequence;
    std::memcpy(&sequence, static_cast<const char*>(Data) + offsetof(TLoadMessage, Sequence), sizeof sequence);
    return WorkTuning(kind, std::string(path, length).c_str(), 0, sequence.Value(), Respond, Handle);
  }
  auto loaded = std::make_unique<TInstrument>();
  loaded->Path.assign(path, length);
  const platform::TStatus read = instrument::ReadInstrumentFile(loaded->Path, loaded->File);
  if (!read) {
    lv2_log_error(&FLogger, "Harmoven Synth: the instrument file \"%s\" was refused (%s); the instrument is kept\n",
                  loaded->Path.c_str(), read.Reason().c_str());
    return LV2_WORKER_SUCCESS;
  }
  loaded->Announce = true;
  return Offer(std::move(loaded), Respond, Handle);
}

LV2_Worker_Status TPlugin::Offer(std::unique_ptr<TInstrument> Loaded, LV2_Worker_Respond_Function Respond,
                                 LV2_Worker_Respond_Handle Handle) {
  Complete(Loaded->File);
  Loaded->Bytes = instrument::InstrumentFileBytes(Loaded->File);
  KeepForSession(Loaded->File);
  const bool standardRange = Loaded->File.ToneRange == 1;
  const TPointerMessage apply{kApply, Loaded.get()};
  if (Respond(Handle, sizeof apply, &apply) != LV2_WORKER_SUCCESS) return LV2_WORKER_ERR_NO_SPACE;
  Loaded.release();  // the audio thread has it now
  // The surface's range the file sets, as a load does in the program: the
  // strength follows it.
  TTuningChoice c = SessionTuning();
  const int strength = tuning::StrengthForToneRange(c.Strength, standardRange);
  if (strength == c.Strength) return LV2_WORKER_SUCCESS;
  c.Strength = strength;
  return ApplyTuning(std::move(c), Respond, Handle);
}

LV2_Worker_Status TPlugin::WorkProgram(int32_t Program, LV2_Worker_Respond_Function Respond,
                                       LV2_Worker_Respond_Handle Handle) {
  // Read afresh, as the program's browser reads its folders before a
  // program change: an instrument saved meanwhile has its place.
  const instrument::TCatalogue list(FFolders);
  const std::optional<std::size_t> entry = list.ForProgram(Program);
  if (!entry) {
    lv2_log_error(&FLogger, "Harmoven Synth: no instrument for MIDI program %d: the list has %zu; the instrument is "
                  "kept\n", Program + 1, list.Size());
    return LV2_WORKER_SUCCESS;
  }
  auto loaded = std::make_unique<TInstrument>();
  loaded->Path = list[*entry].Path;
  const platform::TStatus read = instrument::ReadInstrumentFile(loaded->Path, loaded->File);
  if (!read) {
    lv2_log_error(&FLogger, "Harmoven Synth: the instrument file \"%s\" of MIDI program %d was refused (%s); the "
                  "instrument is kept\n", loaded->Path.c_str(), Program + 1, read.Reason().c_str());
    return LV2_WORKER_SUCCESS;
  }
  // The host and the editor are told, and held notes take it at once.
  loaded->Announce = loaded->Follow = true;
  return Offer(std::move(loaded), Respond, Handle);
}

LV2_Worker_Status TPlugin::WorkResponse(uint32_t Size, const void* Data) {
  uint32_t kind = 0;
  if (Size >= sizeof kind) std::memcpy(&kind, Data, sizeof kind);
  if (kind == kApplyTuning && Size == sizeof(TTuningMessage)) {
    TTuningMessage t;
    std::memcpy(&t, Data, sizeof t);
    TTuningMessage old{kFreeTuning, FTuning};
    FTuning = t.Tuning;
    RetuneKeys();
    FNotifyTuning = true;
    FSchedule->schedule_work(FSchedule->handle, sizeof old, &old);
    return LV2_WORKER_SUCCESS;
  }
  TPointerMessage m;
  if (Size != sizeof m) return LV2_WORKER_ERR_UNKNOWN;
  std::memcpy(&m, Data, sizeof m);
  if (m.Kind == kRefused) {
    FNotifyInstrument = true;
    return LV2_WORKER_SUCCESS;
  }
  if (m.Kind != kApply) return LV2_WORKER_ERR_UNKNOWN;
  PlayInstrument(m.Instrument->File);
  TInstrument* old = FPlaying;
  FPlaying = m.Instrument;
  // A file is announced (its name for the host, the instrument for the
  // editor); the editor's own instrument is what it shows already.
  if (FPlaying->Announce) FNotifyPending = FNotifyInstrument = true;
  if (FPlaying->Follow) FEngine->FollowSpectrum();
  if (old) {
    const TPointerMessage free{kFree, old};
    FSchedule->schedule_work(FSchedule->handle, sizeof free, &free);
  }
  return LV2_WORKER_SUCCESS;
}

// --- Playing ------------------------------------------------------------------

void TPlugin::ReadControls() noexcept {
  auto changed = [&](TPort Port, float& Value) {
    if (!FParams[Port]) return false;
    Value = *FParams[Port];
    if (Value == FApplied[Port]) return false;
    FApplied[Port] = Value;
    return true;
  };
  float v;
  // Notes already sounding move to a new gain or bend range from the call's
  // first frame, ramped as the engine ramps every move.
  FNotes->SetOffset(0);
  if (changed(PortAttack, v)) FEngine->SetAttackBlocks(BlocksOf(v));
  if (changed(PortRelease, v)) FEngine->SetReleaseBlocks(BlocksOf(v));
  if (changed(PortVolume, v) || FGainChanged) {
    const float db = std::isnan(FApplied[PortVolume]) ? 0.0f : std::clamp(FApplied[PortVolume], -60.0f, 6.0f);
    FVolume = VolumeFactor(db);
    FEngine->SetMasterGain(FInstrumentGain * FVolume);
    FNotes->Refresh();
    FGainChanged = false;
  }
  if (changed(PortBendRange, v)) FMidi->SetBendRange(std::clamp(v, 0.0f, 48.0f));
  if (changed(PortMpeChannels, v)) FMidi->SetMpeMembers(static_cast<int>(std::lround(std::clamp(v, 0.0f, 15.0f))));
  if (changed(PortRenderAhead, v)) SetRenderAhead(v > 0.0f);  // a toggle: above zero is on
  if (changed(PortTuning, v)) {
    FA4Hz = std::clamp(static_cast<double>(v), tuning::MinA4Hz, tuning::MaxA4Hz);
    RetuneKeys();
  }
}

void TPlugin::SetRenderAhead(bool On) noexcept {
  // Notes already placed keep their frames: the engine's queue stays in
  // order, a note put off further than one after it waiting for it.
  FEngine->SetRenderAhead(On);
  FLatency = On ? FEngine->BlockFrames() : 0;
  FNotes->SetLatency(FLatency);
}

void TPlugin::HandlePatch(const LV2_Atom_Object* Object) noexcept {
  const LV2_Atom* property = nullptr;
  const LV2_Atom* value = nullptr;
  const LV2_Atom* number = nullptr;
  lv2_atom_object_get(Object, FUris.PatchProperty, &property, FUris.PatchValue, &value, FUris.PatchSequence, &number,
                      0);
  const LV2_URID key =
      property && property->type == FForge.URID ? reinterpret_cast<const LV2_Atom_URID*>(property)->body : 0;
  if (Object->body.otype == FUris.PatchGet) {
    // The tuning alone, or everything.
    if (IsTuningProperty(key)) {
      FNotifyTuning = true;
    } else {
      FNotifyPending = FNotifyInstrument = FNotifyTuning = true;
    }
    return;
  }
  if (Object->body.otype != FUris.PatchSet || !key || !value) return;
  // The editor numbers its tuning messages; the answer carries the number.
  TSequence sequence;
  if (number && number->type == FUris.AtomInt && number->size == sizeof(int32_t))
    sequence = {1, reinterpret_cast<const LV2_Atom_Int*>(number)->body};
  if (key == FUris.TuningRoot || key == FUris.RoundingStrength || key == FUris.ScaleNotesOnly) {
    const LV2_URID type = key == FUris.ScaleNotesOnly ? FUris.AtomBool : FUris.AtomInt;
    if (value->type != type || value->size != sizeof(int32_t)) return;
    const TNumberMessage m{key == FUris.TuningRoot ? kSetRoot : key == FUris.RoundingStrength ? kSetStrength : kSetNotesOnly,
                           reinterpret_cast<const LV2_Atom_Int*>(value)->body, sequence};
    FSchedule->schedule_work(FSchedule->handle, sizeof m, &m);
    return;
  }
  uint32_t kind;
  if (key == FUris.InstrumentFile) {
    kind = kLoad;
  } else if (key == FUris.ScaleFile) {
    kind = kLoadScale;
  } else if (key == FUris.KeyboardMapFile) {
    kind = kLoadMap;
  } else if (key == FUris.BuiltinScale) {
    kind = kSetBuiltin;
  } else {
    HandleEdit(key, value);
    return;
  }
  // An empty path (for a scale or a map: none) is a path of its NUL alone;
  // a built-in scale is named by a string.
  const LV2_URID type = kind == kSetBuiltin ? FUris.AtomString : FUris.AtomPath;
  if (value->type != type || value->size > kMaxPath || (value->size == 0 && kind == kLoad)) return;
  // The worker reads and checks it; run() goes on meanwhile.
  TLoadMessage m;
  m.Kind = kind;
  m.Sequence = sequence;
  std::memcpy(m.Path, LV2_ATOM_BODY_CONST(value), value->size);
  const uint32_t size = std::max<uint32_t>(value->size, 1);
  m.Path[size - 1] = '\0';
  FSchedule->schedule_work(FSchedule->handle, static_cast<uint32_t>(offsetof(TLoadMessage, Path) + size), &m);
}

void TPlugin::TakeChunk(const LV2_Atom* Value) noexcept {
  if (Value->size > sizeof(TChunk::Bytes)) {
    const TChunkMessage m{kTooLong, Value->size};
    FSchedule->schedule_work(FSchedule->handle, sizeof m, &m);
    return;
  }
  for (uint32_t i = 0; i < kChunks; ++i) {
    TChunk& chunk = FChunks[i];
    if (chunk.Busy.load(std::memory_order_acquire)) continue;
    std::memcpy(chunk.Bytes, LV2_ATOM_BODY_CONST(Value), Value->size);
    chunk.Size = Value->size;
    chunk.Busy.store(true, std::memory_order_release);
    const TChunkMessage m{kParse, i};
    if (FSchedule->schedule_work(FSchedule->handle, sizeof m, &m) != LV2_WORKER_SUCCESS) {
      chunk.Busy.store(false, std::memory_order_relaxed);
      FAskInstrument = true;
    }
    return;
  }
  // Every buffer still waits for the worker: the editor sends it again.
  FAskInstrument = true;
}

void TPlugin::HandleEdit(LV2_URID Property, const LV2_Atom* Value) noexcept {
  if (Property == FUris.Instrument) {
    if (Value->type == FUris.AtomChunk) TakeChunk(Value);
  } else if (Property == FUris.MainSlot && Value->type == FUris.AtomInt) {
    const int32_t slot = reinterpret_cast<const LV2_Atom_Int*>(Value)->body;
    FEngine->SetMainSlot(std::clamp(slot, 0, waves::SlotCount - 1));
  } else if (Property == FUris.Gain && Value->type == FUris.AtomFloat) {
    const float gain = reinterpret_cast<const LV2_Atom_Float*>(Value)->body;
    if (std::isfinite(gain) && gain >= 0.0f) {
      FInstrumentGain = gain;
      FGainChanged = true;
    }
  } else if (Property == FUris.Preview && Value->type == FUris.AtomBool) {
    FPreview = reinterpret_cast<const LV2_Atom_Bool*>(Value)->body != 0;
  } else if (Property == FUris.SpectrumSlots && Value->type == FUris.AtomTuple) {
    // The first slot, then the values from it on.
    const auto* tuple = reinterpret_cast<const LV2_Atom_Tuple*>(Value);
    const LV2_Atom* first = lv2_atom_tuple_begin(tuple);
    if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, first) || first->type != FUris.AtomInt)
      return;
    const LV2_Atom* values = lv2_atom_tuple_next(first);
    if (lv2_atom_tuple_is_end(LV2_ATOM_BODY_CONST(tuple), tuple->atom.size, values) || values->type != FUris.AtomVector)
      return;
    const auto* vector = reinterpret_cast<const LV2_Atom_Vector*>(values);
    if (vector->body.child_type != FUris.AtomFloat || vector->body.child_size != sizeof(float)) return;
    const std::size_t count = (vector->atom.size - sizeof(LV2_Atom_Vector_Body)) / sizeof(float);
    const auto* data = reinterpret_cast<const unsigned char*>(vector + 1);
    const int64_t from = reinterpret_cast<const LV2_Atom_Int*>(first)->body;
    for (std::size_t k = 0; k < count; ++k) {
      const int64_t slot = from + static_cast<int64_t>(k);
      if (slot < 0 || slot >= waves::SlotCount) continue;
      float v;
      std::memcpy(&v, data + k * sizeof v, sizeof v);
      if (std::isfinite(v)) FEngine->SetSpectrum(static_cast<int>(slot), v);
    }
  }
}

void TPlugin::HandleEvent(const LV2_Atom_Event* Event, int32_t Offset) noexcept {
  if (Event->body.type == FUris.MidiEvent) {
    FNotes->SetOffset(Offset);
    FMidi->Feed(static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&Event->body)), Event->body.size);
    // A program change chooses from the instruments' list: the worker reads
    // and checks the file, and only a whole instrument reaches the engine.
    if (const int program = FMidi->TakeProgramChange(); program >= 0) {
      const TNumberMessage m{kProgram, program, {}};
      FSchedule->schedule_work(FSchedule->handle, sizeof m, &m);
    }
  } else if (Event->body.type == FUris.AtomObject || Event->body.type == FUris.AtomBlank) {
    HandlePatch(reinterpret_cast<const LV2_Atom_Object*>(&Event->body));
  }
}

void TPlugin::NotifyFile(int64_t Frame) noexcept {
  FNotifyPending = false;
  if (FPlaying->Path.empty()) return;  // the instrument came from a session, a preset or the editor
  LV2_Atom_Forge_Frame frame;
  if (!lv2_atom_forge_frame_time(&FForge, Frame)) return;
  lv2_atom_forge_object(&FForge, &frame, 0, FUris.PatchSet);
  lv2_atom_forge_key(&FForge, FUris.PatchProperty);
  lv2_atom_forge_urid(&FForge, FUris.InstrumentFile);
  lv2_atom_forge_key(&FForge, FUris.PatchValue);
  lv2_atom_forge_path(&FForge, FPlaying->Path.data(), static_cast<uint32_t>(FPlaying->Path.size()));
  lv2_atom_forge_pop(&FForge, &frame);
}

void TPlugin::NotifyInstrument() noexcept {
  FNotifyInstrument = false;
  const std::vector<unsigned char>& bytes = FPlaying->Bytes;
  // Only whole: a host's buffer too small for it gets nothing rather than
  // half an event.
  if (FForge.size - FForge.offset < bytes.size() + 128) return;
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_frame_time(&FForge, 0);
  lv2_atom_forge_object(&FForge, &frame, 0, FUris.PatchSet);
  lv2_atom_forge_key(&FForge, FUris.PatchProperty);
  lv2_atom_forge_urid(&FForge, FUris.Instrument);
  lv2_atom_forge_key(&FForge, FUris.PatchValue);
  lv2_atom_forge_atom(&FForge, static_cast<uint32_t>(bytes.size()), FUris.AtomChunk);
  lv2_atom_forge_write(&FForge, bytes.data(), static_cast<uint32_t>(bytes.size()));
  lv2_atom_forge_pop(&FForge, &frame);
}

void TPlugin::AskInstrument() noexcept {
  FAskInstrument = false;
  LV2_Atom_Forge_Frame frame;
  if (!lv2_atom_forge_frame_time(&FForge, 0)) return;
  lv2_atom_forge_object(&FForge, &frame, 0, FUris.PatchGet);
  lv2_atom_forge_key(&FForge, FUris.PatchProperty);
  lv2_atom_forge_urid(&FForge, FUris.Instrument);
  lv2_atom_forge_pop(&FForge, &frame);
}

void TPlugin::NotifyTuning(int64_t Frame) noexcept {
  FNotifyTuning = false;
  const TTuningChoice& c = FTuning->Choice;
  // Each part once for a host (a parameter's value), then the whole for an
  // editor, the files' text with it: all of it in one port's buffer, or
  // next time in a buffer of its own. A buffer that could never hold the
  // text gets the names alone.
  const std::size_t names = c.ScaleFile.size() + c.MapFile.size() + c.ScaleId.size();
  const std::size_t texts = c.ScaleText.size() + c.MapText.size();
  const std::size_t bare = 2 * names + 1024;
  const std::size_t room = FForge.size - FForge.offset;
  const std::size_t most = FForge.size > sizeof(LV2_Atom_Sequence) ? FForge.size - sizeof(LV2_Atom_Sequence) : 0;
  const bool withTexts = bare + texts <= most;
  if (room < bare + (withTexts ? texts : 0)) {
    FNotifyTuning = room < most;  // else the port is too small for even the names
    return;
  }
  auto set = [&](LV2_URID Key, auto&& Value) {
    LV2_Atom_Forge_Frame frame;
    if (!lv2_atom_forge_frame_time(&FForge, Frame)) return;
    lv2_atom_forge_object(&FForge, &frame, 0, FUris.PatchSet);
    lv2_atom_forge_key(&FForge, FUris.PatchProperty);
    lv2_atom_forge_urid(&FForge, Key);
    lv2_atom_forge_key(&FForge, FUris.PatchValue);
    Value();
    lv2_atom_forge_pop(&FForge, &frame);
  };
  auto scaleFile = [&] { lv2_atom_forge_path(&FForge, c.ScaleFile.data(), static_cast<uint32_t>(c.ScaleFile.size())); };
  auto mapFile = [&] { lv2_atom_forge_path(&FForge, c.MapFile.data(), static_cast<uint32_t>(c.MapFile.size())); };
  auto builtin = [&] { lv2_atom_forge_string(&FForge, c.ScaleId.data(), static_cast<uint32_t>(c.ScaleId.size())); };
  auto root = [&] { lv2_atom_forge_int(&FForge, c.Root); };
  auto strength = [&] { lv2_atom_forge_int(&FForge, c.Strength); };
  auto notesOnly = [&] { lv2_atom_forge_bool(&FForge, c.ScaleNotesOnly); };
  auto chunk = [&](const std::string& Text) {
    lv2_atom_forge_atom(&FForge, static_cast<uint32_t>(Text.size()), FUris.AtomChunk);
    lv2_atom_forge_write(&FForge, Text.data(), static_cast<uint32_t>(Text.size()));
  };
  set(FUris.ScaleFile, scaleFile);
  set(FUris.KeyboardMapFile, mapFile);
  set(FUris.TuningRoot, root);
  set(FUris.RoundingStrength, strength);
  set(FUris.BuiltinScale, builtin);
  set(FUris.ScaleNotesOnly, notesOnly);

  LV2_Atom_Forge_Frame put, body;
  if (!lv2_atom_forge_frame_time(&FForge, Frame)) return;
  lv2_atom_forge_object(&FForge, &put, 0, FUris.PatchPut);
  lv2_atom_forge_key(&FForge, FUris.PatchSequence);
  lv2_atom_forge_int(&FForge, c.Sequence);
  lv2_atom_forge_key(&FForge, FUris.PatchBody);
  lv2_atom_forge_object(&FForge, &body, 0, 0);
  lv2_atom_forge_key(&FForge, FUris.BuiltinScale);
  builtin();
  lv2_atom_forge_key(&FForge, FUris.ScaleFile);
  scaleFile();
  if (withTexts) {
    lv2_atom_forge_key(&FForge, FUris.Scale);
    chunk(c.ScaleText);
  }
  lv2_atom_forge_key(&FForge, FUris.KeyboardMapFile);
  mapFile();
  if (withTexts) {
    lv2_atom_forge_key(&FForge, FUris.KeyboardMap);
    chunk(c.MapText);
  }
  lv2_atom_forge_key(&FForge, FUris.TuningRoot);
  root();
  lv2_atom_forge_key(&FForge, FUris.RoundingStrength);
  strength();
  lv2_atom_forge_key(&FForge, FUris.ScaleNotesOnly);
  notesOnly();
  lv2_atom_forge_pop(&FForge, &body);
  lv2_atom_forge_pop(&FForge, &put);
}

void TPlugin::WatchClipping(uint32_t Frames) noexcept {
  // The engine's clip gain is in its own gain, the volume control's factor
  // in it; the editor's volume bar is the instrument's gain. Every call of
  // this one renders at one engine gain, set as it began.
  const float clip = FEngine->ClipGain();
  if (clip < kUnclipped) {
    FEngine->SetClipGain(kUnclipped);
    if (FVolume > 0.0f) FClipLowest = std::min(FClipLowest, clip / FVolume);
  }
  FClipWait = std::max<int64_t>(0, FClipWait - Frames);
}

void TPlugin::NotifyClip() noexcept {
  // Whole or not at all; with no room, the next call tells it.
  if (FForge.size - FForge.offset < 128) return;
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_frame_time(&FForge, 0);
  lv2_atom_forge_object(&FForge, &frame, 0, FUris.PatchSet);
  lv2_atom_forge_key(&FForge, FUris.PatchProperty);
  lv2_atom_forge_urid(&FForge, FUris.ClipGain);
  lv2_atom_forge_key(&FForge, FUris.PatchValue);
  lv2_atom_forge_float(&FForge, FClipLowest);
  lv2_atom_forge_pop(&FForge, &frame);
  FClipLowest = kUnclipped;
  FClipWait = FClipSpacing;
}

void TPlugin::Run(uint32_t Frames) noexcept {
  LV2_Atom_Forge_Frame notifyFrame;
  const bool notify = FNotify != nullptr;
  if (notify) {
    lv2_atom_forge_set_buffer(&FForge, reinterpret_cast<uint8_t*>(FNotify), FNotify->atom.size);
    lv2_atom_forge_sequence_head(&FForge, &notifyFrame, 0);
  }
  ReadControls();
  if (FLatencyPort) *FLatencyPort = static_cast<float>(FLatency);

  // In chunks the scratch holds; each chunk's events go to the engine with
  // their frames in it, then the chunk renders.
  const LV2_Atom_Event* event = FControl ? lv2_atom_sequence_begin(&FControl->body) : nullptr;
  auto more = [&] { return event && !lv2_atom_sequence_is_end(&FControl->body, FControl->atom.size, event); };
  uint32_t done = 0;
  do {
    const uint32_t end = std::min<uint32_t>(Frames, done + kChunk);
    for (; more() && (end == Frames || event->time.frames < end); event = lv2_atom_sequence_next(event)) {
      const int64_t at = std::clamp<int64_t>(event->time.frames, done, std::max<int64_t>(done, int64_t{end} - 1));
      HandleEvent(event, static_cast<int32_t>(at - done));
    }
    const int n = static_cast<int>(end - done);
    if (n > 0) FEngine->Render(FSamples, n, FPreview ? waves::TRenderMode::Static : waves::TRenderMode::Voices);
    // Into one output, then copied to the other: a loop the compiler need
    // not check two pointers in at every frame.
    float* const first = FOut[0] ? FOut[0] : FOut[1];
    if (first) {
      float* const to = first + done;
      int i = 0;
#if defined(__SSE2__)
      // Eight samples at a time: each widened, converted and scaled exactly as one at a time.
      const __m128 scale = _mm_set1_ps(1.0f / 32768.0f);
      for (; i + 8 <= n; i += 8) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(FSamples + i));
        const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16), hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
        _mm_storeu_ps(to + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(to + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
      }
#endif
      for (; i < n; ++i) to[i] = static_cast<float>(FSamples[i]) * (1.0f / 32768.0f);
      if (FOut[0] && FOut[1] && FOut[1] != FOut[0]) std::memcpy(FOut[1] + done, to, sizeof(float) * n);
    }
    done = end;
  } while (done < Frames);
  WatchClipping(Frames);

  if (notify) {
    if (FNotifyInstrument) NotifyInstrument();
    if (FNotifyPending) NotifyFile(0);
    if (FNotifyTuning) NotifyTuning(0);
    if (FAskInstrument) AskInstrument();
    if (FClipLowest < kUnclipped && FClipWait == 0) NotifyClip();
    lv2_atom_forge_pop(&FForge, &notifyFrame);
  }
}

// --- The descriptor ---------------------------------------------------------

namespace {

TPlugin* Self(LV2_Handle Instance) { return static_cast<TPlugin*>(Instance); }

LV2_Handle Instantiate(const LV2_Descriptor*, double Rate, const char* Bundle, const LV2_Feature* const* Features) {
  return TPlugin::Create(Rate, Bundle, Features);
}

void ConnectPort(LV2_Handle Instance, uint32_t Port, void* Data) { Self(Instance)->Connect(Port, Data); }
void Activate(LV2_Handle Instance) { Self(Instance)->Activate(); }
void Run(LV2_Handle Instance, uint32_t Frames) { Self(Instance)->Run(Frames); }
void Cleanup(LV2_Handle Instance) { delete Self(Instance); }

LV2_State_Status Save(LV2_Handle Instance, LV2_State_Store_Function Store, LV2_State_Handle Handle, uint32_t,
                      const LV2_Feature* const*) {
  return Self(Instance)->Save(Store, Handle);
}

LV2_State_Status Restore(LV2_Handle Instance, LV2_State_Retrieve_Function Retrieve, LV2_State_Handle Handle,
                         uint32_t, const LV2_Feature* const*) {
  return Self(Instance)->Restore(Retrieve, Handle);
}

LV2_Worker_Status Work(LV2_Handle Instance, LV2_Worker_Respond_Function Respond, LV2_Worker_Respond_Handle Handle,
                       uint32_t Size, const void* Data) {
  return Self(Instance)->Work(Respond, Handle, Size, Data);
}

LV2_Worker_Status WorkResponse(LV2_Handle Instance, uint32_t Size, const void* Data) {
  return Self(Instance)->WorkResponse(Size, Data);
}

const void* ExtensionData(const char* Uri) {
  // Static, because the host keeps using the returned pointer after this call. The worker's null
  // last entry means there is no end_run.
  static const LV2_State_Interface state = {Save, Restore};
  static const LV2_Worker_Interface worker = {Work, WorkResponse, nullptr};
  if (!std::strcmp(Uri, LV2_STATE__interface)) return &state;
  if (!std::strcmp(Uri, LV2_WORKER__interface)) return &worker;
  return nullptr;
}

// The null entry is deactivate: nothing is done on stopping, since Activate makes the fresh start.
const LV2_Descriptor kDescriptor = {PluginUri, Instantiate, ConnectPort, Activate, Run, nullptr, Cleanup, ExtensionData};

}  // namespace

const LV2_Descriptor* Descriptor() { return &kDescriptor; }

}  // namespace hmvlv2
