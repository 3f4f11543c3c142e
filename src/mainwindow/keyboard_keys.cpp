#include "mainwindow/keyboard_keys.h"

#include <iterator>

namespace mainwindow::keys {

namespace {

struct TKey {
  int Letter;     // Qt's key code: the character in upper case
  uint32_t Code;  // set-1 scan code of its place on a US keyboard
};

// By semitone from the bottom row's C.
constexpr TKey Keys[] = {
    {'Z', 44}, {'S', 31}, {'X', 45}, {'D', 32}, {'C', 46}, {'V', 47}, {'G', 34}, {'B', 48}, {'H', 35},
    {'N', 49}, {'J', 36}, {'M', 50}, {'Q', 16}, {'2', 3},  {'W', 17}, {'3', 4},  {'E', 18}, {'R', 19},
    {'5', 6},  {'T', 20}, {'6', 7},  {'Y', 21}, {'7', 8},  {'U', 22}, {'I', 23},
};

}  // namespace

int LetterSemitone(int Key) {
  for (int i = 0; i < static_cast<int>(std::size(Keys)); ++i)
    if (Keys[i].Letter == Key) return i;
  return -1;
}

int PlaceSemitone(uint32_t Code, int Offset) {
  for (int i = 0; i < static_cast<int>(std::size(Keys)); ++i)
    if (Keys[i].Code + static_cast<uint32_t>(Offset) == Code) return i;
  return -1;
}

int ScanCodeOffset(std::string_view Platform) {
  if (Platform == "xcb" || Platform == "wayland") return 8;
  if (Platform == "windows") return 0;
  return -1;
}

}  // namespace mainwindow::keys
