#pragma once
// Engine life cycle and the stream of blocks to the sound device.
#include <atomic>

#include "platform/audio_device.h"

namespace waves {

extern std::atomic<bool> AudioPlaying;

// EngineDone completes a running recording; if the file cannot be completed
// the reason goes to ShowMessage (engine/messages.h) and the shutdown goes on.
void EngineInit();
void EngineDone();

// Starts the stream in voice mode (true) or static mode (false); nothing while
// it runs. Returns false when the sound device could not be opened: the stream
// then counts as running but stays silent, as a player pressing Play expects
// the buttons to switch; the caller tells the player. Also false, and nothing
// done, when called from the pending-message processing of a running
// AudioStop.
// The device is the one platform::CreateAudioDevice gives (see
// platform::SetAudioDeviceFactory).
bool AudioStart(bool VoiceMode);
void AudioStop();

// AudioStop lets the user-interface thread process its pending messages
// while a last render finishes. The engine has no message loop of its own:
// the program sets the function that does this (nullptr: nothing). It must
// not deliver user input, which could start the stream again mid-stop.
using TProcessMessagesHook = void (*)();
void SetProcessMessagesHook(TProcessMessagesHook Hook);

// The device's completion handlers for the two stream modes.
void StaticWaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header);
void VoiceWaveOutProc(platform::TAudioDevice& Device, platform::TWaveMessage Msg, platform::TWaveHeader* Header);

// For tests: stops the stream and ends a recording, as between two runs of
// the program; call after ResetEngineState.
void ResetAudioState();

}  // namespace waves
