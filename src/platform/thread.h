#pragma once
// Thread priorities and the processor counts.
#include <cstddef>

namespace platform {

// Set bits among bits 0..31 of the process's affinity mask; 0 if unreadable.
int ProcessAffinityCount();
// Processors the system reports.
int ProcessorCount();

void SleepMilliseconds(int ms);

// Lets the calling thread yield the processor to normal work (background
// work that nothing waits for yet). Does nothing where it is not supported.
void LowerThreadPriority();

// Asks real-time scheduling (SCHED_FIFO at this priority, capped at the
// system's maximum) for the calling thread, for the threads the sound waits
// on. Where the system refuses, the thread stays as it was, silently.
void TryRealtimePriority(int Priority);

// The render ranges to use on this machine: the processors the process may
// run on and the system has, at most 8.
int RenderThreadCount();

}  // namespace platform
