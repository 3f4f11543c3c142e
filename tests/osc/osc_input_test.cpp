// The OSC address space: datagrams written byte by byte (osc_bytes.h) in,
// note operations and the program's controls out; what is refused, and that
// each kind of fault is said once; bundles; the tuning's keys; the notes
// sent on and the session manager's messages, read back byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "midi/midi_input.h"
#include "osc/nsm.h"
#include "osc/osc_input.h"
#include "osc/osc_message.h"
#include "osc/osc_output.h"
#include "osc_bytes.h"

namespace {

using namespace oscbytes;
using osc::OscNoteIdBase;

// Seven significant digits in the default format drop trailing zeros, so 1.0f reads "1" and key 60
// reads "261.6256". Expected and recorded values both pass through here, which lets the tests
// compare plain strings.
std::string Num(double v) {
  std::ostringstream s;
  s.precision(7);
  s << v;
  return s.str();
}

// Everything the input did, in order, as text.
class TRecorder final : public waves::TNoteSink, public osc::TControls, public osc::TInstrumentChoice {
 public:
  // One list for all three interfaces, so the tests check the order between notes, fingers and
  // controls as well as the calls themselves.
  std::vector<std::string> Calls;
  // The base is taken off again so that the text shows the OSC key: id OscNoteIdBase + 60 is
  // written "on 60".
  void NoteOn(int32_t Id, float F, float V) override {
    Calls.push_back("on " + std::to_string(Id - OscNoteIdBase) + " " + Num(F) + " " + Num(V));
  }
  void NoteMove(int32_t Id, float F, float V) override {
    Calls.push_back("move " + std::to_string(Id) + " " + Num(F) + " " + Num(V));
  }
  void NoteOff(int32_t Id) override { Calls.push_back("off " + std::to_string(Id - OscNoteIdBase)); }
  void ReleaseAll() override { Calls.push_back("all off"); }
  // A finger's id is written as it arrives, with no base taken off: the 3 sent in a touch message
  // is expected back as 3.
  void Touch(int32_t Id, double X, double Y) override {
    Calls.push_back("touch " + std::to_string(Id) + " " + Num(X) + " " + Num(Y));
  }
  void Release(int32_t Id) override { Calls.push_back("release " + std::to_string(Id)); }
  void SetVolume(double V) override { Calls.push_back("volume " + Num(V)); }
  void SetAttack(int Blocks) override { Calls.push_back("attack " + std::to_string(Blocks)); }
  // Worded "release time" so that it cannot be mistaken for the "release" of a finger in the same
  // list.
  void SetRelease(int Blocks) override { Calls.push_back("release time " + std::to_string(Blocks)); }
  void Next() override { Calls.push_back("next"); }
  void Previous() override { Calls.push_back("previous"); }
  void SelectByName(const std::string& Name) override { Calls.push_back("select name " + Name); }
  void SelectByIndex(int Index) override { Calls.push_back("select index " + std::to_string(Index)); }
};

// The order of the members matters: In is built last because it is given Out, in each of its three
// roles, and a callback that writes to Log. The callback holds this, so a TInput has to stay where
// it was made; a copy would still log into the first one.
struct TInput {
  TRecorder Out;
  std::vector<std::string> Log;
  osc::TOscInput In{Out, Out, Out, [this](const std::string& Line) { Log.push_back(Line); }};
  void Send(const TBytes& B) { In.Packet(B.data(), B.size()); }
};

// 440 x 2^((key - 69) / 12), written out, not the program's function.
std::string Equal(double Key) { return Num(static_cast<float>(440.0 * std::pow(2.0, (Key - 69.0) / 12.0))); }

// NaN compares false with everything, so a check written as "below 0 or above 1" would let it
// through. The refusal cases send it to hold the range checks to that.
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

TEST(OscAddressSpace, EachAddressDoesWhatItSays) {
  struct TCase {
    const char* What;
    // Each element goes out as a datagram of its own, in this order; Want is the whole list of
    // calls expected from all of them together.
    std::vector<TBytes> Sent;
    std::vector<std::string> Want;
  };
  // The times are counted in steps of 21.333 ms and rounded: 200 ms is 9.375 steps, so 9; 1000 ms
  // is 46.875, so 47; 11 ms is 0.52, so 1. An instrument button sends 1 when pressed and 0 when
  // let go, and the 0 does nothing, which is why four next and previous messages give three calls.
  // For select, a number sent as a float still counts as a place when it is whole.
  const TCase cases[] = {
      {"a key at full velocity", {Message("/harmoven/note/on", {I(60), F(1)})}, {"on 60 " + Equal(60) + " 1"}},
      {"velocity squared, as MIDI's curve", {Message("/harmoven/note/on", {I(69), F(0.5f)})}, {"on 69 440 0.25"}},
      {"numbers of any width",
       {Message("/harmoven/note/on", {F(61), D(0.5)}), Message("/harmoven/note/on", {H(62), I(1)})},
       {"on 61 " + Equal(61) + " 0.25", "on 62 " + Equal(62) + " 1"}},
      {"off after on", {Message("/harmoven/note/on", {I(0), F(1)}), Message("/harmoven/note/off", {I(0)})},
       {"on 0 " + Equal(0) + " 1", "off 0"}},
      {"velocity 0 lets go", {Message("/harmoven/note/on", {I(127), F(1)}), Message("/harmoven/note/on", {I(127), F(0)})},
       {"on 127 " + Equal(127) + " 1", "off 127"}},
      {"the same key again ends the first sound",
       {Message("/harmoven/note/on", {I(64), F(1)}), Message("/harmoven/note/on", {I(64), F(0.5f)})},
       {"on 64 " + Equal(64) + " 1", "off 64", "on 64 " + Equal(64) + " 0.25"}},
      {"an off for a key not sounding", {Message("/harmoven/note/off", {I(50)})}, {}},
      {"a finger", {Message("/harmoven/surface/touch", {I(3), F(0.25f), F(0.75f)})}, {"touch 3 0.25 0.75"}},
      {"the surface's corners",
       {Message("/harmoven/surface/touch", {I(0), I(0), I(1)}), Message("/harmoven/surface/touch", {I(1048575), D(1), D(0)})},
       {"touch 0 0 1", "touch 1048575 1 0"}},
      {"a finger lifted", {Message("/harmoven/surface/release", {I(3)})}, {"release 3"}},
      {"the volume", {Message("/harmoven/volume", {F(0.5f)})}, {"volume 0.5"}},
      // 1024 frames at 48 kHz are 21.333 ms.
      {"times to the nearest step",
       {Message("/harmoven/attack", {F(200)}), Message("/harmoven/release", {I(1000)}),
        Message("/harmoven/attack", {F(21.3f)}), Message("/harmoven/release", {D(4266.6)}),
        Message("/harmoven/attack", {F(533.3f)}), Message("/harmoven/attack", {F(11)})},
       {"attack 9", "release time 47", "attack 1", "release time 200", "attack 25", "attack 1"}},
      {"next and previous, as buttons and bare",
       {Message("/harmoven/instrument/next", {}), Message("/harmoven/instrument/next", {F(1)}),
        Message("/harmoven/instrument/next", {F(0)}), Message("/harmoven/instrument/previous", {I(1)})},
       {"next", "next", "previous"}},
      {"select by name and by place",
       {Message("/harmoven/instrument/select", {S("glass pad")}), Message("/harmoven/instrument/select", {I(2)}),
        Message("/harmoven/instrument/select", {F(0)})},
       {"select name glass pad", "select index 2", "select index 0"}},
      {"a bundle of a bundle, in order",
       {Bundle({Message("/harmoven/volume", {F(1)}),
                Bundle({Message("/harmoven/surface/touch", {I(1), F(0.5f), F(0.5f)}),
                        Message("/harmoven/surface/release", {I(1)})})})},
       {"volume 1", "touch 1 0.5 0.5", "release 1"}},
  };
  // A new input for each case, so no key left sounding by one case can add an "off" to the next.
  for (const TCase& c : cases) {
    TInput input;
    for (const TBytes& b : c.Sent) input.Send(b);
    EXPECT_EQ(input.Out.Calls, c.Want) << c.What;
    // A message that is accepted must also leave the log empty; the expected calls alone would not
    // show a needless complaint.
    EXPECT_TRUE(input.Log.empty()) << c.What << ": " << (input.Log.empty() ? "" : input.Log[0]);
  }
}

TEST(OscAddressSpace, RefusesWhatIsWrongAndSaysWhat) {
  struct TCase {
    TBytes Sent;
    const char* Said;  // a part of the one log line
  };
  // Cuts off the last four bytes, which are the velocity. The 28 bytes left are still a multiple
  // of four, so the length alone does not give it away: the tags promise a float that is not
  // there.
  TBytes truncated = Message("/harmoven/note/on", {I(60), F(1)});
  truncated.resize(truncated.size() - 4);
  TBytes shortBundle = Bundle({Message("/harmoven/volume", {F(1)})});
  // The bundle's name takes bytes 0 to 7 and its time tag 8 to 15, so the first element's
  // big-endian size is in bytes 16 to 19 and its low byte is 19. The volume message is 28 bytes
  // long; the size now says 32.
  shortBundle[19] += 4;  // the element claims more than there is
  // Several cases sit just past a limit that the accepting test touches: key 128 after 127, finger
  // 1 << 20 after 1048575, volume 1.0001 after 1. Names with a slash, a backslash or a control
  // character, the empty name and ".." are refused before they reach SelectByName.
  const TCase cases[] = {
      {Message("/harmoven/note/on", {S("C4"), S("loud")}), "the wrong arguments"},
      {Message("/harmoven/note/on", {I(60)}), "the wrong arguments"},
      {Message("/harmoven/note/on", {I(60), F(1), F(1)}), "the wrong arguments"},
      {Message("/harmoven/note/on", {I(128), F(1)}), "out of range"},
      {Message("/harmoven/note/on", {I(-1), F(1)}), "out of range"},
      {Message("/harmoven/note/on", {F(60.5f), F(1)}), "out of range"},
      {Message("/harmoven/note/on", {I(60), F(1.5f)}), "out of range"},
      {Message("/harmoven/note/on", {I(60), D(NaN)}), "out of range"},
      {Message("/harmoven/note/on", {I(60), D(-Inf)}), "out of range"},
      {Message("/harmoven/note/off", {S("60")}), "the wrong arguments"},
      {Message("/harmoven/surface/touch", {I(1), F(1.01f), F(0.5f)}), "out of range"},
      {Message("/harmoven/surface/touch", {I(1), F(0.5f), F(-0.01f)}), "out of range"},
      {Message("/harmoven/surface/touch", {I(-1), F(0.5f), F(0.5f)}), "out of range"},
      {Message("/harmoven/surface/touch", {I(1 << 20), F(0.5f), F(0.5f)}), "out of range"},
      {Message("/harmoven/surface/touch", {I(1), F(0.5f)}), "the wrong arguments"},
      {Message("/harmoven/surface/release", {}), "the wrong arguments"},
      {Message("/harmoven/volume", {F(1.0001f)}), "out of range"},
      {Message("/harmoven/volume", {D(Inf)}), "out of range"},
      {Message("/harmoven/volume", {S("max")}), "the wrong arguments"},
      {Message("/harmoven/attack", {F(0)}), "out of range"},
      {Message("/harmoven/attack", {F(600)}), "out of range"},
      {Message("/harmoven/release", {F(5000)}), "out of range"},
      {Message("/harmoven/release", {D(NaN)}), "out of range"},
      {Message("/harmoven/instrument/next", {S("go")}), "the wrong arguments"},
      {Message("/harmoven/instrument/previous", {D(NaN)}), "out of range"},
      {Message("/harmoven/instrument/select", {S("../../etc/passwd")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {S("folder/organ")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {S("a\\b")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {S("")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {S("..")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {S("bell\n")}), "not an instrument's name"},
      {Message("/harmoven/instrument/select", {I(-1)}), "out of range"},
      {Message("/harmoven/instrument/select", {F(1.5f)}), "out of range"},
      {Message("/harmoven/instrument/select", {}), "the wrong arguments"},
      {Message("/harmoven/Note/on", {I(60), F(1)}), "not an address of this program"},
      {Message("/synth/volume", {F(1)}), "not an address of this program"},
      {TBytes{'h', 'e', 'l', 'l', 'o', '!', '!', '!'}, "not OSC"},
      {TBytes{}, "not OSC"},
      {truncated, "not OSC"},
      {shortBundle, "not OSC"},
  };
  // The input says each kind of fault once, so a shared one would stay silent at the second "out
  // of range" of the same address. A new input for each case keeps the count at one.
  for (const TCase& c : cases) {
    TInput input;
    input.Send(c.Sent);
    // The text after << is evaluated only when the expectation fails, so front() is never called
    // on an empty list.
    EXPECT_TRUE(input.Out.Calls.empty()) << c.Said << ": " << input.Out.Calls.front();
    // ASSERT rather than EXPECT, because the next line reads Log[0].
    ASSERT_EQ(input.Log.size(), 1u) << c.Said;
    EXPECT_NE(input.Log[0].find(c.Said), std::string::npos) << input.Log[0];
  }
}

TEST(OscAddressSpace, EachKindOfFaultIsSaidOnce) {
  TInput input;
  // Keys 200 to 299: the offending value differs each time, yet it does not make a new fault. What
  // counts is the address together with the kind of fault.
  for (int i = 0; i < 100; ++i) input.Send(Message("/harmoven/note/on", {I(200 + i), F(1)}));
  ASSERT_EQ(input.Log.size(), 1u) << "a hundred keys out of range";
  for (int i = 0; i < 100; ++i) input.Send(Message("/harmoven/note/on", {S("x"), F(1)}));
  ASSERT_EQ(input.Log.size(), 2u) << "another kind of fault at the same address";
  for (int i = 0; i < 100; ++i) input.Send(Message("/harmoven/note/off", {I(200 + i)}));
  ASSERT_EQ(input.Log.size(), 3u) << "the same kind at another address";
  // Here the address is different every time and still only one line comes: unknown addresses
  // share a single entry, so a sender trying many of them cannot fill the log.
  for (int i = 0; i < 100; ++i) input.Send(Message("/unknown/" + std::to_string(i), {}));
  ASSERT_EQ(input.Log.size(), 4u) << "a hundred unknown addresses";
  // Lengths run from 4 to 400 bytes, all multiples of four, and no byte is zero. The first string
  // therefore never ends, and it is the content that is refused, not the length.
  for (int i = 0; i < 100; ++i) input.Send(TBytes(4 * (i + 1), 0xFF));
  ASSERT_EQ(input.Log.size(), 5u) << "a hundred datagrams of garbage";
  // Good messages still play among the bad.
  input.Send(Message("/harmoven/note/on", {I(69), F(1)}));
  // Compares the whole list, so it also shows that none of the five hundred bad datagrams played
  // anything.
  EXPECT_EQ(input.Out.Calls, std::vector<std::string>{"on 69 440 1"});
  EXPECT_EQ(input.Log.size(), 5u);
}

TEST(OscAddressSpace, KeysPlayTheTuning) {
  TInput input;
  midi::TMidiInput::TKeyPitches pitches;
  // Pitches are given in keys and may be fractional: key 69 becomes 69.5, which is about 452.89 Hz
  // instead of 440.
  for (int k = 0; k < 128; ++k) pitches[k] = k + 0.5;  // a quarter tone up
  pitches[61] = NaN;                                    // a key the map leaves out
  input.In.SetKeyPitches(pitches);
  input.Send(Message("/harmoven/note/on", {I(69), F(1)}));
  input.Send(Message("/harmoven/note/on", {I(61), F(1)}));
  input.Send(Message("/harmoven/note/off", {I(61)}));
  // Key 61 appears nowhere in the list: its "on" starts nothing, so its "off" has nothing to end.
  EXPECT_EQ(input.Out.Calls, std::vector<std::string>{"on 69 " + Equal(69.5) + " 1"});
  // Held keys are let go when the input is closed.
  input.In.ReleaseKeys();
  // Key 69 was never sent an "off", so this one can only come from ReleaseKeys.
  EXPECT_EQ(input.Out.Calls.back(), "off 69");
}

// Each datagram is decoded by the tests' own reader, which returns an empty path for malformed
// bytes, so the path checks also check the encoding.
TEST(OscOutput, EachNoteOperationIsOneMessage) {
  std::vector<TRead> sent;
  osc::TOscOutput out([&sent](const std::vector<uint8_t>& Datagram) { sent.push_back(Read(Datagram)); });
  out.NoteOn(7, 261.625f, 0.5f);
  out.NoteMove(7, 262.0f, 0.25f);
  out.NoteOff(7);
  // Note 7 has already ended, and the message is expected all the same.
  out.ReleaseAll();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].Path, "/harmoven/note/start");
  EXPECT_EQ(sent[0].Tags, "iff");
  EXPECT_EQ(sent[0].Args[0].I, 7);
  // The numbers chosen, such as 261.625, are exact in binary, so they can be compared for equality
  // after the trip through four bytes.
  EXPECT_EQ(sent[0].Args[1].D, 261.625f);
  EXPECT_EQ(sent[0].Args[2].D, 0.5f);
  EXPECT_EQ(sent[1].Path, "/harmoven/note/move");
  EXPECT_EQ(sent[1].Args[1].D, 262.0f);
  EXPECT_EQ(sent[1].Args[2].D, 0.25f);
  EXPECT_EQ(sent[2].Path, "/harmoven/note/end");
  EXPECT_EQ(sent[2].Tags, "i");
  EXPECT_EQ(sent[3].Path, "/harmoven/note/end_all");
  // A failed read would give empty tags too; it is the path checked above that shows this is a
  // real message without arguments.
  EXPECT_EQ(sent[3].Tags, "");
}

TEST(SessionManagerProtocol, AddressesAndMessages) {
  // Host and Port are compared only when Ok is true; for a refused URL they are just placeholders.
  struct TUrl {
    const char* Url;
    bool Ok;
    const char* Host;
    int Port;
  };
  // One slash after the port is allowed but no path. The brackets around an IPv6 address are
  // removed from the host. Another transport, a missing port, port 0 and a port above 65535 are
  // refused.
  for (const TUrl& u : {TUrl{"osc.udp://myhost.localdomain:11287/", true, "myhost.localdomain", 11287},
                        TUrl{"osc.udp://127.0.0.1:9000", true, "127.0.0.1", 9000},
                        TUrl{"osc.udp://[::1]:7000/", true, "::1", 7000}, TUrl{"osc.tcp://host:9000/", false, "", 0},
                        TUrl{"osc.udp://host/", false, "", 0}, TUrl{"osc.udp://host:0/", false, "", 0},
                        TUrl{"osc.udp://host:70000/", false, "", 0}, TUrl{"osc.udp://host:9000/path", false, "", 0},
                        TUrl{"", false, "", 0}}) {
    std::string host;
    int port = 0;
    ASSERT_EQ(osc::nsm::ParseUrl(u.Url, host, port), u.Ok) << u.Url;
    if (!u.Ok) continue;
    EXPECT_EQ(host, u.Host) << u.Url;
    EXPECT_EQ(port, u.Port) << u.Url;
  }
  // What the program sends, read back byte by byte.
  const TRead announce = Read(osc::EncodeMessage(osc::nsm::Announce("Harmoven Synth", "harmoven-synth", 4321)));
  EXPECT_EQ(announce.Path, "/nsm/server/announce");
  // ASSERT, because the lines below index the arguments up to the sixth.
  ASSERT_EQ(announce.Tags, "sssiii");
  EXPECT_EQ(announce.Args[1].S, ":switch:dirty:message:optional-gui:");
  EXPECT_EQ(announce.Args[3].I, 1);
  // In the NSM protocol the three integers are the major and minor API version and the process id,
  // so the 4321 given to Announce comes last.
  EXPECT_EQ(announce.Args[5].I, 4321);
  const TRead error = Read(osc::EncodeMessage(osc::nsm::Error("/nsm/client/open", osc::nsm::ErrCreateFailed, "no")));
  EXPECT_EQ(error.Path, "/error");
  ASSERT_EQ(error.Tags, "sis");
  EXPECT_EQ(error.Args[1].I, -10);
  // What the manager sends, written byte by byte.
  auto read = [](const TBytes& B) {
    std::vector<osc::TMessage> m;
    EXPECT_TRUE(osc::DecodePacket(B.data(), B.size(), m));
    // When nothing was decoded, a default message is returned instead of reading m[0]; the EXPECT
    // above has already marked the failure.
    return m.empty() ? osc::nsm::TServerMessage{} : osc::nsm::Read(m[0]);
  };
  const auto open = read(Message("/nsm/client/open", {S("/s/song/hsynth.nABCD"), S("song"), S("hsynth.nABCD")}));
  EXPECT_EQ(open.Kind, osc::nsm::TServerMessage::Open);
  EXPECT_EQ(open.Path, "/s/song/hsynth.nABCD");
  EXPECT_EQ(open.ClientId, "hsynth.nABCD");
  // An open with an argument missing, or with an integer where a string belongs, is expected to
  // come back as Unknown rather than as a half-filled Open.
  EXPECT_EQ(read(Message("/nsm/client/open", {S("/s"), S("song")})).Kind, osc::nsm::TServerMessage::Unknown);
  EXPECT_EQ(read(Message("/nsm/client/open", {S("/s"), I(1), S("id")})).Kind, osc::nsm::TServerMessage::Unknown);
  EXPECT_EQ(read(Message("/nsm/client/save", {})).Kind, osc::nsm::TServerMessage::Save);
  EXPECT_EQ(read(Message("/nsm/client/show_optional_gui", {})).Kind, osc::nsm::TServerMessage::ShowGui);
  EXPECT_EQ(read(Message("/nsm/client/hide_optional_gui", {})).Kind, osc::nsm::TServerMessage::HideGui);
  const auto welcome =
      read(Message("/reply", {S("/nsm/server/announce"), S("hi"), S("New Session Manager"), S(":server-control:")}));
  // A reply is a welcome only because its first argument names the announce; the reply about a
  // save at the end of this test is Unknown.
  EXPECT_EQ(welcome.Kind, osc::nsm::TServerMessage::Welcome);
  EXPECT_EQ(welcome.ManagerName, "New Session Manager");
  const auto refused = read(Message("/error", {S("/nsm/server/announce"), I(-2), S("too new")}));
  EXPECT_EQ(refused.Kind, osc::nsm::TServerMessage::Refused);
  EXPECT_EQ(refused.Code, -2);
  EXPECT_EQ(read(Message("/reply", {S("/nsm/client/save"), S("ok")})).Kind, osc::nsm::TServerMessage::Unknown);
}

}  // namespace
