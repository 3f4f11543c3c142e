#include "platform/thread.h"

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

bool StartDetachedThread(ThreadEntry entry, void* arg, std::size_t stackSize) {
#if defined(_WIN32)
  struct Start {
    ThreadEntry entry;
    void* arg;
  };
  HANDLE h = CreateThread(
      nullptr, stackSize,
      [](LPVOID p) -> DWORD {
        auto* s = static_cast<Start*>(p);
        s->entry(s->arg);
        delete s;
        return 0;
      },
      new Start{entry, arg}, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!h) return false;
  CloseHandle(h);
  return true;
#else
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setstacksize(&attr, stackSize);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t t;
  int rc = pthread_create(&t, &attr, entry, arg);
  pthread_attr_destroy(&attr);
  return rc == 0;
#endif
}

int ProcessAffinityCount() {
#if defined(_WIN32)
  DWORD_PTR proc = 0, sys = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &proc, &sys)) return 0;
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

}  // namespace platform
