#pragma once
// OSC messages in the program's own terms, and the bytes they travel as.
// liblo reads and writes a single message; a datagram holding a bundle
// (possibly of bundles) is cut into its messages here. Plain C++, no I/O.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osc {

struct TArg {
  char Type = 0;       // the OSC type tag: 'i', 'h', 'f', 'd', 's', 'S', 'T', 'F', ...
  double Number = 0;   // the value of a numeric argument (i, h, f, d)
  std::string Text;    // the text of a string or symbol (s, S)
  bool Numeric() const { return Type == 'i' || Type == 'h' || Type == 'f' || Type == 'd'; }
  bool Textual() const { return Type == 's' || Type == 'S'; }
};

struct TMessage {
  std::string Path;
  std::vector<TArg> Args;
  std::string Types() const;  // the type tags, without the comma
};

// At most this many messages are read from one datagram, and bundles nest
// at most this deep: what is beyond is not OSC this program reads.
constexpr std::size_t MaxMessagesPerPacket = 256;
constexpr int MaxBundleDepth = 8;

// The messages of a datagram, in order. False, with none, when the bytes are
// not OSC (a message liblo refuses, a bundle cut short, too deep or too many).
bool DecodePacket(const uint8_t* Bytes, std::size_t Size, std::vector<TMessage>& Out);

// A message as bytes; only the types of TArg's three kinds that it writes
// (i as int32, f as float32, s as a string; a 'T' or 'F' as true or false).
std::vector<uint8_t> EncodeMessage(const TMessage& Message);

// Builders for the messages the program sends.
TArg Int(int32_t Value);
TArg Float(float Value);
TArg String(std::string Value);

}  // namespace osc
