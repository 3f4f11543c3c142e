#pragma once
// Engine life cycle and the stream of blocks to the sound device.
#include <atomic>

namespace waves {

extern std::atomic<bool> AudioPlaying;

void EngineInit();
void EngineDone();

// Starts the stream in voice mode (true) or static mode (false); nothing while
// it runs. Returns false when the sound device could not be opened: the stream
// then counts as running but stays silent, as a player pressing Play expects
// the buttons to switch; the caller tells the player.
bool AudioStart(bool VoiceMode);
void AudioStop();

}  // namespace waves
