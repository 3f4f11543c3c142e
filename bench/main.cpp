/*
 * Runs every benchmark the command line selects between two printed measurements of the memory
 * floor.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_common.h"
#include "engine/tables.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Must come before the first measurement, which skips its reads of the sine tables while they
  // are not built.
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  auto print = [](const char* when, const MemoryFloor& f) {
    for (int t = 1; t <= 2; ++t)
      std::printf("memory floor%s, %d thread%s: %.2f GB/s (%s, best of 7)\n", when, t, t > 1 ? "s" : "",
                  f.bytesPerSecond[t] / 1e9, f.how[t]);
    for (int t = 1; t <= 2; ++t)
      std::printf("plain stream floor%s, %d thread%s: %.2f GB/s (256 MiB, no prefetch: the floor as once measured)\n",
                  when, t, t > 1 ? "s" : "", f.plainBytesPerSecond[t] / 1e9);
    std::fflush(stdout);
  };
  // Also stores the floor that FloorBytesPerSecond returns; without this call the benchmarks'
  // bandwidth shares would divide by zero.
  print("", MeasureMemoryFloor());
  benchmark::RunSpecifiedBenchmarks();
  // Once more at the end: on a shared machine the floor moves with the load.
  print(" at the end", MeasureMemoryFloor());
  benchmark::Shutdown();
  return 0;
}
