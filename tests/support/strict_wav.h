#pragma once
// WAV files read as a strict reader reads them: tests/audio/wav_dump.py checks
// every field of the header against the others and against the file's length,
// then reads the samples with Python's wave module, a reader that is not ours.
// The including test defines PYTHON3 and WAV_DUMP (the script's path).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/bounded_wait.h"

namespace strictwav {

// A WAV file as the strict reader reads it. Read is false, with a failure
// added, when the header does not hold together. Complete: the header must
// count every byte of the file; otherwise the file may be growing, and the
// header may count less.
struct TWav {
  bool Read = false;
  int Channels = 0, SampleWidth = 0, Rate = 0;
  long Frames = 0;
  uint32_t RiffSize = 0, DataSize = 0;
  uint32_t FmtSize = 0, FormatTag = 0, ByteRate = 0, BlockAlign = 0, Bits = 0;
  uint64_t FileSize = 0, DataOffset = 0;
  std::vector<int16_t> Samples;
};

inline TWav ReadWav(const std::string& path, bool complete = true) {
  TWav w;
  const std::string raw = path + ".raw", info = path + ".info";
  auto quote = [](const std::string& s) { return "'" + s + "'"; };
  const std::string cmd = std::string(PYTHON3) + " " + WAV_DUMP + " " + quote(path) + " " + quote(raw) +
                          (complete ? " --complete" : "") + " > " + quote(info) + " 2>&1";
  if (testwait::System(cmd, 30.0) != 0) {
    std::ifstream err(info);
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    ADD_FAILURE() << "a strict reader rejects " << path << ":\n" << text;
    std::filesystem::remove(info);
    return w;
  }
  std::ifstream in(info);
  in >> w.Channels >> w.SampleWidth >> w.Rate >> w.Frames >> w.RiffSize >> w.DataSize >> w.FmtSize >> w.FormatTag >>
      w.ByteRate >> w.BlockAlign >> w.Bits >> w.FileSize >> w.DataOffset;
  w.Read = !in.fail();
  if (!w.Read) ADD_FAILURE() << "the reader's line for " << path << " is cut short";
  std::ifstream r(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(r)), std::istreambuf_iterator<char>());
  w.Samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < w.Samples.size(); ++i)
    w.Samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  std::filesystem::remove(raw);
  std::filesystem::remove(info);
  return w;
}

// What every WAV the program writes says it is: 48 kHz 16-bit mono PCM, its
// samples from byte 44, the RIFF chunk holding the two chunks and no more.
inline void ExpectProgramWav(const TWav& w) {
  EXPECT_EQ(w.FormatTag, 1u) << "PCM";
  EXPECT_EQ(w.FmtSize, 16u);
  EXPECT_EQ(w.Channels, 1);
  EXPECT_EQ(w.Rate, 48000);
  EXPECT_EQ(w.Bits, 16u);
  EXPECT_EQ(w.SampleWidth, 2);
  EXPECT_EQ(w.BlockAlign, 2u);
  EXPECT_EQ(w.ByteRate, 96000u);
  EXPECT_EQ(w.DataOffset, 44u);
  EXPECT_EQ(w.RiffSize, w.DataSize + 36u);
  EXPECT_EQ(w.Frames * 2, static_cast<long>(w.DataSize));
}

}  // namespace strictwav
