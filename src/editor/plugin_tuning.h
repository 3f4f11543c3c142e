#pragma once
// The editor's tuning is the plugin's. What the player changes in the
// settings window (the scale, a built-in or a Scala file, the keyboard map,
// the root, the rounding strength, "Scale notes only") goes to the plugin as
// a patch:Set, the file by its name (the plugin's worker reads it and its
// session keeps the text); A4 is the plugin's tuning port. What the plugin
// plays comes back as its whole tuning (a patch:Put on the notify port, the
// files' text with it), so a session restored where its files have gone
// shows and plays the same here, and a preset, a host's parameter or a
// restored session shows as it sounds.
//
// The plugin answers every change; the editor numbers its messages and
// takes the plugin's tuning only once it answers the last of them, so a
// slider being dragged is never pulled back to a value it left.
//
// The surface's and the keyboard's notes reach the plugin as MPE, and the
// plugin plays every key in its tuning: the MPE encoder is told what each
// key plays there, so each note bends from the pitch its key has.
#include <lv2/atom/atom.h>

#include <QObject>
#include <QTimer>
#include <cstdint>
#include <string>

#include "tuning/tuning_settings.h"

namespace midi {
class TMpeOutput;
}

namespace editor {

class TPluginLink;

class TPluginTuning {
 public:
  // FromPlugin: the editor's own flag, set while it shows what the plugin
  // plays; nothing is sent back then.
  TPluginTuning(TPluginLink& Link, tuning::TTuningSettings& Tuning, midi::TMpeOutput& Notes, const bool& FromPlugin);
  ~TPluginTuning();
  TPluginTuning(const TPluginTuning&) = delete;
  TPluginTuning& operator=(const TPluginTuning&) = delete;

  // The plugin's whole tuning, a patch:Put of its notify port.
  void Take(const LV2_Atom_Object& Put);
  // Whether the plugin has told its tuning since the editor started.
  bool Heard() const { return FHeard; }

 private:
  void Changed(tuning::TTuningSettings::TPart Part);
  void Send(const char* Property, const char* Type, const void* Body, uint32_t Size);
  void SendText(const char* Property, const char* Type, const std::string& Text);
  void SendNumber(const char* Property, const char* Type, int32_t Value);

  TPluginLink& FLink;
  tuning::TTuningSettings& FTuning;
  midi::TMpeOutput& FNotes;
  const bool& FFromPlugin;
  int FListener = 0;
  bool FApplying = false;
  bool FHeard = false;
  // The number of the last message sent, and whether its answer is awaited.
  uint32_t FSequence = 0;
  bool FAwaiting = false;
  // An answer lost on the way (a host's full queue) stops the waiting.
  QTimer FAwaitTimer;
  QObject FContext;
  // The files' text as the plugin last told it, under their names.
  std::string FScaleName, FScaleText, FMapName, FMapText;
};

}  // namespace editor
