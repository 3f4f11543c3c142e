/*
 * Builds the outgoing messages of the session protocol and sorts incoming ones into a
 * TServerMessage. Nothing here keeps state: the caller sends what the builders return and passes
 * each decoded message to Read. The paths and argument orders are the protocol's wire format, so
 * they cannot change on this side alone.
 */
#include "osc/nsm.h"

#include "platform/udp_socket.h"

namespace osc::nsm {

bool ParseUrl(const std::string& Url, std::string& Host, int& Port) {
  const std::string scheme = "osc.udp://";
  // compare stops at the end of a short Url, which then simply differs.
  if (Url.compare(0, scheme.size(), scheme) != 0) return false;
  std::string rest = Url.substr(scheme.size());
  if (const std::size_t slash = rest.find('/'); slash != std::string::npos) {
    // Only the root path: a manager has no other.
    if (rest.find_first_not_of('/', slash) != std::string::npos) return false;
    rest.resize(slash);
  }
  return platform::SplitHostPort(rest, Host, Port);
}

TMessage Announce(const std::string& Name, const std::string& Executable, int Pid) {
  return {"/nsm/server/announce",
          {String(Name), String(Capabilities), String(Executable), Int(ApiMajor), Int(ApiMinor), Int(Pid)}};
}

TMessage Reply(const std::string& To, const std::string& Text) { return {"/reply", {String(To), String(Text)}}; }

// To is the path of the request being answered; Read looks for the same thing in the first
// argument of what it receives.
TMessage Error(const std::string& To, int Code, const std::string& Text) {
  return {"/error", {String(To), Int(Code), String(Text)}};
}

TMessage Tell(const std::string& Path) { return {Path, {}}; }

TMessage Status(int Priority, const std::string& Text) {
  return {"/nsm/client/message", {Int(Priority), String(Text)}};
}

TServerMessage Read(const TMessage& M) {
  TServerMessage r;
  // Does not check the index, so call it only after strings(n) has held for an n above i.
  auto text = [&](std::size_t i) { return M.Args[i].Text; };
  auto strings = [&](std::size_t n) {
    if (M.Args.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i)
      if (!M.Args[i].Textual()) return false;
    return true;
  };
  if (M.Path == "/nsm/client/open" && M.Args.size() == 3 && strings(3)) {
    r.Kind = TServerMessage::Open;
    r.Path = text(0);
    r.DisplayName = text(1);
    r.ClientId = text(2);
  } else if (M.Path == "/nsm/client/save" && M.Args.empty()) {
    r.Kind = TServerMessage::Save;
  } else if (M.Path == "/nsm/client/show_optional_gui" && M.Args.empty()) {
    r.Kind = TServerMessage::ShowGui;
  } else if (M.Path == "/nsm/client/hide_optional_gui" && M.Args.empty()) {
    r.Kind = TServerMessage::HideGui;
  } else if (M.Path == "/nsm/client/session_is_loaded") {
    r.Kind = TServerMessage::SessionLoaded;
  } else if (M.Path == "/reply" && strings(1) && text(0) == "/nsm/server/announce") {
    r.Kind = TServerMessage::Welcome;
    // Each test starts again from the first argument, so a reply cut short, or with a non-text
    // argument, still gives the fields before that point.
    if (strings(2)) r.Text = text(1);
    if (strings(3)) r.ManagerName = text(2);
    if (strings(4)) r.ManagerCapabilities = text(3);
  } else if (M.Path == "/error" && M.Args.size() >= 2 && M.Args[0].Textual() &&
             M.Args[0].Text == "/nsm/server/announce" && M.Args[1].Numeric()) {
    r.Kind = TServerMessage::Refused;
    r.Code = static_cast<int>(M.Args[1].Number);
    if (M.Args.size() >= 3 && M.Args[2].Textual()) r.Text = M.Args[2].Text;
  }
  return r;
}

}  // namespace osc::nsm
