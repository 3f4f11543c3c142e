#pragma once
// The plugin's names as its Turtle, the presets and the tests say them.
namespace hmvlv2 {

#define HARMOVEN_LV2_URI "https://brelvik.invalid/lv2/harmoven-synth"
constexpr const char* PluginUri = HARMOVEN_LV2_URI;
// The instrument a session keeps (the .hmv file's bytes, as an atom:Chunk)
// and the file parameter a player loads one through (an atom:Path).
constexpr const char* InstrumentUri = HARMOVEN_LV2_URI "#instrument";
constexpr const char* InstrumentFileUri = HARMOVEN_LV2_URI "#instrumentFile";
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
  PortRenderAhead,  // 1: a block rendered ahead, its length reported as latency
  PortLatency,      // output: the latency in frames
  PortCount
};

// A 48 kHz block of 1024 frames, the unit the attack and release are set in.
constexpr double BlockMilliseconds = 1024.0 / 48.0;

}  // namespace hmvlv2
