#pragma once
// The score both `render` and `play` read, one event a line, blank lines and
// '#' comments allowed:
//   BLOCK on ID FREQUENCY VOLUME | BLOCK move ID FREQUENCY VOLUME | BLOCK off ID | BLOCK end
// and the instrument argument they take.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "audio/take_source.h"
#include "engine/engine.h"
#include "settings/settings_store.h"

namespace cli {

enum class TEventKind { On, Move, Off, End };

struct TEvent {
  long Block;
  TEventKind Kind;
  int32_t Id;
  float Frequency;
  float Volume;
  int Line;
};

// The word `sine` (one slot at full amplitude on the default main slot,
// default settings) or an instrument file, which brings its spectrum, main
// slot, gain and settings. Returns 0, or the exit status once the problem
// has been reported.
int LoadInstrument(const std::string& instrument, waves::TEngine& engine, settings::TSettings& settings);

bool ParseLong(const std::string& s, long& value);

// Reads the whole score, sorted by block; on the first bad line returns
// false with "LINE: reason".
bool ParseScore(std::istream& in, std::vector<TEvent>& events, long& endBlock, std::string& error);

// Whether the file begins as a Standard MIDI File does ("MThd").
bool IsMidiFile(const std::string& Path);

// Reads a MIDI file (a take, or another program's) into Source. What was
// ignored, and a file cut short, are said once on stderr. Returns 0, or the
// exit status once the problem has been reported.
int LoadTake(const std::string& Path, audio::TTakeSource& Source);

// Hands one event to the engine's note queue.
void Apply(const TEvent& e, waves::TEngine& engine);

}  // namespace cli
