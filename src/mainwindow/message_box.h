#pragma once
// The engine's and the file code's messages as modal message boxes.
#include "engine/messages.h"

constexpr const char* ApplicationTitle = "Brelvik Harmoven Synth";

class TMessageBoxSink : public waves::TMessageSink {
 public:
  // On the GUI thread the box is modal and this returns when it is closed;
  // from another thread the box is queued to the GUI thread.
  void ShowMessage(const std::string& text) override;
};
