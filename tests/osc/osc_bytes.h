#pragma once
// OSC datagrams written byte by byte from the format (padded strings, a type
// tag string, big-endian numbers), with no OSC library: the tests' own
// sender, independent of the liblo the program reads with.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace oscbytes {

using TBytes = std::vector<uint8_t>;

inline void Pad(TBytes& B) {
  while (B.size() % 4) B.push_back(0);
}

inline void Text(TBytes& B, const std::string& S) {
  B.insert(B.end(), S.begin(), S.end());
  B.push_back(0);
  Pad(B);
}

inline void Word(TBytes& B, uint32_t W) {
  for (int shift = 24; shift >= 0; shift -= 8) B.push_back(static_cast<uint8_t>(W >> shift));
}

struct TArg {
  char Type;
  int64_t I = 0;
  double D = 0;
  std::string S;
};
inline TArg I(int32_t v) { return {'i', v, 0, {}}; }
inline TArg F(float v) { return {'f', 0, v, {}}; }
inline TArg D(double v) { return {'d', 0, v, {}}; }
inline TArg H(int64_t v) { return {'h', v, 0, {}}; }
inline TArg S(std::string v) { return {'s', 0, 0, std::move(v)}; }

inline TBytes Message(const std::string& Path, const std::vector<TArg>& Args) {
  TBytes b;
  Text(b, Path);
  std::string tags = ",";
  for (const TArg& a : Args) tags += a.Type;
  Text(b, tags);
  for (const TArg& a : Args) {
    switch (a.Type) {
      case 'i': Word(b, static_cast<uint32_t>(static_cast<int32_t>(a.I))); break;
      case 'f': {
        const float f = static_cast<float>(a.D);
        uint32_t w;
        std::memcpy(&w, &f, 4);
        Word(b, w);
        break;
      }
      case 'h':
        Word(b, static_cast<uint32_t>(static_cast<uint64_t>(a.I) >> 32));
        Word(b, static_cast<uint32_t>(a.I));
        break;
      case 'd': {
        uint64_t w;
        std::memcpy(&w, &a.D, 8);
        Word(b, static_cast<uint32_t>(w >> 32));
        Word(b, static_cast<uint32_t>(w));
        break;
      }
      case 's': Text(b, a.S); break;
    }
  }
  return b;
}

inline TBytes Bundle(const std::vector<TBytes>& Elements) {
  TBytes b;
  Text(b, "#bundle");
  Word(b, 0);
  Word(b, 1);  // "immediately"
  for (const TBytes& e : Elements) {
    Word(b, static_cast<uint32_t>(e.size()));
    b.insert(b.end(), e.begin(), e.end());
  }
  return b;
}

}  // namespace oscbytes

namespace oscbytes {

// A message read back byte by byte: the path, the tags and the arguments
// (i, f and s only), or an empty path when the bytes are not one.
struct TRead {
  std::string Path, Tags;
  std::vector<TArg> Args;
};

inline TRead Read(const TBytes& B) {
  TRead r;
  std::size_t at = 0;
  auto text = [&](std::string& Out) {
    const std::size_t end = std::find(B.begin() + static_cast<long>(at), B.end(), 0) - B.begin();
    if (end >= B.size()) return false;
    Out.assign(B.begin() + static_cast<long>(at), B.begin() + static_cast<long>(end));
    at = (end + 4) & ~std::size_t{3};
    return true;
  };
  auto word = [&](uint32_t& W) {
    if (at + 4 > B.size()) return false;
    W = uint32_t{B[at]} << 24 | uint32_t{B[at + 1]} << 16 | uint32_t{B[at + 2]} << 8 | B[at + 3];
    at += 4;
    return true;
  };
  std::string path, tags;
  if (!text(path) || !text(tags) || tags.empty() || tags[0] != ',') return {};
  for (char t : tags.substr(1)) {
    TArg a{t, 0, 0, {}};
    uint32_t w = 0;
    if (t == 'i') {
      if (!word(w)) return {};
      a.I = static_cast<int32_t>(w);
    } else if (t == 'f') {
      if (!word(w)) return {};
      float f;
      std::memcpy(&f, &w, 4);
      a.D = f;
    } else if (t == 's') {
      if (!text(a.S)) return {};
    } else {
      return {};
    }
    r.Args.push_back(a);
  }
  if (at != B.size()) return {};
  r.Path = path;
  r.Tags = tags.substr(1);
  return r;
}

}  // namespace oscbytes
