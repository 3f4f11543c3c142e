#pragma once
// Bytes per second of a plain streaming sum over 256 MiB, measured once at
// start in the same run; block benchmarks report their table reads against it.
double ReferenceBytesPerSecond();
