#pragma once
// Instrument recipes: a few lines of text that describe an instrument as
// partials of a main frequency, so the bundled instruments are rebuilt from
// text at every build and no binary file is edited by hand.
//
// One directive a line; '#' starts a comment:
//   main NOTE|HZ                 the main frequency: a note name (A0..B8, C#4) or Hz
//   harmonics FIRST LAST [STEP [ROLLOFF]]
//                                partials n = FIRST, FIRST+STEP .. LAST at n x main,
//                                amplitude 1 / n^ROLLOFF (STEP 1, ROLLOFF 1 unless given)
//   partial RATIO AMPLITUDE      one partial at RATIO x main
//   formant HZ WIDTH GAIN        shapes every partial by a bell curve around HZ
//   floor LEVEL                  the formant shape's level away from every formant (0)
//   spread SLOTS                 each partial also sounds on SLOTS neighbours either
//                                side, fading linearly (a slow chorus)
//   attack N, release N, lowest NOTE, highest NOTE, noise N, webcam N
//                                the six settings (blocks, notes, positions)
//   range smooth|standard        the surface's range mode
//   gain G|auto                  master gain; auto (the default) keeps one note at
//                                full volume from clipping
//   recording SOX-ARGUMENTS...   the spectrum comes from a recording; the build makes
//                                it with sox and analyses it (see --base)
// The spectrum is scaled so its largest slot is 1.0.
#include <istream>
#include <string>

#include "instrument/instrument_file.h"

namespace instrument {

// Builds Out from the recipe. With Base the spectrum and main slot start from
// that instrument (an analysed recording) and the recipe's partials are added
// to it. Needs the tables (the slot frequencies). False with Error set to
// "LINE: what is wrong" on the first bad line.
bool MakeInstrument(std::istream& Recipe, TInstrumentFile& Out, std::string& Error,
                    const TInstrumentFile* Base = nullptr);

// The slot whose frequency is nearest to Hz, or -1 outside the bank.
int NearestSlot(double Hz);

}  // namespace instrument
