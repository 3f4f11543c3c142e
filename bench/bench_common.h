#pragma once
// The memory floor, measured once at start in the same run: the best rate at
// which 1 and 2 threads stream-read 256 MiB, or 64 MiB (the sine tables'
// size) round and round, with vector loads, prefetching or not
// (memory_floor.cpp). The block and kernel benchmarks report their table
// reads as a share of it (bandwidth_share), so 1.0 would be reading at the
// memory's limit.
struct MemoryFloor {
  double bytesPerSecond[3] = {0, 0, 0};  // by thread count 1, 2
  const char* loads[3] = {"", "", ""};
  int mebibytes[3] = {0, 0, 0};  // the buffer of the best read
};
MemoryFloor MeasureMemoryFloor();
// The floor for 1 or 2 threads (more count as 2).
double FloorBytesPerSecond(int threads);
