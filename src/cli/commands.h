#pragma once
// harmoven-cli commands. Each cmd_*.cpp defines one command; main.cpp lists
// them and dispatches on the first argument.
#include <string>
#include <vector>

namespace cli {

// Exit status for a command line that is not understood.
constexpr int UsageError = 2;

struct Command {
  const char* name;
  const char* usage;    // e.g. "slots"
  const char* summary;  // one line for --help
  int (*run)(const std::vector<std::string>& args);  // args after the command name
};

extern const Command AnalyseCommand, InfoCommand, MakeInstrumentCommand, PlayCommand, RenderCommand,
    SlotsCommand, TuningCommand;
// Built with Qt only.
extern const Command TrackCommand;

// Prints "harmoven-cli: <message>" and a pointer to --help on stderr; returns UsageError.
int Usage(const std::string& message);

// Prints "harmoven-cli: <message>" on stderr; returns Status.
int Fail(const std::string& message, int Status);

// A refusal the file code explains itself: its reason on stderr, as is.
int Refused(const std::string& Reason);

}  // namespace cli
