#include "platform/pulse_output.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/thread.h"

namespace platform {

namespace {

// Real-time priority for the mainloop's thread, which renders: as the other
// outputs' callbacks ask.
constexpr int CallbackPriority = 70;
// The latency figure is refreshed every this many writes (about 80 ms at "low").
constexpr uint32_t LatencyEvery = 16;

struct TServerName {
  pa_threaded_mainloop* Loop;
  bool Done = false;
  bool PipeWire = false;
};

void ServerInfo(pa_context*, const pa_server_info* Info, void* User) {
  auto* s = static_cast<TServerName*>(User);
  s->PipeWire = Info && Info->server_name && std::strstr(Info->server_name, "PipeWire") != nullptr;
  s->Done = true;
  pa_threaded_mainloop_signal(s->Loop, 0);
}

}  // namespace

TPipeWirePulseDevice::TPipeWirePulseDevice() = default;

TPipeWirePulseDevice::~TPipeWirePulseDevice() { Close(); }

void TPipeWirePulseDevice::ContextState(pa_context*, void* Self) {
  pa_threaded_mainloop_signal(static_cast<TPipeWirePulseDevice*>(Self)->FLoop, 0);
}

void TPipeWirePulseDevice::StreamState(pa_stream*, void* Self) {
  pa_threaded_mainloop_signal(static_cast<TPipeWirePulseDevice*>(Self)->FLoop, 0);
}

TStatus TPipeWirePulseDevice::Open(TPullProc Proc, void* User, unsigned Frames, unsigned Periods) {
  if (FLoop) return TStatus::Failure("the sound output is open already");
  if (!Proc || Frames == 0) return TStatus::Failure("no one to fill the sound output");
  FProc = Proc;
  FUser = User;
  FStarted = false;
  FUnderflowSeen = false;
  FWrites = 0;
  FLatencyUs.store(0);
  FLoop = pa_threaded_mainloop_new();
  if (!FLoop) return TStatus::Failure("PulseAudio's client library could not start");
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Harmoven Synth");
  FContext = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(FLoop), "Harmoven Synth", props);
  pa_proplist_free(props);
  if (!FContext) {
    Close();
    return TStatus::Failure("PulseAudio's client library could not start");
  }
  pa_context_set_state_callback(FContext, &ContextState, this);
  pa_threaded_mainloop_lock(FLoop);
  if (pa_threaded_mainloop_start(FLoop) < 0 || pa_context_connect(FContext, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_threaded_mainloop_unlock(FLoop);
    Close();
    return TStatus::Failure("no PulseAudio server answers");
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(FContext);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) {
      const std::string why = pa_strerror(pa_context_errno(FContext));
      pa_threaded_mainloop_unlock(FLoop);
      Close();
      return TStatus::Failure("no PulseAudio server answers (" + why + ")");
    }
    pa_threaded_mainloop_wait(FLoop);
  }
  TServerName name{FLoop};
  if (pa_operation* op = pa_context_get_server_info(FContext, &ServerInfo, &name)) {
    while (!name.Done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(FLoop);
    pa_operation_unref(op);
  }
  if (!name.PipeWire) {
    pa_threaded_mainloop_unlock(FLoop);
    Close();
    return TStatus::Failure("the PulseAudio server is not PipeWire's");
  }

  // PipeWire takes the node's latency as its wish for the graph's period;
  // its PulseAudio door serves no period below 256 frames (asked for 128, it
  // fell behind by more than a period).
  FPeriodFrames = std::clamp(Frames, 256u, 1024u);
  pa_proplist* streamProps = pa_proplist_new();
  pa_proplist_setf(streamProps, "node.latency", "%zu/%d", FPeriodFrames, AudioSampleRate);
  const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(AudioSampleRate), AudioChannels};
  FStream = pa_stream_new_with_proplist(FContext, "Harmoven Synth", &spec, nullptr, streamProps);
  pa_proplist_free(streamProps);
  if (!FStream) {
    pa_threaded_mainloop_unlock(FLoop);
    Close();
    return TStatus::Failure("PipeWire refused the stream");
  }
  // A pulled stream keeps one period queued (the server's period in flight
  // makes the second), at least the server's own 256 frames; the ring keeps
  // all of its periods but one. On a server that runs dry, one more.
  const std::size_t periods = std::max<unsigned>(Periods, 2);
  FFillFrames = periods > 3 ? (periods - 1) * FPeriodFrames : FPeriodFrames;
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(std::max<std::size_t>(periods * FPeriodFrames, FFillFrames) * 2);
  attr.prebuf = static_cast<uint32_t>(FFillFrames * 2);
  attr.minreq = static_cast<uint32_t>(FPeriodFrames * 2);
  attr.fragsize = static_cast<uint32_t>(-1);
  pa_stream_set_state_callback(FStream, &StreamState, this);
  pa_stream_set_write_callback(FStream, &Write, this);
  pa_stream_set_underflow_callback(FStream, &Underflow, this);
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(FStream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    const std::string why = pa_strerror(pa_context_errno(FContext));
    pa_threaded_mainloop_unlock(FLoop);
    Close();
    return TStatus::Failure("PipeWire refused the stream (" + why + ")");
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(FStream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      const std::string why = pa_strerror(pa_context_errno(FContext));
      pa_threaded_mainloop_unlock(FLoop);
      Close();
      return TStatus::Failure("PipeWire refused the stream (" + why + ")");
    }
    pa_threaded_mainloop_wait(FLoop);
  }
  // The server may have raised the target length (PipeWire keeps at least
  // three of its periods); the queue we keep stays below it.
  if (const pa_buffer_attr* got = pa_stream_get_buffer_attr(FStream)) FTargetFrames = got->tlength / 2;
  FFillFrames = std::min(FFillFrames, FTargetFrames);
  pa_threaded_mainloop_unlock(FLoop);
  return {};
}

// The mainloop's thread, its lock held: keeps FFillFrames queued at the
// server, rendering straight into the server's memory.
void TPipeWirePulseDevice::Write(pa_stream* Stream, std::size_t Bytes, void* Self) noexcept {
  auto* d = static_cast<TPipeWirePulseDevice*>(Self);
  if (!d->FStarted) {
    d->FStarted = true;
    TryRealtimePriority(CallbackPriority);
  }
  const std::size_t writable = Bytes / 2;
  const std::size_t queued = d->FTargetFrames > writable ? d->FTargetFrames - writable : 0;
  std::size_t want = d->FFillFrames > queued ? d->FFillFrames - queued : 0;
  while (want > 0) {
    void* data = nullptr;
    std::size_t bytes = want * 2;
    if (pa_stream_begin_write(Stream, &data, &bytes) < 0 || !data || bytes < 2) return;
    const std::size_t frames = std::min(want, bytes / 2);
    d->FProc(static_cast<int16_t*>(data), static_cast<unsigned>(frames), d->FUnderflowSeen, d->FUser);
    d->FUnderflowSeen = false;
    if (pa_stream_write(Stream, data, frames * 2, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    want -= frames;
  }
  if (++d->FWrites % LatencyEvery == 1) {
    pa_usec_t usec = 0;
    int negative = 0;
    if (pa_stream_get_latency(Stream, &usec, &negative) == 0 && !negative)
      d->FLatencyUs.store(usec, std::memory_order_relaxed);
  }
}

// The server ran dry: one period more is kept queued from now on.
void TPipeWirePulseDevice::Underflow(pa_stream*, void* Self) noexcept {
  auto* d = static_cast<TPipeWirePulseDevice*>(Self);
  d->FUnderflows.fetch_add(1, std::memory_order_relaxed);
  d->FUnderflowSeen = true;
  d->FFillFrames = std::min(d->FFillFrames + d->FPeriodFrames, d->FTargetFrames);
}

void TPipeWirePulseDevice::Close() {
  if (!FLoop) return;
  pa_threaded_mainloop_lock(FLoop);
  if (FStream) {
    pa_stream_set_write_callback(FStream, nullptr, nullptr);
    pa_stream_set_underflow_callback(FStream, nullptr, nullptr);
    pa_stream_set_state_callback(FStream, nullptr, nullptr);
    pa_stream_disconnect(FStream);
    pa_stream_unref(FStream);
    FStream = nullptr;
  }
  if (FContext) {
    pa_context_set_state_callback(FContext, nullptr, nullptr);
    pa_context_disconnect(FContext);
    pa_context_unref(FContext);
    FContext = nullptr;
  }
  pa_threaded_mainloop_unlock(FLoop);
  // Stopping joins the mainloop's thread: no callback runs after it.
  pa_threaded_mainloop_stop(FLoop);
  pa_threaded_mainloop_free(FLoop);
  FLoop = nullptr;
}

}  // namespace platform
