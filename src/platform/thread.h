#pragma once
// Detached threads with a chosen stack size, and the processor counts.
#include <cstddef>

namespace platform {

// Returns nothing useful; the pointer result keeps the POSIX signature so no
// wrapper has to be allocated per thread.
using ThreadEntry = void* (*)(void* arg);

// Starts a detached thread running entry(arg). False if it could not be created.
bool StartDetachedThread(ThreadEntry entry, void* arg, std::size_t stackSize);

// Set bits among bits 0..31 of the process's affinity mask; 0 if unreadable.
int ProcessAffinityCount();
// Processors the system reports.
int ProcessorCount();

void SleepMilliseconds(int ms);

// Lets the calling thread yield the processor to normal work (background
// work that nothing waits for yet). Does nothing where it is not supported.
void LowerThreadPriority();

}  // namespace platform
