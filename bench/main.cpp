#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_common.h"
#include "engine/tables.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!waves::TablesBuilt()) waves::InitTables(waves::SlotCount);
  const MemoryFloor f = MeasureMemoryFloor();
  for (int t = 1; t <= 2; ++t)
    std::printf("memory floor, %d thread%s: %.2f GB/s (%s loads over 256 MiB, best of 7)\n", t, t > 1 ? "s" : "",
                f.bytesPerSecond[t] / 1e9, f.loads[t]);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
