// The score of `render` and `play` and the instrument argument both take.
#include "cli/score.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <utility>

#include "cli/commands.h"
#include "instrument/instrument_file.h"

namespace cli {

// Turns what the user names on the command line into something playable: an instrument set in the
// engine, a MIDI take moved into a source, or a text score parsed into events in block order. The
// two loaders return an exit status and report problems themselves, while the parsers return a
// bool and leave the message to the caller. ParseScore has to succeed before its events and end
// block are used; Apply then passes one event at a time to the engine.
int LoadInstrument(const std::string& instrument, waves::TEngine& engine, settings::TSettings& settings) {
  if (instrument == "sine") {
    // SetSpectrum changes a single slot, so without this the slots of an earlier instrument would
    // sound along with the sine.
    engine.ClearSpectrum();
    engine.SetSpectrum(waves::DefaultMainSlot, 1.0f);
    engine.SetMainSlot(waves::DefaultMainSlot);
    return 0;
  }
  const platform::TStatus loaded = instrument::LoadInstrument(instrument, engine, settings);
  return loaded ? 0 : Refused(loaded.Reason());
}

bool IsMidiFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  char magic[4] = {};
  // A file that cannot be opened or holds fewer than four bytes fails the read and counts as not
  // MIDI, with no error given.
  return in.read(magic, 4) && std::memcmp(magic, "MThd", 4) == 0;
}

int LoadTake(const std::string& Path, audio::TTakeSource& Source) {
  midi::TMidiFileTake take;
  std::string error;
  if (!midi::ReadMidiFile(Path, take, error)) return Refused(error);
  const std::string ignored = midi::DescribeIgnored(take.Ignored);
  if (!ignored.empty()) std::fprintf(stderr, "harmoven-cli: %s: %s\n", Path.c_str(), ignored.c_str());
  if (take.Cut) std::fprintf(stderr, "harmoven-cli: %s: %s\n", Path.c_str(), take.Warning.c_str());
  // The take may be emptied by the move, so its messages are printed before this.
  if (!Source.Load(std::move(take), error)) return Fail(Path + ": " + error, 1);
  return 0;
}

bool ParseLong(const std::string& s, long& value) {
  // Digits only: strtol alone would also take leading blanks and a sign. The value is therefore
  // never negative, which ParseScore relies on.
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
    return false;
  // strtol reports overflow through errno but never clears it, so an old error would reject a good
  // number.
  errno = 0;
  char* end = nullptr;
  value = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

namespace {

bool ParseId(const std::string& s, int32_t& id) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  // Negative ids are allowed. The wider type lets 2147483648 be refused instead of wrapping; an
  // empty string would otherwise pass as 0.
  if (s.empty() || errno != 0 || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
      v > std::numeric_limits<int32_t>::max())
    return false;
  id = static_cast<int32_t>(v);
  return true;
}

bool ParseFloat(const std::string& s, float& value) {
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod accepts "nan", which would slip through the caller's range checks because every
  // comparison with it is false.
  if (s.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  value = static_cast<float>(v);
  return true;
}

}  // namespace

bool ParseScore(std::istream& in, std::vector<TEvent>& events, long& endBlock, std::string& error) {
  // -1 means no 'end' seen yet; block 0 is a valid end.
  endBlock = -1;
  int endLine = 0;
  std::string text;
  for (int line = 1; std::getline(in, text); ++line) {
    const std::size_t hash = text.find('#');
    if (hash != std::string::npos) text.erase(hash);
    std::istringstream words(text);
    std::vector<std::string> w;
    for (std::string word; words >> word;) w.push_back(word);
    if (w.empty()) continue;
    auto fail = [&](const std::string& why) {
      error = std::to_string(line) + ": " + why;
      return false;
    };
    TEvent e{};
    e.Line = line;
    if (!ParseLong(w[0], e.Block)) return fail("'" + w[0] + "' is not a block number");
    if (w.size() < 2) return fail("an event is missing after the block number");
    const std::string& verb = w[1];
    // Counts all words of the line, block and verb included: 'on' needs 5, reported as 3 values.
    std::size_t want;
    if (verb == "on") {
      e.Kind = TEventKind::On, want = 5;
    } else if (verb == "move") {
      e.Kind = TEventKind::Move, want = 5;
    } else if (verb == "off") {
      e.Kind = TEventKind::Off, want = 3;
    } else if (verb == "end") {
      e.Kind = TEventKind::End, want = 2;
    } else {
      return fail("unknown event '" + verb + "' (on, move, off, end)");
    }
    if (w.size() != want) return fail("'" + verb + "' takes " + std::to_string(want - 2) + " values");
    if (want >= 3 && !ParseId(w[2], e.Id)) return fail("'" + w[2] + "' is not a note id");
    if (want == 5) {
      if (!ParseFloat(w[3], e.Frequency) || e.Frequency <= 0.0f || e.Frequency >= 12000.0f)
        return fail("frequency '" + w[3] + "' is not a number above 0 and below 12000 (Hz)");
      if (!ParseFloat(w[4], e.Volume) || e.Volume < 0.0f || e.Volume > 1.0f)
        return fail("volume '" + w[4] + "' is not a number from 0 to 1");
    }
    if (e.Kind == TEventKind::End) {
      if (endBlock >= 0) return fail("a second 'end' (the first is on line " + std::to_string(endLine) + ")");
      endBlock = e.Block;
      endLine = line;
    }
    events.push_back(e);
  }
  if (endBlock < 0) {
    error = "the score has no 'end' line";
    return false;
  }
  // Checked only now because 'end' may stand anywhere in the file. With 'end' at 100, the last
  // block allowed is 99.
  for (const TEvent& e : events) {
    if (e.Kind != TEventKind::End && e.Block >= endBlock) {
      error = std::to_string(e.Line) + ": block " + std::to_string(e.Block) + " is not before the 'end' at block " +
              std::to_string(endBlock);
      return false;
    }
  }
  // Stable, so events of one block keep their file order: an 'off' written before an 'on' stays
  // before it. 'end' comes out last.
  std::stable_sort(events.begin(), events.end(), [](const TEvent& a, const TEvent& b) { return a.Block < b.Block; });
  return true;
}

void Apply(const TEvent& e, waves::TEngine& engine) {
  switch (e.Kind) {
    case TEventKind::On:
      engine.NoteOn(e.Id, e.Frequency, e.Volume);
      break;
    case TEventKind::Move:
      engine.NoteMove(e.Id, e.Frequency, e.Volume);
      break;
    case TEventKind::Off:
      engine.NoteOff(e.Id);
      break;
    case TEventKind::End:
      break;
  }
}

}  // namespace cli
