#pragma once
// The computer keyboard as a piano, laid out as trackers lay it: the bottom
// letter row from Z is an octave from C, with the sharps on the row above it
// (Z S X D C V G B H N J M), and the top letter row from Q the octave above,
// with the sharps on the digits (Q 2 W 3 E R 5 T 6 Y 7 U I, up to the next
// C). A key is found by its place on the keyboard where the system reports it
// (the scan code), so that the letters printed on it do not matter; otherwise
// by its letter. Plain C++.
#include <cstdint>
#include <string_view>

namespace mainwindow::keys {

// Semitones above the bottom row's C of the key with Qt's key code Key
// (Qt::Key_Z is 0, Qt::Key_I 24); -1 for a key that plays nothing.
int LetterSemitone(int Key);

// The same for the key at a place: Code is the system's scan code, the
// keyboard's set-1 code (evdev's, for these keys) plus Offset.
int PlaceSemitone(uint32_t Code, int Offset);

// What a Qt platform's scan codes add to the set-1 codes: 8 under X11 and
// Wayland, 0 on Windows; -1 where that is not known (the letter is used).
int ScanCodeOffset(std::string_view Platform);

// The octave of the bottom row's C (4: middle C), within which both rows stay
// inside the note tables (A0 to B8).
constexpr int LowestOctave = 1;
constexpr int HighestOctave = 6;
constexpr int DefaultOctave = 4;
// The note index (A0 = 0) of an octave's C.
constexpr int OctaveC(int Octave) { return 3 + 12 * (Octave - 1); }

// The loudness every key plays at, in tenths of the surface's top.
constexpr int LowestLoudness = 1;
constexpr int HighestLoudness = 10;
constexpr int DefaultLoudness = 7;

}  // namespace mainwindow::keys
