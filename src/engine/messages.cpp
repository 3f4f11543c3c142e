/*
 * Keeps one process-wide sink pointer, borrowed and not deleted here, and sends each message there
 * or to standard error.
 */
#include "engine/messages.h"

#include <cstdio>

namespace waves {
namespace {
TMessageSink* gSink = nullptr;
}

void SetMessageSink(TMessageSink* sink) { gSink = sink; }

TMessageSink* MessageSink() { return gSink; }

void ShowMessage(const std::string& text) {
  if (gSink)
    gSink->ShowMessage(text);
  else
    std::fprintf(stderr, "%s\n", text.c_str());
}

}  // namespace waves
