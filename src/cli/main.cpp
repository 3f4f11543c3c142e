/*
 * Runs the command line tool: the first argument picks a command from a fixed table, and its exit
 * status becomes the program's. Help and version are answered before the table is searched, and a
 * missing or unknown name ends in a usage error. The reporting functions print to stderr and hand
 * back a status, so a command can report and return in one statement.
 */
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace cli {

// Every command, by name.
static const Command* const kCommands[] = {&AnalyseCommand, &InfoCommand,  &MakeInstrumentCommand, &PlayCommand,
                                           &RenderCommand,  &SlotsCommand, &TuningCommand,
#ifdef HARMOVEN_CLI_TRACK
                                           &TrackCommand,
#endif
};

int Usage(const std::string& message) {
  std::fprintf(stderr, "harmoven-cli: %s\nTry 'harmoven-cli --help'.\n", message.c_str());
  return UsageError;
}

int Fail(const std::string& message, int Status) {
  std::fprintf(stderr, "harmoven-cli: %s\n", message.c_str());
  return Status;
}

int Refused(const std::string& Reason) {
  std::fprintf(stderr, "%s\n", Reason.c_str());
  return 1;
}

static void PrintHelp() {
  std::vector<const Command*> sorted(std::begin(kCommands), std::end(kCommands));
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return std::string(a->name) < b->name; });
  std::printf("Usage: harmoven-cli COMMAND [ARGUMENTS]\n\nCommands:\n");
  for (const Command* c : sorted) {
    const std::string usage = c->usage;
    // 52 is the width of the padded column below. The usage of `tuning` has 56 characters, so it
    // takes the other layout.
    if (usage.size() <= 52 && usage.find('\n') == std::string::npos) {
      std::printf("  %-52s %s\n", c->usage, c->summary);
      continue;
    }
    // A usage too long for its column stands alone; its summary follows,
    // indented, so the two never run into each other.
    std::printf("  %s\n", c->usage);
    std::string summary = c->summary;
    // Steps over the newline and the eight spaces just put in: with a newline at 10 they fill 11
    // to 18, and the search resumes at 19.
    for (size_t at = 0; (at = summary.find('\n', at)) != std::string::npos; at += 1 + 8) summary.insert(at + 1, 8, ' ');
    std::printf("        %s\n", summary.c_str());
  }
  std::printf("  %-52s %s\n", "--help", "show this help");
  std::printf("  %-52s %s\n", "--version", "show the version");
}

}  // namespace cli

int main(int argc, char** argv) {
  if (argc < 2) return cli::Usage("no command given");
  std::string name = argv[1];
  if (name == "--help" || name == "-h" || name == "help") {
    cli::PrintHelp();
    return 0;
  }
  if (name == "--version" || name == "-v") {
    std::printf("harmoven-cli %s\n", HARMOVEN_VERSION);
    return 0;
  }
  // With no further arguments both pointers are equal and the command gets an empty list.
  for (const cli::Command* c : cli::kCommands)
    if (name == c->name) return c->run(std::vector<std::string>(argv + 2, argv + argc));
  return cli::Usage("unknown command '" + name + "'");
}
