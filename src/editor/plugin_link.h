#pragma once
// The editor's end of the socket to the plugin's UI library: frames in and
// out (lv2/editor_protocol.h), the host's URIDs, and the atoms the editor
// writes to the plugin's control port. Writes never wait: what the socket
// does not take now waits here until it does.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/urid/urid.h>

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "lv2/editor_protocol.h"

class QSocketNotifier;

namespace editor {

class TPluginLink {
 public:
  // Fd: the socket the UI library gave the editor, non-blocking from here on.
  explicit TPluginLink(int Fd);
  ~TPluginLink();
  TPluginLink(const TPluginLink&) = delete;
  TPluginLink& operator=(const TPluginLink&) = delete;

  // Waits up to Seconds for the host's URIDs, the UI library's first frame
  // (the editor speaks only once it has them). False: none came, or the
  // socket closed.
  bool AwaitUrids(double Seconds);
  // The host's number for a URI the editor speaks (0 for any other), and a
  // map over the same table for the atom forge.
  LV2_URID Id(const char* Uri) const;
  LV2_URID_Map* Map() { return &FMap; }

  // To the plugin: a control port's value, an atom for the control port
  // (header and body), MIDI bytes as one event, and patch:Get.
  void WritePort(uint32_t Port, float Value);
  void WriteAtom(const LV2_Atom* Atom);
  void WriteMidi(const uint8_t* Bytes, std::size_t Count);
  // patch:Set of one of the plugin's properties to a value of Type (its
  // body given), numbered when Sequence is given.
  void SetProperty(const char* Property, LV2_URID Type, const void* Body, uint32_t Size,
                   std::optional<int32_t> Sequence = std::nullopt);
  void AskAll();
  // To the UI library: the player closed the window.
  void TellClosed();

  // What arrives, on the window's thread.
  std::function<void(uint32_t Port, float Value)> OnControl;
  std::function<void(const LV2_Atom* Atom)> OnNotify;  // an atom of the notify port
  std::function<void()> OnShow, OnHide;
  std::function<void()> OnEnd;  // told to quit, or the socket closed

  // An atom forge writing into Buffer, on the host's URIDs.
  void InitForge(LV2_Atom_Forge& Forge, std::vector<uint8_t>& Buffer);

 private:
  void Readable();
  void Writable();
  void Send(uint32_t Kind, uint32_t Port, const void* Body, uint32_t Size);
  void Handle(const hmvlv2::editor::TFrameHeader& H, const uint8_t* Body);
  void TakeUrids(const uint8_t* Body, uint32_t Size);
  void End();

  int FFd;
  QSocketNotifier* FRead = nullptr;
  QSocketNotifier* FWrite = nullptr;
  QObject FContext;
  hmvlv2::editor::TFrameReader FIn;
  hmvlv2::editor::TFrameWriter FOut;
  bool FEnded = false;
  std::map<std::string, LV2_URID> FUrids;
  LV2_URID_Map FMap;
};

}  // namespace editor
