/*
 * Keeps the tuning settings and the plugin in step, in both directions. A change made here reaches
 * Changed through the settings' listener and leaves as a numbered property message, or as a port
 * value for A4. The plugin's answer comes in through Take, which ignores it while a later message
 * is unanswered and otherwise writes it into the settings with FApplying set, so that the same
 * listener sends nothing back. In either direction the note encoder is given the new key pitches.
 */
#include "editor/plugin_tuning.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>

#include <cstring>
#include <random>
#include <vector>

#include "editor/plugin_link.h"
#include "lv2/uris.h"
#include "midi/mpe_output.h"
#include "tuning/tuning.h"

namespace editor {

namespace {
// Longer than any answer takes on a loaded machine; after it the plugin's
// next word is taken as it is.
constexpr int kAwaitMilliseconds = 3000;
}  // namespace

TPluginTuning::TPluginTuning(TPluginLink& Link, tuning::TTuningSettings& Tuning, midi::TMpeOutput& Notes,
                             const bool& FromPlugin)
    : FLink(Link), FTuning(Tuning), FNotes(Notes), FFromPlugin(FromPlugin) {
  // Numbers of its own: an editor opened after another is not taken for it.
  FSequence = std::random_device{}() & 0x3fffffffu;
  FAwaitTimer.setSingleShot(true);
  FAwaitTimer.setInterval(kAwaitMilliseconds);
  // The waiting is ended first, so Take accepts the answer to this Get whatever number it carries.
  QObject::connect(&FAwaitTimer, &QTimer::timeout, &FContext, [this] {
    FAwaiting = false;
    // What plays, told again.
    std::vector<uint8_t> buffer(256);
    LV2_Atom_Forge forge;
    FLink.InitForge(forge, buffer);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge, &frame, 0, FLink.Id(LV2_PATCH__Get));
    lv2_atom_forge_key(&forge, FLink.Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, FLink.Id(hmvlv2::TuningRootUri));
    lv2_atom_forge_pop(&forge, &frame);
    FLink.WriteAtom(reinterpret_cast<const LV2_Atom*>(buffer.data()));
  });
  FListener = FTuning.AddListener([this](tuning::TTuningSettings::TPart Part) { Changed(Part); });
  // The listener hears only later changes, so the encoder gets the present pitches here.
  FNotes.SetKeyPitches(tuning::MidiKeyPitches(FTuning.Tuning()));
}

TPluginTuning::~TPluginTuning() { FTuning.RemoveListener(FListener); }

void TPluginTuning::Changed(tuning::TTuningSettings::TPart Part) {
  using T = tuning::TTuningSettings;
  // Done before the return below, because the encoder needs the new pitches when the change came
  // from the plugin too.
  if (Part == T::tpScale || Part == T::tpKeyboardMap || Part == T::tpRoot || Part == T::tpA4)
    FNotes.SetKeyPitches(tuning::MidiKeyPitches(FTuning.Tuning()));
  if (FApplying || FFromPlugin) return;
  switch (Part) {
    case T::tpScale:
      if (!FTuning.ScaleFile().empty())
        SendText(hmvlv2::ScaleFileUri, LV2_ATOM__Path, FTuning.ScaleFile());
      else
        SendText(hmvlv2::BuiltinScaleUri, LV2_ATOM__String, FTuning.ScaleId());
      break;
    case T::tpKeyboardMap: SendText(hmvlv2::KeyboardMapFileUri, LV2_ATOM__Path, FTuning.MapFile()); break;
    case T::tpRoot: SendNumber(hmvlv2::TuningRootUri, LV2_ATOM__Int, FTuning.Root()); break;
    case T::tpStrength: SendNumber(hmvlv2::RoundingStrengthUri, LV2_ATOM__Int, FTuning.Strength()); break;
    case T::tpScaleNotesOnly:
      SendNumber(hmvlv2::ScaleNotesOnlyUri, LV2_ATOM__Bool, FTuning.ScaleNotesOnly() ? 1 : 0);
      break;
    // A port write carries no number, so A4 neither starts nor prolongs the waiting.
    case T::tpA4: FLink.WritePort(hmvlv2::PortTuning, static_cast<float>(FTuning.A4Hz())); break;
  }
}

// Each message takes the next number and restarts the timer. A drag that sends 101, 102 and 103
// leaves FSequence at 103, so Take passes over the answers to 101 and 102 and applies the one to
// 103.
void TPluginTuning::Send(const char* Property, const char* Type, const void* Body, uint32_t Size) {
  FLink.SetProperty(Property, FLink.Id(Type), Body, Size, static_cast<int32_t>(++FSequence));
  FAwaiting = true;
  FAwaitTimer.start();
}

void TPluginTuning::SendText(const char* Property, const char* Type, const std::string& Text) {
  // A path or a string with its closing NUL.
  Send(Property, Type, Text.c_str(), static_cast<uint32_t>(Text.size() + 1));
}

void TPluginTuning::SendNumber(const char* Property, const char* Type, int32_t Value) {
  Send(Property, Type, &Value, sizeof Value);
}

void TPluginTuning::Take(const LV2_Atom_Object& Put) {
  const LV2_Atom* number = nullptr;
  const LV2_Atom* body = nullptr;
  lv2_atom_object_get(&Put, FLink.Id(LV2_PATCH__sequenceNumber), &number, FLink.Id(LV2_PATCH__body), &body, 0);
  // Leaves before the waiting is touched: a message without a body object does not count as the
  // answer.
  if (!body || body->type != FLink.Id(LV2_ATOM__Object)) return;
  const bool numbered = number && number->type == FLink.Id(LV2_ATOM__Int) && number->size == sizeof(int32_t);
  // A put without a proper number counts as 0 and is passed over while an answer is awaited; at
  // other times the number does not matter.
  const int32_t answered = numbered ? reinterpret_cast<const LV2_Atom_Int*>(number)->body : 0;
  // An answer to an earlier change: the last one's is on its way.
  if (FAwaiting && answered != static_cast<int32_t>(FSequence)) return;
  FAwaiting = false;
  FAwaitTimer.stop();

  const LV2_Atom *builtin = nullptr, *scaleFile = nullptr, *scale = nullptr, *mapFile = nullptr, *map = nullptr,
                 *root = nullptr, *strength = nullptr, *notesOnly = nullptr;
  lv2_atom_object_get(reinterpret_cast<const LV2_Atom_Object*>(body), FLink.Id(hmvlv2::BuiltinScaleUri), &builtin,
                      FLink.Id(hmvlv2::ScaleFileUri), &scaleFile, FLink.Id(hmvlv2::ScaleUri), &scale,
                      FLink.Id(hmvlv2::KeyboardMapFileUri), &mapFile, FLink.Id(hmvlv2::KeyboardMapUri), &map,
                      FLink.Id(hmvlv2::TuningRootUri), &root, FLink.Id(hmvlv2::RoundingStrengthUri), &strength,
                      FLink.Id(hmvlv2::ScaleNotesOnlyUri), &notesOnly, 0);
  // A missing atom and one of another type both read as empty. strnlen stays within the atom
  // whether or not its text ends in a NUL.
  auto string = [&](const LV2_Atom* Atom, const char* Type) {
    if (!Atom || Atom->type != FLink.Id(Type)) return std::string();
    const auto* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(Atom));
    return std::string(text, strnlen(text, Atom->size));
  };
  // True for an empty chunk too, as the branches below tell an empty text from one that was not
  // sent. On false, Text keeps what it held before.
  auto chunk = [&](const LV2_Atom* Atom, std::string& Text) {
    if (!Atom || Atom->type != FLink.Id(LV2_ATOM__Chunk)) return false;
    Text.assign(static_cast<const char*>(LV2_ATOM_BODY_CONST(Atom)), Atom->size);
    return true;
  };
  auto integer = [&](const LV2_Atom* Atom, const char* Type, int32_t& Value) {
    if (!Atom || Atom->type != FLink.Id(Type) || Atom->size != sizeof(int32_t)) return false;
    Value = reinterpret_cast<const LV2_Atom_Int*>(Atom)->body;
    return true;
  };

  // The setters below report to Changed through the listener; the flag keeps the plugin's own
  // values from being sent back to it.
  FApplying = true;
  tuning::TReadError error;
  // The scale: the file's text as the plugin keeps it; without the text
  // (too long for the port) the file itself, where it still is.
  const std::string scaleName = string(scaleFile, LV2_ATOM__Path);
  std::string text;
  const bool scaleText = chunk(scale, text);
  if (!scaleName.empty() && scaleText && !text.empty()) {
    // Skips a text already in use. The name is compared with the settings as well, since another
    // scale may have been chosen here and the remembered text would not show that.
    if (scaleName != FTuning.ScaleFile() || scaleName != FScaleName || text != FScaleText) {
      // Remembered only once accepted, so a refused text is tried again at the next put.
      if (FTuning.SetScaleText(scaleName, text, error)) FScaleName = scaleName, FScaleText = std::move(text);
    }
  } else if (!scaleName.empty() && !scaleText) {
    if (scaleName != FTuning.ScaleFile()) FTuning.SetScaleFile(scaleName, error);
  } else {
    // Reached without a file name, and also with a name whose text came empty.
    const std::string id = string(builtin, LV2_ATOM__String);
    FTuning.SetBuiltinScale(id.empty() ? tuning::ChromaticId : id);
  }
  const std::string mapName = string(mapFile, LV2_ATOM__Path);
  const bool mapText = chunk(map, text);
  if (mapName.empty()) {
    FTuning.ClearMap();
  } else if (mapText && !text.empty()) {
    if (mapName != FTuning.MapFile() || mapName != FMapName || text != FMapText) {
      if (FTuning.SetMapText(mapName, text, error)) FMapName = mapName, FMapText = std::move(text);
    }
  } else if (!mapText && mapName != FTuning.MapFile()) {
    FTuning.SetMapFile(mapName, error);
  }
  int32_t n = 0;
  // A number that is missing or of the wrong type leaves its setting as it stands, whereas a
  // missing scale falls back to a built-in one and a missing map name clears the map.
  if (integer(root, LV2_ATOM__Int, n)) FTuning.SetRoot(n);
  if (integer(strength, LV2_ATOM__Int, n)) FTuning.SetStrength(n);
  if (integer(notesOnly, LV2_ATOM__Bool, n)) FTuning.SetScaleNotesOnly(n != 0);
  FApplying = false;
  FHeard = true;
}

}  // namespace editor
