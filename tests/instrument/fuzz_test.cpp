// Randomised mutation of WAV and instrument files (fixed seed, bounded), and
// the regression inputs in corpus/. Whatever the bytes, a load either
// succeeds with a sound state or is refused with one of the program's
// messages and leaves everything as it was.
#include <cmath>
#include <random>

#include <unistd.h>

#include "engine/analysis.h"
#include "import_support.h"
#include "instrument/instrument_file.h"
#include "platform/wave_reader.h"

using namespace importtest;

namespace {

// The settings checked after each load. The array has SettingCount entries, so a new setting left
// out of the list would compile as a zero entry and go unchecked.
constexpr settings::TSettingId kIds[settings::SettingCount] = {
    settings::AttackTime,         settings::ReleaseTime,    settings::LowestNote,
    settings::HighestNote, settings::NoiseReduction, settings::WebcamSensitivity};

// Interleaved little-endian samples. The peak of 2e9 stays below the 32-bit limit of 2147483647,
// and only the top bytes of each value are written: with bytes = 2, k runs over 2 and 3, giving
// bits 16-23 and then 24-31. The channel number shifts the phase, so channels differ.
Bytes SineData(int frames, int channels, int bytes) {
  Bytes b;
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c) {
      const int32_t v = static_cast<int32_t>(2e9 * std::sin(i * 0.05 + c));
      for (int k = 4 - bytes; k < 4; ++k) b.push_back(static_cast<unsigned char>(static_cast<uint32_t>(v) >> (8 * k)));
    }
  return b;
}

// One seed for each sample format, with extra chunks in three of them, so mutations start close to
// every decoding path.
std::vector<Bytes> WaveSeeds() {
  std::vector<Bytes> seeds;
  seeds.push_back(Wave(Format{}, SineData(32768, 1, 2)));
  Format f8;
  f8.bits = 8;
  f8.channels = 2;
  // RIFF pads chunks to an even length, so a 7-byte chunk makes the reader deal with the odd case
  // before it gets to the data.
  seeds.push_back(Wave(f8, SineData(32768, 2, 1), {{"LIST", Bytes(7, 'i')}}));
  Format f24;
  f24.bits = 24;
  f24.extensible = true;
  seeds.push_back(Wave(f24, SineData(32770, 1, 3), {{"fact", Bytes(4, 0)}}));
  Format ff;
  // Format tag 3 is IEEE float, hence 32 bits and data written with PutF.
  ff.tag = 3;
  ff.bits = 32;
  ff.cbSizeField = true;
  Bytes floats;
  for (int i = 0; i < 32768; ++i) PutF(floats, static_cast<float>(std::sin(i * 0.03)));
  seeds.push_back(Wave(ff, floats, {{"fact", Bytes(4, 0)}}));
  return seeds;
}

// One file for each slot count the reader knows. The fields before the spectrum take 4 + 12 + 4 +
// 24 + 52 = 96 bytes, so the files are 96 + 4 * 4096 = 16480 and 96 + 4 * 8192 = 32864 bytes long,
// the very sizes CheckInstrument asks for.
std::vector<Bytes> InstrumentSeeds() {
  std::vector<Bytes> seeds;
  for (int32_t slots : {4096, 8192}) {
    Bytes b = {'.', 'h', 'm', 'v'};
    for (int32_t v : {1, slots, 1500}) Put32(b, static_cast<uint32_t>(v));
    PutF(b, 40.0f);
    for (int32_t v : {3, 40, 10, 80, 7, 500}) Put32(b, static_cast<uint32_t>(v));
    for (int i = 0; i < 13; ++i) Put32(b, 1);
    // The values repeat from 0 to 12/13, all finite and below 1.
    for (int k = 0; k < slots; ++k) PutF(b, static_cast<float>(k % 13) / 13.0f);
    seeds.push_back(b);
  }
  return seeds;
}

// Mutations that reach the reader's decisions: header fields set to edge
// values, chunk tags swapped, bytes flipped, files cut or spliced.
class Mutator {
 public:
  explicit Mutator(uint32_t seed) : rng_(seed) {}

  // Works on its own copy, so the seed stays whole for later rounds. One to four mutations are
  // stacked, each on the result of the one before.
  Bytes Mutate(Bytes b) {
    const int count = 1 + Pick(4);
    for (int i = 0; i < count; ++i) MutateOnce(b);
    return b;
  }

 private:
  // A number from 0 to n - 1; n must be above 0. The plain remainder is used instead of a library
  // distribution, whose results may differ between standard libraries.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }
  // Mostly in the header, where the decisions are.
  std::size_t Where(const Bytes& b) {
    // For an empty buffer 0 is no valid index, so callers test for empty or bound their loops by
    // the size.
    if (b.empty()) return 0;
    const std::size_t head = std::min<std::size_t>(b.size(), 128);
    // Three times in four within the first 128 bytes, otherwise anywhere in the file.
    return Pick(4) ? static_cast<std::size_t>(Pick(static_cast<int>(head))) : rng_() % b.size();
  }

  void MutateOnce(Bytes& b) {
    // Edge values for sizes, counts and formats: the two instrument file lengths, limits of signed
    // and unsigned fields, and the float bit patterns of infinity, NaN and minus infinity.
    static const uint32_t kValues[] = {0,      1,          2,          3,          4,          8,          12,
                                       15,     16,         17,         18,         20,         22,         24,
                                       32,     40,         0x7F,       0x80,       0xFF,       0x7FFF,     0x8000,
                                       0xFFFE, 0xFFFF,     4095,       4096,       8191,       8192,       32767,
                                       32768,  655360,     1000000,    0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFFFFF0,
                                       16480,  32864,      48000,      0x7F800000, 0x7FC00000, 0xFF800000};
    static const char* const kTags[] = {"RIFF", "WAVE", "fmt ", "data", "LIST", "fact", ".hmv"};
    switch (Pick(8)) {
      case 0:
        if (!b.empty()) b[Where(b)] ^= static_cast<unsigned char>(1u << Pick(8));
        break;
      case 1:
        if (!b.empty()) b[Where(b)] = static_cast<unsigned char>(rng_());
        break;
      // Two of the eight cases lead here, so overwriting a field is twice as likely as any other
      // mutation.
      case 2:
      case 3: {  // a 16- or 32-bit field
        // Rounded down to an even offset, 23 to 22 for instance, where header fields begin.
        const std::size_t at = Where(b) & ~std::size_t{1};
        // The value itself or a neighbour: 4096 gives 4095, 4096 or 4097. For 0 the step down
        // wraps to 0xFFFFFFFF, which is well defined for unsigned numbers.
        const uint32_t v = kValues[Pick(sizeof kValues / sizeof kValues[0])] + static_cast<uint32_t>(Pick(3)) - 1u;
        const int width = Pick(2) ? 4 : 2;
        // Little-endian, and cut off at the end of the buffer, so the file never grows here and an
        // empty one stays empty.
        for (int k = 0; k < width && at + k < b.size(); ++k) b[at + k] = static_cast<unsigned char>(v >> (8 * k));
        break;
      }
      case 4: {
        const std::size_t at = Where(b);
        const char* tag = kTags[Pick(sizeof kTags / sizeof kTags[0])];
        for (int k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = static_cast<unsigned char>(tag[k]);
        break;
      }
      case 5:
        // Only ever shortens: the new length is at most the old one, and may be 0.
        b.resize(Pick(3) ? Where(b) : rng_() % (b.size() + 1));
        break;
      case 6: {  // insert a few bytes
        // Inserting 1 to 9 bytes moves all that follows, so stored sizes and offsets no longer
        // match the contents.
        const std::size_t at = std::min(Where(b), b.size());
        Bytes extra(1 + Pick(9));
        for (auto& x : extra) x = static_cast<unsigned char>(rng_());
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), extra.begin(), extra.end());
        break;
      }
      case 7: {  // remove a few bytes
        const std::size_t at = Where(b);
        // Limited to what is left: at offset 95 of 100 bytes at most 5 go. An empty buffer gives
        // 0, and the erase does nothing.
        const std::size_t n = std::min<std::size_t>(1 + Pick(12), b.size() - std::min(at, b.size()));
        b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
        break;
      }
    }
  }

  // One stream for all mutations, so an input depends on every draw before it. A single iteration
  // can't be repeated alone, which is why Keep stores the bytes.
  std::mt19937 rng_;
};

// Loads each input and checks the outcome. The ASSERT macros leave only the helper they stand in,
// so the tests must ask HasFailure after each check to stop.
class FuzzTest : public ImportTest {
 protected:
  // A new file each time (the last one removed): rewriting one file in place
  // makes some file systems flush it to disk every time.
  std::string NextName(const char* ext) {
    if (!last_.empty()) std::filesystem::remove(last_);
    last_ = dir.File("input-" + std::to_string(++count_) + ext);
    return last_.filename().string();
  }
  std::filesystem::path last_;
  int count_ = 0;

  // Loads the bytes as a WAV file and checks the outcome. AnalyseSample runs
  // on the loaded sample when `analyse`, and whenever the rate is not the
  // seeds' own (the bin range depends on it).
  void CheckWave(const Bytes& bytes, bool analyse) {
    const std::string path = dir.Write(NextName(".wav"), bytes);
    // The reader is tried alone first: what it delivers must add up to the size it reports and fit
    // in the file.
    platform::WaveReader reader;
    if (reader.Open(path)) {
      unsigned char buf[4096];
      uint64_t total = 0;
      for (std::size_t n; (n = reader.Read(buf, sizeof buf)) > 0;) total += n;
      ASSERT_EQ(total, reader.DataSize());
      ASSERT_LE(total, bytes.size());
    }
    reader.Close();

    Messages().clear();
    // The sample's address is kept, not its contents: a refused load has to leave the very same
    // buffer in place.
    const float* before = analysis.Sample();
    const int32_t framesBefore = analysis.SampleFrames();
    const float ratioBefore = analysis.SampleRateRatio();
    if (LoadWave(path)) {
      ASSERT_TRUE(Messages().empty());
      ASSERT_GE(analysis.SampleFrames(), waves::MinSampleFrames);
      ASSERT_LE(analysis.SampleFrames(), waves::MaxSampleFrames);
      ASSERT_TRUE(std::isfinite(analysis.SampleRateRatio()) && analysis.SampleRateRatio() > 0);
      for (int i = 0; i < analysis.SampleFrames(); ++i) ASSERT_TRUE(std::isfinite(analysis.Sample()[i])) << i;
      // Past the last frame there must be four zero floats.
      for (int i = 0; i < 4; ++i) ASSERT_EQ(analysis.Sample()[analysis.SampleFrames() + i], 0.0f);
      if (analyse || analysis.SampleRateRatio() != 1.0f) {
        Analyse();
        // Analysing uses the sample up, so none is left afterwards.
        ASSERT_EQ(analysis.SampleFrames(), 0);
        ASSERT_TRUE(mainSlot >= 0 && mainSlot < waves::SlotCount);
        for (int s = 0; s < waves::SlotCount; ++s) {
          const float v = spectrum[s];
          // NaN fails both comparisons, so this also rules it out.
          ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << s << ": " << v;
        }
      }
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      ASSERT_TRUE(Messages()[0] == kOpenError || Messages()[0] == kTooShort) << Messages()[0];
      ASSERT_EQ(analysis.Sample(), before);
      ASSERT_EQ(analysis.SampleFrames(), framesBefore);
      ASSERT_EQ(analysis.SampleRateRatio(), ratioBefore);
    }
  }

  void CheckInstrument(const Bytes& bytes) {
    const std::string path = dir.Write(NextName(".hmv"), bytes);
    Messages().clear();
    // Marks to recognise later: a refused file has to leave slot 5 and its 0.5 untouched.
    E->SetMainSlot(5);
    E->SetSpectrum(5, 0.5f);
    if (Load(path)) {
      ASSERT_TRUE(Messages().empty());
      // Only a whole file of an accepted magic and version loads.
      ASSERT_GE(bytes.size(), 12u);
      ASSERT_EQ(std::string(bytes.begin(), bytes.begin() + 4), ".hmv");
      // Copied out because the byte buffer promises no alignment for 32-bit values.
      int32_t version, slots;
      std::memcpy(&version, bytes.data() + 4, 4);
      std::memcpy(&slots, bytes.data() + 8, 4);
      // The comparison is signed, so zero and negative versions pass here too.
      ASSERT_LE(version, 1);
      // Any slot count but 4096 calls for the longer file. A file may be longer than needed, but
      // not shorter.
      ASSERT_GE(bytes.size(), slots == 4096 ? 16480u : 32864u);
      const int main = E->MainSlot();
      ASSERT_TRUE(main >= 0 && main < waves::SlotCount) << main;
      ASSERT_TRUE(std::isfinite(E->MasterGain()));
      for (int s = 0; s < waves::SlotCount; ++s) ASSERT_TRUE(std::isfinite(E->SpectrumValue(s))) << s;
      for (settings::TSettingId id : kIds) {
        ASSERT_GE(Settings.Position(id), settings::Range(id).Min);
        ASSERT_LE(Settings.Position(id), settings::Range(id).Max);
      }
    } else {
      ASSERT_EQ(Messages().size(), 1u);
      ASSERT_TRUE(Messages()[0] == kCorrupted || Messages()[0] == kNewer) << Messages()[0];
      ASSERT_EQ(E->MainSlot(), 5);
      ASSERT_EQ(E->SpectrumValue(5), 0.5f);
    }
    // Undoes the marks and the loaded instrument before the next input. A failed ASSERT returns
    // before this.
    ResetEngine();
  }

  // On a failure, keep the input where it can be copied into corpus/.
  void Keep(const Bytes& bytes, const char* ext, int iteration) {
    // Called after every check, and does nothing while all have passed. The process id and
    // iteration in the name keep runs from overwriting each other's files.
    if (!HasFailure()) return;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("harmoven-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(iteration) + ext)).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    ADD_FAILURE() << "failing input kept as " << path;
  }
};

// HARMOVEN_FUZZ_ROUNDS=n runs n times as many mutations (the same stream,
// continued), for a longer search by hand.
int Rounds() {
  const char* env = std::getenv("HARMOVEN_FUZZ_ROUNDS");
  // Text that is no number reads as 0 and is raised to 1, so at least one round runs.
  return env ? std::max(1, std::atoi(env)) : 1;
}

TEST_F(FuzzTest, MutatedWaveFiles) {
  const std::vector<Bytes> seeds = WaveSeeds();
  // The seeds go first, unchanged and with analysis, so a fault they show by themselves isn't put
  // down to a mutation.
  for (const Bytes& s : seeds) {
    CheckWave(s, true);
    ASSERT_FALSE(HasFailure());
  }
  Mutator m(20240611);
  for (int i = 0; i < 1000 * Rounds(); ++i) {
    const Bytes input = m.Mutate(seeds[i % seeds.size()]);
    // Analysis is asked for on one input in 16, so 63 times in 1000.
    CheckWave(input, i % 16 == 0);
    Keep(input, ".wav", i);
    // HasFailure stays true once set, so going on would make Keep store every later input as
    // failing.
    if (HasFailure()) return;
  }
}

TEST_F(FuzzTest, MutatedInstrumentFiles) {
  const std::vector<Bytes> seeds = InstrumentSeeds();
  Mutator m(77);
  for (int i = 0; i < 1500 * Rounds(); ++i) {
    const Bytes input = m.Mutate(seeds[i % seeds.size()]);
    CheckInstrument(input);
    Keep(input, ".hmv", i);
    if (HasFailure()) return;
  }
}

// Replays the stored files by extension; others are counted but not loaded. Keep isn't needed, as
// the input is already on disk and the trace names it.
TEST_F(FuzzTest, CorpusOfEarlierFindings) {
  const std::filesystem::path corpus = std::filesystem::path(HARMOVEN_SOURCE_DIR) / "tests/instrument/corpus";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes bytes = ReadAll(entry.path().string());
    if (entry.path().extension() == ".wav") CheckWave(bytes, true);
    if (entry.path().extension() == ".hmv") CheckInstrument(bytes);
    ++files;
  }
  // Without this an empty folder would pass with nothing checked.
  EXPECT_GT(files, 0);
}

}  // namespace
