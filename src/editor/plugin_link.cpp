/*
 * Carries on the editor's half of a framed socket conversation. AwaitUrids blocks until the URID
 * table is in and only then creates the notifiers; from there Readable drains the socket into FIn
 * and passes whole frames to Handle, which calls the On functions. Outgoing values and atoms go
 * through Send into FOut, and Writable flushes what the socket takes. Once the event loop runs, a
 * closed socket, a broken stream or a quit frame leads to End, after which Send drops what it is
 * given.
 */
#include "editor/plugin_link.h"

#include <fcntl.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace editor {

using hmvlv2::editor::TFrameHeader;

TPluginLink::TPluginLink(int Fd) : FFd(Fd) {
  fcntl(FFd, F_SETFL, fcntl(FFd, F_GETFL) | O_NONBLOCK);
  // A program the editor starts must not inherit the socket, or the other end would not see it
  // close while that program lives.
  fcntl(FFd, F_SETFD, FD_CLOEXEC);
  FMap.handle = this;
  FMap.map = [](LV2_URID_Map_Handle H, const char* Uri) { return static_cast<TPluginLink*>(H)->Id(Uri); };
}

TPluginLink::~TPluginLink() {
  delete FRead;
  delete FWrite;
  if (FFd >= 0) close(FFd);
}

bool TPluginLink::AwaitUrids(double Seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(Seconds);
  while (FUrids.empty()) {
    TFrameHeader h;
    const uint8_t* body = nullptr;
    // Frames behind the table wait for the event loop (Start below).
    if (FIn.Next(h, body)) {
      if (h.Kind == hmvlv2::editor::FrameUrids) TakeUrids(body, h.Size);
      continue;
    }
    if (FIn.Broken()) return false;
    // Taken anew each round, so partial reads and interrupted polls share one deadline: of 5
    // seconds with 2 gone, poll gets 3000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    uint8_t buffer[65536];
    const ssize_t n = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return false;
    if (n > 0) FIn.Add(buffer, static_cast<std::size_t>(n));
  }
  // From here the event loop reads; what came with the table is handled at
  // its first turn.
  FRead = new QSocketNotifier(FFd, QSocketNotifier::Read);
  QObject::connect(FRead, &QSocketNotifier::activated, &FContext, [this] { Readable(); });
  FWrite = new QSocketNotifier(FFd, QSocketNotifier::Write);
  FWrite->setEnabled(FOut.Pending() > 0);
  QObject::connect(FWrite, &QSocketNotifier::activated, &FContext, [this] { Writable(); });
  // Frames already in FIn no longer make the socket readable, so the notifier alone would leave
  // them lying until more bytes came.
  QTimer::singleShot(0, &FContext, [this] { Readable(); });
  return true;
}

// Walks entries of a four-byte id and a NUL-terminated URI: with a three-letter URI the first
// takes 4 + 3 + 1 bytes and the next starts at 8. Ids can fall on any offset, hence the memcpy. An
// entry without its NUL ends the walk, and a URI seen again takes the newer id.
void TPluginLink::TakeUrids(const uint8_t* Body, uint32_t Size) {
  uint32_t at = 0;
  while (at + sizeof(uint32_t) < Size) {
    uint32_t id;
    std::memcpy(&id, Body + at, sizeof id);
    at += sizeof id;
    const void* nul = std::memchr(Body + at, 0, Size - at);
    if (!nul) break;
    const auto* uri = reinterpret_cast<const char*>(Body + at);
    FUrids[uri] = id;
    at = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - Body) + 1;
  }
}

LV2_URID TPluginLink::Id(const char* Uri) const {
  const auto found = FUrids.find(Uri);
  return found == FUrids.end() ? 0 : found->second;
}

// The URID table must be in before this, since the forge looks up its atom types through FMap
// here. It keeps Buffer's address, so Buffer must neither grow nor go while the forge writes.
void TPluginLink::InitForge(LV2_Atom_Forge& Forge, std::vector<uint8_t>& Buffer) {
  lv2_atom_forge_init(&Forge, &FMap);
  lv2_atom_forge_set_buffer(&Forge, Buffer.data(), Buffer.size());
}

void TPluginLink::Send(uint32_t Kind, uint32_t Port, const void* Body, uint32_t Size) {
  if (FEnded) return;
  FOut.Put(Kind, Port, Body, Size);
  Writable();
}

void TPluginLink::WritePort(uint32_t Port, float Value) {
  Send(hmvlv2::editor::FrameWrite, Port, &Value, sizeof Value);
}

void TPluginLink::WriteAtom(const LV2_Atom* Atom) {
  Send(hmvlv2::editor::FrameWrite, hmvlv2::PortControl, Atom, static_cast<uint32_t>(sizeof(LV2_Atom) + Atom->size));
}

void TPluginLink::WriteMidi(const uint8_t* Bytes, std::size_t Count) {
  uint8_t event[sizeof(LV2_Atom) + 16];
  if (Count == 0 || Count > 16) return;
  const LV2_Atom header{static_cast<uint32_t>(Count), Id(LV2_MIDI__MidiEvent)};
  std::memcpy(event, &header, sizeof header);
  std::memcpy(event + sizeof header, Bytes, Count);
  WriteAtom(reinterpret_cast<const LV2_Atom*>(event));
}

void TPluginLink::SetProperty(const char* Property, LV2_URID Type, const void* Body, uint32_t Size,
                              std::optional<int32_t> Sequence) {
  // The body plus ample room for headers, keys, property, number and padding: with a sequence
  // number, a 5-byte body takes 88 of its 261 bytes.
  std::vector<uint8_t> buffer(Size + 256);
  LV2_Atom_Forge forge;
  InitForge(forge, buffer);
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_object(&forge, &frame, 0, Id(LV2_PATCH__Set));
  lv2_atom_forge_key(&forge, Id(LV2_PATCH__property));
  lv2_atom_forge_urid(&forge, Id(Property));
  lv2_atom_forge_key(&forge, Id(LV2_PATCH__value));
  lv2_atom_forge_atom(&forge, Size, Type);
  lv2_atom_forge_write(&forge, Body, Size);
  if (Sequence) {
    lv2_atom_forge_key(&forge, Id(LV2_PATCH__sequenceNumber));
    lv2_atom_forge_int(&forge, *Sequence);
  }
  lv2_atom_forge_pop(&forge, &frame);
  WriteAtom(reinterpret_cast<const LV2_Atom*>(buffer.data()));
}

void TPluginLink::AskAll() {
  std::vector<uint8_t> buffer(256);
  LV2_Atom_Forge forge;
  InitForge(forge, buffer);
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_object(&forge, &frame, 0, Id(LV2_PATCH__Get));
  lv2_atom_forge_pop(&forge, &frame);
  WriteAtom(reinterpret_cast<const LV2_Atom*>(buffer.data()));
}

void TPluginLink::TellClosed() { Send(hmvlv2::editor::FrameClosed, 0, nullptr, 0); }

void TPluginLink::Writable() {
  if (!FEnded && !FOut.Flush(FFd)) End();
  // A socket with room is writable all the time, so the notifier is on only while bytes wait;
  // otherwise it would fire on every turn of the event loop.
  if (FWrite) FWrite->setEnabled(FOut.Pending() > 0);
}

void TPluginLink::Readable() {
  uint8_t buffer[65536];
  for (;;) {
    const ssize_t n = recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      FIn.Add(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    // The UI library's end closed: the host ended the editor's UI.
    End();
    return;
  }
  TFrameHeader h;
  const uint8_t* body = nullptr;
  while (!FEnded && FIn.Next(h, body)) Handle(h, body);
  FIn.Compact();
  if (FIn.Broken()) End();
}

void TPluginLink::Handle(const TFrameHeader& H, const uint8_t* Body) {
  using namespace hmvlv2::editor;
  switch (H.Kind) {
    case FrameUrids: TakeUrids(Body, H.Size); break;
    case FramePortEvent:
      if (H.Port == hmvlv2::PortNotify && H.Size >= sizeof(LV2_Atom)) {
        LV2_Atom atom;
        std::memcpy(&atom, Body, sizeof atom);
        // The atom's own size must fit the frame: 40 bytes carry a body of at most 32. An atom
        // claiming more is dropped.
        if (sizeof atom + atom.size > H.Size || !OnNotify) break;
        // Aligned for reading as atoms.
        std::vector<uint64_t> aligned((H.Size + 7) / 8);
        std::memcpy(aligned.data(), Body, H.Size);
        OnNotify(reinterpret_cast<const LV2_Atom*>(aligned.data()));
      } else if (H.Size == sizeof(float) && OnControl) {
        float value;
        std::memcpy(&value, Body, sizeof value);
        OnControl(H.Port, value);
      }
      break;
    case FrameShow:
      if (OnShow) OnShow();
      break;
    case FrameHide:
      if (OnHide) OnHide();
      break;
    case FramePing: Send(FramePong, 0, Body, H.Size); break;
    case FrameQuit: End(); break;
    default: break;
  }
}

void TPluginLink::End() {
  if (FEnded) return;
  FEnded = true;
  if (FRead) FRead->setEnabled(false);
  if (FWrite) FWrite->setEnabled(false);
  // Put off to the event loop because End can run deep inside Send or Handle, whose callers still
  // use the link afterwards. FContext is the timer's context, so a link destroyed first takes the
  // call with it.
  if (OnEnd) QTimer::singleShot(0, &FContext, [this] { OnEnd(); });
}

}  // namespace editor
