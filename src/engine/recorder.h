#pragma once
// Recording of what the voice-mode stream plays into a 48 kHz 16-bit mono WAV.
#include <atomic>
#include <cstdint>
#include <string>

namespace waves {

extern std::atomic<bool> Recording;
extern std::atomic<uint32_t> RecordedBytes;

// The most sample bytes a recording takes: whole blocks while the RIFF size
// (data + 36) still fits its 32-bit field.
constexpr uint32_t MaxRecordedBytes = (0xFFFFFFFFu - 36u) / 2048u * 2048u;

// Creates (or empties) the file and writes the header. Throws
// std::system_error with the system's reason if the file cannot be created;
// Recording then stays false.
void RecordStart(const std::string& FileName);
void WriteWavHeader(const std::string& FileName);
// Completes the file. Throws std::system_error if the sizes cannot be written
// or the file cannot be closed; the recording has ended all the same.
void RecordStop();

// The append of one played block (1024 samples), on the device's notification
// thread while Recording. Never allocates and never waits: when RecordStop
// holds the file, or the file is full, the block is not written and not
// counted.
void RecordAppend(const int16_t* Block);

}  // namespace waves
