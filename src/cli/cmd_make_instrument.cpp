// harmoven-cli make-instrument: an instrument file from a recipe (the format
// is in src/instrument/recipe.h). The build makes the bundled instruments
// with it.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "engine/tables.h"
#include "instrument/instrument_file.h"
#include "instrument/recipe.h"

namespace {

// Sorts the arguments, reads the optional base file, then lets MakeInstrument turn the recipe into
// a new record. The output is written as the last step, so a bad recipe or base returns before
// OUTPUT is touched.
int RunMakeInstrument(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string base;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--base") {
      if (i + 1 >= args.size()) return cli::Usage("'--base' needs an instrument file");
      // The next argument is taken as the base even if it starts with "-"; when the option is
      // repeated, the last one wins.
      base = args[++i];
    } else if (a.size() > 1 && a[0] == '-') {
      return cli::Usage("'make-instrument' does not know the option '" + a + "'");
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return cli::Usage("'make-instrument' needs RECIPE and OUTPUT.hmv");

  std::ifstream recipe(files[0]);
  if (!recipe) return cli::Refused("Cannot open file \"" + files[0] + "\"");
  auto baseFile = std::make_unique<instrument::TInstrumentFile>();
  // An empty name counts as no base at all, the same test that decides below whether a pointer is
  // passed.
  if (!base.empty()) {
    if (const platform::TStatus read = instrument::ReadInstrumentFile(base, *baseFile); !read)
      return cli::Refused(read.Reason());
  }
  // The partials find their slots by frequency.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  auto out = std::make_unique<instrument::TInstrumentFile>();
  std::string error;
  // The base record exists in either case, but a null pointer tells MakeInstrument that none was
  // given. Its error text gets the recipe's name in front.
  if (!instrument::MakeInstrument(recipe, *out, error, base.empty() ? nullptr : baseFile.get()))
    return cli::Refused(files[0] + ":" + error);
  if (const platform::TStatus written = instrument::WriteInstrumentFile(files[1], *out); !written)
    return cli::Refused(written.Reason());
  return 0;
}

}  // namespace

const cli::Command cli::MakeInstrumentCommand = {"make-instrument", "make-instrument RECIPE OUTPUT.hmv [--base FILE.hmv]",
    "make an instrument file from a recipe", RunMakeInstrument};
