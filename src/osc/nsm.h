#pragma once
// The session manager's protocol (NSM, over OSC) as messages: what the
// program sends and what it makes of what the manager sends. Plain C++; the
// program's client (app/nsm_client.h) owns the socket and acts.
#include <string>

#include "osc/osc_message.h"

namespace osc::nsm {

// The protocol's error codes.
enum TError : int {
  ErrGeneral = -1,
  ErrIncompatibleApi = -2,
  ErrBlacklisted = -3,
  ErrLaunchFailed = -4,
  ErrNoSuchFile = -5,
  ErrNoSessionOpen = -6,
  ErrUnsavedChanges = -7,
  ErrNotNow = -8,
  ErrBadProject = -9,
  ErrCreateFailed = -10,
};

constexpr int ApiMajor = 1;
constexpr int ApiMinor = 1;
constexpr const char* Capabilities = ":switch:dirty:message:optional-gui:";

// NSM_URL, "osc.udp://HOST:PORT/", into its host and port; false for any
// other form (another protocol, no port).
bool ParseUrl(const std::string& Url, std::string& Host, int& Port);

TMessage Announce(const std::string& Name, const std::string& Executable, int Pid);
TMessage Reply(const std::string& To, const std::string& Text);
TMessage Error(const std::string& To, int Code, const std::string& Text);
// /nsm/client/is_dirty, is_clean, gui_is_shown, gui_is_hidden.
TMessage Tell(const std::string& Path);
// A line for the manager to show; Priority 0..3, 3 the most important.
TMessage Status(int Priority, const std::string& Text);

struct TServerMessage {
  enum TKind {
    Unknown,        // not ours, or with the wrong arguments
    Open,           // Path, DisplayName, ClientId
    Save,
    ShowGui,
    HideGui,
    SessionLoaded,
    Welcome,        // the reply to the announce: Text, ManagerName, ManagerCapabilities
    Refused,        // the announce's error: Code, Text
  } Kind = Unknown;
  std::string Path, DisplayName, ClientId, Text, ManagerName, ManagerCapabilities;
  int Code = 0;
};

TServerMessage Read(const TMessage& Message);

}  // namespace osc::nsm
