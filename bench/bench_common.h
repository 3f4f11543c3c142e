#pragma once
// The memory floor, measured in the same run: the best rate at which 1 and 2
// threads read memory with vector loads (memory_floor.cpp has the reads).
// The block and kernel benchmarks report their table reads as a share of it
// (bandwidth_share), so 1.0 would be reading at the memory's limit.
struct MemoryFloor {
  double bytesPerSecond[3] = {0, 0, 0};  // by thread count 1, 2
  char how[3][96] = {};                  // which read was the fastest
  // The best plain stream over 256 MiB (no prefetch): the floor as it was
  // once measured, printed beside it to compare with older figures.
  double plainBytesPerSecond[3] = {0, 0, 0};
};
MemoryFloor MeasureMemoryFloor();
// The floor for 1 or 2 threads (more count as 2).
double FloorBytesPerSecond(int threads);
