#pragma once
// Recording of what the voice-mode stream plays into a 48 kHz 16-bit mono WAV.
#include <atomic>
#include <cstdint>
#include <string>

namespace waves {

extern std::atomic<bool> Recording;
extern std::atomic<uint32_t> RecordedBytes;

// Creates (or empties) the file and writes the header. Throws
// std::system_error with the system's reason if the file cannot be created;
// Recording then stays false.
void RecordStart(const std::string& FileName);
void WriteWavHeader(const std::string& FileName);
void RecordStop();

}  // namespace waves
