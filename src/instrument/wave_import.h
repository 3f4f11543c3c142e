#pragma once
// A WAV recording as the sample of an analysis.
#include <string>

#include "engine/analysis.h"
#include "platform/status.h"

namespace instrument {

// Reads a WAV file into the analysis's sample: one float per frame, the
// channels summed, 32768..655360 frames (a longer file is cut). On failure
// the reason ("Error opening wave file." with the system's reason, or "Not
// enough samples! ...") and the analysis's previous sample left as it was.
platform::TStatus LoadWaveSample(const std::string& FileName, waves::TSampleAnalysis& Analysis);

}  // namespace instrument
