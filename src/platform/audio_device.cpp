/*
 * Makes the sound output through whatever factory was last set, and through a new RtAudio device
 * when none is set or it is empty.
 */
#include "platform/audio_device.h"

#include <utility>

#include "platform/rtaudio_device.h"

namespace platform {
namespace {
TAudioDeviceFactory& Factory() {
  static TAudioDeviceFactory factory;
  return factory;
}
}  // namespace

void SetAudioDeviceFactory(TAudioDeviceFactory factory) { Factory() = std::move(factory); }

std::shared_ptr<TAudioDevice> CreateAudioDevice() {
  if (Factory()) return Factory()();
  return std::make_shared<TRtAudioDevice>();
}

}  // namespace platform
