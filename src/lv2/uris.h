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
// One of the program's built-in scales, by its id ("natural-minor"; an
// atom:String): it takes a Scala scale's place, and a Scala scale its. With
// a keyboard map the keys play its degrees; without one they play twelve-tone
// equal and it marks the surface's notes. Whether an editor's surface shows
// only the scale's notes (atom:Bool).
constexpr const char* BuiltinScaleUri = HARMOVEN_LV2_URI "#builtinScale";
constexpr const char* ScaleNotesOnlyUri = HARMOVEN_LV2_URI "#scaleNotesOnly";
// The notify port tells an editor the whole tuning at once as a patch:Put of
// these properties (the files' text among them), with the patch:sequenceNumber
// of the editor's last tuning message it answers: an editor waits for the
// answer to its own last change before it shows the plugin's.
// What the plugin's editor sets while a gesture lasts, heard at once: a run
// of spectrum values (an atom:Tuple of the first slot, an atom:Int, and an
// atom:Vector of atom:Float), the main slot (atom:Int), the instrument's
// gain (atom:Float) and the preview (atom:Bool: while true the plugin sounds
// the spectrum as it stands, each slot at its own frequency, in place of the
// notes). The whole instrument follows as #instrument when the gesture ends.
constexpr const char* SpectrumSlotsUri = HARMOVEN_LV2_URI "#spectrumSlots";
constexpr const char* MainSlotUri = HARMOVEN_LV2_URI "#mainSlot";
constexpr const char* GainUri = HARMOVEN_LV2_URI "#gain";
constexpr const char* PreviewUri = HARMOVEN_LV2_URI "#preview";
// What the notify port tells an editor while the output clips, for its
// volume bar's clip mark: the lowest instrument gain (atom:Float, in the
// units of #gain) at which what clipped since the last such message would
// just have stayed within full scale. At most one message every 50 ms, and
// none while nothing clips.
constexpr const char* ClipGainUri = HARMOVEN_LV2_URI "#clipGain";
// The plugin's editor: an external window (the kx external UI, and
// ui:showInterface) in a process of its own.
constexpr const char* EditorUri = HARMOVEN_LV2_URI "#editor";
// The editor's executable, in the bundle beside the libraries.
constexpr const char* EditorProgram = "harmoven-editor";
// A preset's URI is this and the bundled instrument's name.
constexpr const char* PresetUriBase = HARMOVEN_LV2_URI "#preset-";

// The ports, in the order of the plugin's Turtle.
enum TPort : unsigned {
  PortControl = 0,  // atom input: MIDI and patch messages
  PortNotify,       // atom output: the instrument and the file parameter's value
  PortOutLeft,
  PortOutRight,
  PortVolume,       // dB over the instrument's own gain
  PortAttack,       // ms
  PortRelease,      // ms
  PortBendRange,    // semitones
  PortMpeChannels,  // member channels of the MPE lower zone, 0: no MPE
  PortTuning,       // Hz of A4
  PortRenderAhead,  // 1: a block rendered ahead, its length reported as latency
  PortLatency,      // output: the latency in frames
  PortCount
};

// A 48 kHz block of 1024 frames, the unit the attack and release are set in.
constexpr double BlockMilliseconds = 1024.0 / 48.0;

}  // namespace hmvlv2
