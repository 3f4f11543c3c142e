/*
 * Turns datagrams into lists of TMessage and single messages back into bytes, with liblo packing
 * and unpacking each one. DecodePacket is the way in: DecodeElement walks nested bundles by their
 * length fields, and DecodeMessage copies each message it reaches onto Out. A false from either
 * climbs straight back up. EncodeMessage goes the other way, on arguments such as Int, Float and
 * String build.
 */
#include "osc/osc_message.h"

#include <lo/lo.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace osc {

std::string TMessage::Types() const {
  std::string types;
  types.reserve(Args.size());
  for (const TArg& a : Args) types += a.Type;
  return types;
}

TArg Int(int32_t Value) {
  TArg a;
  a.Type = 'i';
  a.Number = Value;
  return a;
}

TArg Float(float Value) {
  TArg a;
  a.Type = 'f';
  a.Number = Value;
  return a;
}

TArg String(std::string Value) {
  TArg a;
  a.Type = 's';
  a.Text = std::move(Value);
  return a;
}

namespace {

struct TMessageFree {
  void operator()(lo_message m) const { lo_message_free(m); }
};
using TLoMessage = std::unique_ptr<std::remove_pointer_t<lo_message>, TMessageFree>;

uint32_t BigEndian32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

// liblo's arguments lie packed as in the datagram, four bytes apart: read
// by their bytes, not through its (eight-byte aligned) union.
template <typename T>
T Packed(const lo_arg* Arg) {
  T value;
  std::memcpy(&value, Arg, sizeof value);
  return value;
}

bool DecodeMessage(const uint8_t* Bytes, std::size_t Size, std::vector<TMessage>& Out) {
  // Out is shared by the whole recursion, so this limit counts over all bundles of the datagram,
  // not per bundle.
  if (Out.size() >= MaxMessagesPerPacket) return false;
  // liblo keeps its own copy; it never writes to the bytes it is given.
  int result = 0;
  TLoMessage m(lo_message_deserialise(const_cast<uint8_t*>(Bytes), Size, &result));
  if (!m) return false;
  const char* path = lo_get_path(const_cast<uint8_t*>(Bytes), static_cast<ssize_t>(Size));
  if (!path) return false;
  TMessage message;
  message.Path = path;
  // types and argv belong to m, so whatever is needed from them is copied before m goes.
  const char* types = lo_message_get_types(m.get());
  lo_arg** argv = lo_message_get_argv(m.get());
  const int argc = lo_message_get_argc(m.get());
  message.Args.resize(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    TArg& a = message.Args[static_cast<std::size_t>(i)];
    a.Type = types[i];
    switch (types[i]) {
      case 'i': a.Number = Packed<int32_t>(argv[i]); break;
      // A double holds whole numbers exactly up to 2^53; a larger int64 may be rounded.
      case 'h': a.Number = static_cast<double>(Packed<int64_t>(argv[i])); break;
      case 'f': a.Number = Packed<float>(argv[i]); break;
      case 'd': a.Number = Packed<double>(argv[i]); break;
      case 's':
      case 'S': a.Text = reinterpret_cast<const char*>(argv[i]); break;
      default: break;  // kept by its tag only: no address of ours takes it
    }
  }
  Out.push_back(std::move(message));
  return true;
}

bool DecodeElement(const uint8_t* Bytes, std::size_t Size, int Depth, std::vector<TMessage>& Out) {
  static constexpr char Bundle[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};
  if (Size < 8 || std::memcmp(Bytes, Bundle, 8) != 0) return DecodeMessage(Bytes, Size, Out);
  // The outermost bundle has depth 0, so eight nest and a ninth is refused. The bundle tag and the
  // time tag take 16 bytes, and a bundle of just those is valid and adds nothing.
  if (Depth >= MaxBundleDepth || Size < 16) return false;
  // The time tag is not kept: every message plays when it arrives.
  std::size_t at = 16;
  while (at < Size) {
    if (Size - at < 4) return false;
    const uint32_t length = BigEndian32(Bytes + at);
    at += 4;
    // length is held against what is left, not added to at, so a huge value cannot wrap round; 20
    // with 16 bytes left is refused.
    if (length == 0 || length % 4 != 0 || length > Size - at) return false;
    if (!DecodeElement(Bytes + at, length, Depth + 1, Out)) return false;
    at += length;
  }
  return true;
}

}  // namespace

bool DecodePacket(const uint8_t* Bytes, std::size_t Size, std::vector<TMessage>& Out) {
  Out.clear();
  if (Bytes && Size > 0 && Size % 4 == 0 && DecodeElement(Bytes, Size, 0, Out)) return true;
  // Messages read before the bad element are dropped too: a datagram counts whole or not at all.
  Out.clear();
  return false;
}

std::vector<uint8_t> EncodeMessage(const TMessage& Message) {
  TLoMessage m(lo_message_new());
  for (const TArg& a : Message.Args) {
    switch (a.Type) {
      case 'i': lo_message_add_int32(m.get(), static_cast<int32_t>(a.Number)); break;
      case 'f': lo_message_add_float(m.get(), static_cast<float>(a.Number)); break;
      case 's': lo_message_add_string(m.get(), a.Text.c_str()); break;
      case 'T': lo_message_add_true(m.get()); break;
      case 'F': lo_message_add_false(m.get()); break;
      default: break;
    }
  }
  std::size_t size = 0;
  void* bytes = lo_message_serialise(m.get(), Message.Path.c_str(), nullptr, &size);
  if (!bytes) return {};
  std::vector<uint8_t> out(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  // liblo allocated this buffer itself, as it was given none, so it is freed here once copied.
  std::free(bytes);
  return out;
}

}  // namespace osc
