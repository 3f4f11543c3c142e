#include "midi/take_writer.h"

#include <chrono>
#include <exception>
#include <utility>

#include "platform/file_stream.h"

namespace midi {

namespace {

// How often the writer looks into the ring. It cannot be woken: a wake-up
// would be a system call on the sound thread.
constexpr auto WriterPoll = std::chrono::milliseconds(5);
// How often the file takes in the new events: a killed take misses at most
// this much (plus what the ring held).
constexpr auto CommitEvery = std::chrono::milliseconds(500);

void PutBigU32(uint8_t* At, uint32_t V) {
  for (int i = 0; i < 4; ++i) At[i] = static_cast<uint8_t>(V >> (24 - 8 * i));
}

}  // namespace

TTakeWriter::TTakeWriter() : FRing(std::make_unique<waves::TLockFreeQueue<TTakeEvent, RingEvents>>()) {}

TTakeWriter::~TTakeWriter() {
  try {
    Stop(0);
  } catch (...) {
  }
}

void TTakeWriter::Start(const std::string& FileName, const TTakeHeader& Header) {
  if (FOpen.load()) return;
  Open(FileName);
  FBegun.store(true);
  try {
    WriteOpening(Header);
  } catch (...) {
    FStream.reset();
    throw;
  }
  Run(FileName);
}

void TTakeWriter::Start(const std::string& FileName, std::function<TTakeHeader()> Header) {
  if (FOpen.load()) return;
  Open(FileName);
  FBegun.store(false);
  FHeader = std::move(Header);
  Run(FileName);
}

void TTakeWriter::Open(const std::string& FileName) {
  FStream = platform::TFileStream::Create(FileName);
  FFileEnd = 0;
  FEndOfTrack = 0;
  FHeader = nullptr;
}

void TTakeWriter::WriteOpening(const TTakeHeader& Header) {
  try {
    FEncoder.Begin(Header);
    std::vector<uint8_t>& bytes = FEncoder.Bytes();
    const bool seekable = FStream->Seekable();
    if (seekable) bytes.insert(bytes.end(), TTakeEncoder::EndOfTrack, TTakeEncoder::EndOfTrack + 4);
    PutBigU32(bytes.data() + TTakeEncoder::TrackLengthOffset,
              seekable ? static_cast<uint32_t>(bytes.size() - TTakeEncoder::TrackStart) : 0xFFFFFFFFu);
    FStream->WriteAll(bytes.data(), bytes.size());
    FFileEnd = bytes.size();
    FEndOfTrack = seekable ? FFileEnd - 4 : 0;
    bytes.clear();
  } catch (...) {
    FEncoder.Bytes().clear();
    throw;
  }
}

void TTakeWriter::Run(const std::string& FileName) {
  // The ring is empty: the last Stop drained it, and nothing appends while
  // FTaking is clear.
  FPushed.store(0);
  FTaken.store(0);
  FDropped.store(0);
  FFinish.store(false);
  FFailed.store(false);
  {
    std::lock_guard<std::mutex> lock(FLock);
    FFileName = FileName;
    FError.clear();
    FErrorHandedOut = false;
  }
  try {
    FThread = std::thread(&TTakeWriter::Writer, this);
  } catch (...) {
    FStream.reset();
    throw;
  }
  FOpen.store(true);
  FTaking.store(true);
}

void TTakeWriter::Append(const TTakeEvent& Event) noexcept {
  if (!FTaking.load(std::memory_order_acquire)) return;
  // Announce the append, then look again: Stop clears FTaking first and then
  // waits for FAppending, so one of the two always sees the other.
  FAppending.store(true);
  if (FTaking.load()) {
    if (FRing->Push(Event)) FPushed.fetch_add(1, std::memory_order_release);
    else FDropped.fetch_add(1, std::memory_order_relaxed);
  }
  FAppending.store(false, std::memory_order_release);
}

void TTakeWriter::Writer() {
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  try {
    for (;;) {
      // Finish is read before the ring: once Stop has asked to finish, every
      // append is in the ring.
      const bool finish = FFinish.load(std::memory_order_acquire);
      if (FHeader) {
        // Nothing is taken from the ring before the opening is in the file.
        if (!finish && !FBegun.load(std::memory_order_acquire)) {
          std::this_thread::sleep_for(WriterPoll);
          continue;
        }
        WriteOpening(std::exchange(FHeader, nullptr)());
        last = Clock::now();
      }
      TTakeEvent e;
      while (FRing->Pop(e)) {
        // After a failure the ring is only emptied, so Drain and Stop end.
        if (!FFailed.load()) FEncoder.Add(e);
        FTaken.fetch_add(1, std::memory_order_release);
      }
      if (finish) {
        if (!FFailed.load()) {
          FEncoder.End(FEndFrame);
          Commit(true);
        }
        return;
      }
      const Clock::time_point now = Clock::now();
      if (now - last >= CommitEvery && !FFailed.load()) {
        Commit(false);
        last = now;
      }
      std::this_thread::sleep_for(WriterPoll);
    }
  } catch (const std::system_error& e) {
    Fail(e.code());
  } catch (const std::exception&) {
    Fail(std::make_error_code(std::errc::not_enough_memory));
  }
  // Keep emptying the ring until Stop, so nothing waits on a full one.
  while (!FFinish.load(std::memory_order_acquire)) {
    TTakeEvent e;
    while (FRing->Pop(e)) FTaken.fetch_add(1, std::memory_order_release);
    std::this_thread::sleep_for(WriterPoll);
  }
  TTakeEvent e;
  while (FRing->Pop(e)) FTaken.fetch_add(1, std::memory_order_release);
}

void TTakeWriter::Commit(bool Final) {
  if (!Final) FEncoder.Flush();
  std::vector<uint8_t>& bytes = FEncoder.Bytes();
  if (bytes.empty()) return;
  const bool seekable = FStream->Seekable();
  const std::size_t events = bytes.size();
  if (seekable && !Final) bytes.insert(bytes.end(), TTakeEncoder::EndOfTrack, TTakeEncoder::EndOfTrack + 4);
  const std::size_t done = FStream->Write(bytes.data(), bytes.size());
  if (done < bytes.size()) {
    // The track's length still ends at the last update; the rest goes.
    Fail(FStream->LastError());
    if (seekable) {
      try {
        FStream->Truncate(FFileEnd);
      } catch (const std::system_error&) {
      }
    }
    return;
  }
  if (seekable) {
    try {
      uint8_t length[4];
      PutBigU32(length, static_cast<uint32_t>(FFileEnd + bytes.size() - TTakeEncoder::TrackStart));
      FStream->WriteAt(TTakeEncoder::TrackLengthOffset, length, 4);
      const uint8_t padding = 0x7F;
      FStream->WriteAt(FEndOfTrack + 2, &padding, 1);
    } catch (const std::system_error& e) {
      Fail(e.code());
      return;
    }
    FEndOfTrack = Final ? 0 : FFileEnd + events;
  }
  FFileEnd += bytes.size();
  bytes.clear();
}

void TTakeWriter::Fail(const std::error_code& Code) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FError) FError = Code ? Code : std::make_error_code(std::errc::io_error);
  FTaking.store(false);
  FFailed.store(true, std::memory_order_release);
}

void TTakeWriter::Stop(uint64_t EndFrame) {
  if (!FOpen.load()) return;
  FTaking.store(false);
  while (FAppending.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
  FEndFrame = EndFrame;
  FFinish.store(true, std::memory_order_release);
  if (FThread.joinable()) FThread.join();

  std::error_code code;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FError && !FErrorHandedOut) {
      code = FError;
      text = "Cannot write file \"" + FFileName + "\"";
      FErrorHandedOut = true;
    }
  }
  try {
    FStream->Sync();
    FStream->Close();
  } catch (const std::system_error& e) {
    if (!code) {
      code = e.code();
      text = "Cannot complete file \"" + FileName() + "\"";
    }
  }
  FStream.reset();
  FOpen.store(false);
  if (code) throw std::system_error(code, text);
}

std::error_code TTakeWriter::WriteError(std::string* Text) {
  std::lock_guard<std::mutex> lock(FLock);
  if (!FError || FErrorHandedOut) return {};
  FErrorHandedOut = true;
  if (Text) *Text = "Cannot write file \"" + FFileName + "\"";
  return FError;
}

std::string TTakeWriter::FileName() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FFileName;
}

void TTakeWriter::Drain() {
  while (FOpen.load() && FTaken.load(std::memory_order_acquire) < FPushed.load(std::memory_order_acquire))
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace midi
