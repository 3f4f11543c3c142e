#pragma once
// The plugin's names as its Turtle, the presets and the tests say them.
namespace hmvlv2 {

#define HARMOVEN_LV2_URI "https://brelvik.invalid/lv2/harmoven-synth"
constexpr const char* PluginUri = HARMOVEN_LV2_URI;
// The instrument a session keeps (the .hmv file's bytes, as an atom:Chunk)
// and the file parameter a player loads one through (an atom:Path).
constexpr const char* InstrumentUri = HARMOVEN_LV2_URI "#instrument";
constexpr const char* InstrumentFileUri = HARMOVEN_LV2_URI "#instrumentFile";
// The tuning: a Scala scale and its keyboard map, each as a file parameter
// (an atom:Path; an empty path plays none) whose text a session keeps (an
// atom:Chunk) beside the file's name (an atom:String); the root key of a
// scale without a map and the rounding strength an editor's surface rounds
// with (atom:Int). A4 is the tuning port.
constexpr const char* ScaleFileUri = HARMOVEN_LV2_URI "#scaleFile";
constexpr const char* ScaleUri = HARMOVEN_LV2_URI "#scale";
constexpr const char* KeyboardMapFileUri = HARMOVEN_LV2_URI "#keyboardMapFile";
constexpr const char* KeyboardMapUri = HARMOVEN_LV2_URI "#keyboardMap";
constexpr const char* TuningRootUri = HARMOVEN_LV2_URI "#tuningRoot";
constexpr const char* RoundingStrengthUri = HARMOVEN_LV2_URI "#roundingStrength";
// A preset's URI is this and the bundled instrument's name.
constexpr const char* PresetUriBase = HARMOVEN_LV2_URI "#preset-";

// The ports, in the order of the plugin's Turtle.
enum TPort : unsigned {
  PortControl = 0,  // atom input: MIDI and patch messages
  PortNotify,       // atom output: the file parameter's value
  PortOutLeft,
  PortOutRight,
  PortVolume,       // dB over the instrument's own gain
  PortAttack,       // ms
  PortRelease,      // ms
  PortBendRange,    // semitones
  PortMpeChannels,  // member channels of the MPE lower zone, 0: no MPE
  PortTuning,       // Hz of A4
  PortCount
};

// A 48 kHz block of 1024 frames, the unit the attack and release are set in.
constexpr double BlockMilliseconds = 1024.0 / 48.0;

}  // namespace hmvlv2
