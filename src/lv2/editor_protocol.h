#pragma once
// What the plugin's UI library (in the host's process) and the editor (its
// child process) say to each other over a local stream socket. Plain C++, no
// toolkit: the UI library and the editor both include it.
//
// Each frame is a header of three 32-bit words in the machine's order (both
// ends run on one machine) and Size bytes of body. The body of a port's frame
// is what LV2 gives a UI for that port: a float for a control port, and for
// an atom port one whole atom (its header, then its body) as
// atom:eventTransfer carries it; so the same messages would serve an editor
// drawn inside the host's window. The URIDs in the atoms are the host's: the
// UI library sends the editor their table first.
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>

#include "lv2/uris.h"

namespace hmvlv2::editor {

enum TFrameKind : uint32_t {
  // From the UI library to the editor.
  FrameUrids = 1,   // the host's URIDs: (uint32 URID, the URI, a NUL) for each of KnownUris
  FramePortEvent,   // a port's value or event, as the host gave it
  FrameShow,        // show the windows
  FrameHide,        // hide them; the editor keeps running
  FramePing,        // body: a uint32 the editor sends back in FramePong
  FrameQuit,        // end now
  // From the editor to the UI library.
  FrameWrite = 16,  // to a port of the plugin: a control's float, or an atom for the control port
  FramePong,
  FrameClosed,      // the player closed the editor's window
};

struct TFrameHeader {
  uint32_t Kind;
  uint32_t Port;  // the port of FramePortEvent and FrameWrite, else 0
  uint32_t Size;  // of the body
};

// No frame is longer: an instrument and its patch message fit many times.
constexpr uint32_t MaxFrameBody = 1u << 20;

// The URIs the editor speaks, which the UI library maps with the host's map.
inline constexpr const char* KnownUris[] = {
    LV2_ATOM__Chunk,   LV2_ATOM__Path,    LV2_ATOM__Object,      LV2_ATOM__Blank,  LV2_ATOM__Sequence,
    LV2_ATOM__Int,     LV2_ATOM__Long,    LV2_ATOM__Float,       LV2_ATOM__Double, LV2_ATOM__Bool,
    LV2_ATOM__Tuple,   LV2_ATOM__Vector,  LV2_ATOM__URID,        LV2_ATOM__String, LV2_ATOM__Literal,
    LV2_ATOM__URI,     LV2_ATOM__Property, LV2_ATOM__eventTransfer, LV2_MIDI__MidiEvent, LV2_PATCH__Set,
    LV2_PATCH__Get,    LV2_PATCH__property, LV2_PATCH__value,    InstrumentUri,    InstrumentFileUri,
    SpectrumSlotsUri,  MainSlotUri,       GainUri,               PreviewUri,       LV2_PATCH__Put,
    LV2_PATCH__body,   LV2_PATCH__sequenceNumber, ScaleFileUri,  ScaleUri,         KeyboardMapFileUri,
    KeyboardMapUri,    TuningRootUri,     RoundingStrengthUri,   BuiltinScaleUri,  ScaleNotesOnlyUri,
    ClipGainUri,
};

// A frame appended to Out.
inline void PutFrame(std::vector<uint8_t>& Out, uint32_t Kind, uint32_t Port, const void* Body, uint32_t Size) {
  const TFrameHeader h{Kind, Port, Size};
  const auto* p = reinterpret_cast<const uint8_t*>(&h);
  Out.insert(Out.end(), p, p + sizeof h);
  if (Size) Out.insert(Out.end(), static_cast<const uint8_t*>(Body), static_cast<const uint8_t*>(Body) + Size);
}

// Frames waiting to be sent, and the sending, which never waits.
class TFrameWriter {
 public:
  void Put(uint32_t Kind, uint32_t Port, const void* Body, uint32_t Size) { PutFrame(FOut, Kind, Port, Body, Size); }
  std::size_t Pending() const { return FOut.size() - FSent; }
  void Clear() {
    FOut.clear();
    FSent = 0;
  }
  // As much as the socket takes now; false when it is closed (the other end
  // has gone).
  bool Flush(int Fd) {
    while (FSent < FOut.size()) {
      const ssize_t n = ::send(Fd, FOut.data() + FSent, FOut.size() - FSent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0)
        FSent += static_cast<std::size_t>(n);
      else if (n < 0 && errno == EINTR)
        continue;
      else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      else
        return false;
    }
    if (FSent == FOut.size()) {
      Clear();
    } else if (FSent > (1u << 20)) {
      FOut.erase(FOut.begin(), FOut.begin() + static_cast<std::ptrdiff_t>(FSent));
      FSent = 0;
    }
    return true;
  }

 private:
  std::vector<uint8_t> FOut;
  std::size_t FSent = 0;
};

// Frames taken one by one from the bytes received so far. Next gives false
// while a frame is incomplete; Broken says the stream cannot be a frame
// stream (a body longer than any frame), after which nothing more is read.
class TFrameReader {
 public:
  void Add(const uint8_t* Bytes, std::size_t Count) { FBuffer.insert(FBuffer.end(), Bytes, Bytes + Count); }
  bool Next(TFrameHeader& Header, const uint8_t*& Body) {
    if (FBroken || FBuffer.size() - FRead < sizeof(TFrameHeader)) return false;
    std::memcpy(&Header, FBuffer.data() + FRead, sizeof Header);
    if (Header.Size > MaxFrameBody) {
      FBroken = true;
      return false;
    }
    if (FBuffer.size() - FRead < sizeof(TFrameHeader) + Header.Size) return false;
    Body = FBuffer.data() + FRead + sizeof(TFrameHeader);
    FRead += sizeof(TFrameHeader) + Header.Size;
    return true;
  }
  // After the frames of one Add have been taken: what was read goes.
  void Compact() {
    if (FRead == 0) return;
    FBuffer.erase(FBuffer.begin(), FBuffer.begin() + static_cast<std::ptrdiff_t>(FRead));
    FRead = 0;
  }
  bool Broken() const { return FBroken; }

 private:
  std::vector<uint8_t> FBuffer;
  std::size_t FRead = 0;
  bool FBroken = false;
};

}  // namespace hmvlv2::editor
