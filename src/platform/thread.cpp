/*
 * Counts processors and changes the calling thread's priority, with a branch for each platform.
 * The results of the priority calls are ignored, so a refusal leaves the thread running as it was.
 */
#include "platform/thread.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace platform {

int ProcessAffinityCount() {
#if defined(_WIN32)
  DWORD_PTR proc = 0, sys = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) return 0;
  // Counts the set bits one by one: a mask of binary 1011 gives 3.
  int n = 0;
  for (int b = 0; b < 32; ++b)
    if (proc & (DWORD_PTR(1) << b)) ++n;
  return n;
#elif defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  int n = 0;
  for (int b = 0; b < 32; ++b)
    if (CPU_ISSET(b, &set)) ++n;
  return n;
#else
  return 0;
#endif
}

int ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  // The library answers 0 when it cannot tell; callers get at least 1.
  return n == 0 ? 1 : static_cast<int>(n);
}

void SleepMilliseconds(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void LowerThreadPriority() {
#if defined(_WIN32)
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(__linux__)
  // On Linux a nice value set for a thread id applies to that thread alone.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
}

void TryRealtimePriority(int Priority) {
#if defined(_WIN32)
  (void)Priority;
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
#else
  sched_param param{};
  // A value above the maximum would be rejected outright. On Linux, where the maximum is 99, a
  // request for 70 passes unchanged.
  param.sched_priority = std::min(Priority, sched_get_priority_max(SCHED_FIFO));
  pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
#endif
}

int RenderThreadCount() {
  const int n = std::max(ProcessAffinityCount(), ProcessorCount());
  // A count of 16 gives 8.
  return std::clamp(n, 1, 8);
}

}  // namespace platform
