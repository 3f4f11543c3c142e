// libFuzzer harness of the MIDI file reader: the promises in
// midifile_check.h, on any bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "midifile_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string fault = midicheck::MidiFileFault(data, size);
  if (!fault.empty()) {
    // Abort so libFuzzer keeps the input.
    std::fprintf(stderr, "midi file reader: failed: %s\n", fault.c_str());
    std::abort();
  }
  return 0;
}
