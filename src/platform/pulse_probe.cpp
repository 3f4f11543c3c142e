/*
 * Asks a PulseAudio server for a connection on a private mainloop, run by the calling thread, and
 * turns the outcome into a state and then into text. The probe blocks its caller until the context
 * is ready, fails or runs out of time, and frees the context and loop before it returns. The
 * second function only words a result it is given.
 */
#include "platform/pulse_probe.h"

#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/mainloop.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace platform {

TServerProbe ProbePulseServer(double Seconds) {
  pa_mainloop* loop = pa_mainloop_new();
  if (!loop) return {TServerState::Refused, "no memory to ask it"};
  pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "harmoven-synth-probe");
  if (!context) {
    pa_mainloop_free(loop);
    return {TServerState::Refused, "no memory to ask it"};
  }
  TServerProbe probe;
  int error = 0;
  if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = pa_context_errno(context);
  } else {
    // The loop runs here, in small steps, until the server has taken the
    // program, said no, or let the time pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context);
      if (state == PA_CONTEXT_READY) {
        probe.State = TServerState::Running;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) {
        error = pa_context_errno(context);
        break;
      }
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        probe = {TServerState::Slow, {}, Seconds};
        break;
      }
      // Each wait is capped at 50000 microseconds so that the deadline is checked again even when
      // the server stays silent: with 5 s left it polls for 50 ms at most, with 20 ms left for 20
      // ms.
      if (pa_mainloop_prepare(loop, static_cast<int>(std::min<long long>(left.count(), 50000))) < 0 ||
          pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) {
        error = pa_context_errno(context);
        break;
      }
    }
  }
  // Still 0 when the context became ready or the deadline passed, so the result set in the loop
  // stands.
  if (error != 0) {
    switch (error) {
      case PA_ERR_CONNECTIONREFUSED:
      case PA_ERR_INVALIDSERVER:
      case PA_ERR_NOENTITY: probe = {TServerState::Absent, {}}; break;
      case PA_ERR_TIMEOUT: probe = {TServerState::Slow, {}, Seconds}; break;
      default: probe = {TServerState::Refused, pa_strerror(error)}; break;
    }
  }
  // The context works through the loop's API, so it is released before the loop is freed.
  pa_context_disconnect(context);
  pa_context_unref(context);
  pa_mainloop_free(loop);
  return probe;
}

std::string PulseServerProblem(const TServerProbe& Probe) {
  switch (Probe.State) {
    case TServerState::Running: return {};
    case TServerState::Absent: return "no PulseAudio server is running";
    case TServerState::Slow: {
      char text[96];
      std::snprintf(text, sizeof text, "the PulseAudio server did not answer within %g s (it is busy or stopped)",
                    Probe.Waited);
      return text;
    }
    case TServerState::Refused: return "the PulseAudio server refused the connection (" + Probe.Reason + ")";
  }
  return {};
}

}  // namespace platform
