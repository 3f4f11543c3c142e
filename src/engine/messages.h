#pragma once
// How the engine and the file code tell the player something: a modal message
// box in the program, standard error in the command-line tool.
#include <string>

namespace waves {

class TMessageSink {
 public:
  virtual ~TMessageSink() = default;
  virtual void ShowMessage(const std::string& text) = 0;
};

// nullptr (the default) writes to standard error.
void SetMessageSink(TMessageSink* sink);
TMessageSink* MessageSink();
void ShowMessage(const std::string& text);

}  // namespace waves
