// libFuzzer harness of the OSC input: the input is one datagram as it
// arrives on the program's port. Whatever the bytes: the address space plays
// only keys 0..127 at finite, positive pitches and loudness within 0..1,
// fingers within the surface, volumes and times within the settings' ranges
// and instrument names that are never paths; it says at most one line per
// kind of fault; the session manager's reader takes the same messages; and a
// message of the kinds the program writes reads back as it was written.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "osc/nsm.h"
#include "osc/osc_input.h"
#include "osc/osc_message.h"
#include "settings/settings_store.h"

namespace {

class TChecks final : public waves::TNoteSink, public osc::TControls, public osc::TInstrumentChoice {
 public:
  void NoteOn(int32_t Id, float F, float V) override {
    CheckKey(Id);
    FUZZ_REQUIRE(std::isfinite(F) && F > 0.0f);
    FUZZ_REQUIRE(V >= 0.0f && V <= 1.0f);  // a velocity near 0 squares to silence
  }
  void NoteMove(int32_t, float, float) override { FUZZ_REQUIRE(false); }
  void NoteOff(int32_t Id) override { CheckKey(Id); }
  void ReleaseAll() override { FUZZ_REQUIRE(false); }
  void Touch(int32_t Id, double X, double Y) override {
    FUZZ_REQUIRE(Id >= 0 && Id <= osc::MaxTouchId);
    FUZZ_REQUIRE(X >= 0.0 && X <= 1.0 && Y >= 0.0 && Y <= 1.0);
  }
  void Release(int32_t Id) override { FUZZ_REQUIRE(Id >= 0 && Id <= osc::MaxTouchId); }
  void SetVolume(double V) override { FUZZ_REQUIRE(V >= 0.0 && V <= 1.0); }
  void SetAttack(int B) override { CheckBlocks(settings::AttackTime, B); }
  void SetRelease(int B) override { CheckBlocks(settings::ReleaseTime, B); }
  void Next() override {}
  void Previous() override {}
  void SelectByName(const std::string& Name) override {
    FUZZ_REQUIRE(!Name.empty() && Name.size() <= 255);
    FUZZ_REQUIRE(Name.find('/') == std::string::npos && Name.find('\\') == std::string::npos);
    FUZZ_REQUIRE(Name != "." && Name != "..");
  }
  void SelectByIndex(int Index) override { FUZZ_REQUIRE(Index >= 0); }

 private:
  static void CheckKey(int32_t Id) { FUZZ_REQUIRE(Id >= osc::OscNoteIdBase && Id <= osc::OscNoteIdBase + 127); }
  static void CheckBlocks(settings::TSettingId Id, int B) {
    FUZZ_REQUIRE(B >= settings::Range(Id).Min && B <= settings::Range(Id).Max);
  }
};

bool Writable(const osc::TMessage& M) {
  for (const osc::TArg& a : M.Args)
    if (a.Type != 'i' && a.Type != 'f' && a.Type != 's') return false;
  return true;
}

bool Same(double A, double B) { return std::memcmp(&A, &B, sizeof A) == 0 || (std::isnan(A) && std::isnan(B)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TChecks checks;
  int lines = 0;
  osc::TOscInput input(checks, checks, checks, [&lines](const std::string& Line) {
    FUZZ_REQUIRE(!Line.empty());
    ++lines;
  });
  input.Packet(data, size);
  // Ten addresses with two kinds each, unknown addresses, and not OSC.
  FUZZ_REQUIRE(lines <= 22);

  std::vector<osc::TMessage> messages;
  if (!osc::DecodePacket(data, size, messages)) {
    FUZZ_REQUIRE(messages.empty());
    return 0;
  }
  FUZZ_REQUIRE(messages.size() <= osc::MaxMessagesPerPacket);
  for (const osc::TMessage& m : messages) {
    (void)osc::nsm::Read(m);
    if (!Writable(m) || m.Path.empty() || m.Path[0] != '/') continue;
    const std::vector<uint8_t> again = osc::EncodeMessage(m);
    std::vector<osc::TMessage> read;
    FUZZ_REQUIRE(osc::DecodePacket(again.data(), again.size(), read));
    FUZZ_REQUIRE(read.size() == 1 && read[0].Path == m.Path && read[0].Types() == m.Types());
    for (std::size_t i = 0; i < m.Args.size(); ++i) {
      FUZZ_REQUIRE(Same(read[0].Args[i].Number, m.Args[i].Number));
      FUZZ_REQUIRE(read[0].Args[i].Text == m.Args[i].Text);
    }
  }
  return 0;
}
