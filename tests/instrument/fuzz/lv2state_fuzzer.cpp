// libFuzzer harness of the plugin's state restore: whatever bytes a host
// hands back as the saved instrument, the plugin either refuses them with one
// log message and keeps what it played, or takes them whole: the state it
// saves then is what it took (and saves the same again once restored), and
// a note plays finite samples.
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/tables.h"
#include "fuzz_input.h"
#include "instrument/instrument_file.h"
#include "lv2/bare_host.h"
#include "lv2/plugin.h"
#include "lv2/uris.h"

namespace {

// Both log callbacks add to this count, whatever the message. It is cleared just before the
// restore under test, which must then leave it at 0 (taken) or 1 (refused).
int gLogged = 0;
int Vprintf(LV2_Log_Handle, LV2_URID, const char*, va_list) { return ++gLogged, 0; }
int Printf(LV2_Log_Handle, LV2_URID, const char*, ...) { return ++gLogged, 0; }
LV2_Log_Log gLog{nullptr, Printf, Vprintf};
hmvlv2::TBareHost gHost(&gLog);
LV2_URID Map(const char* Uri) { return gHost.Map(Uri); }

// The bytes a restore offers, borrowed and not copied. Restore keeps it on its stack and passes it
// as the state handle, so it is good for that one call only.
struct TOffer {
  const uint8_t* Data;
  size_t Size;
};

// Answers for the instrument key alone. Null means the property is absent, so a restore here finds
// no saved tuning. The size is passed on as it is, zero included.
const void* Retrieve(LV2_State_Handle Handle, uint32_t Key, size_t* Size, uint32_t* Type, uint32_t* Flags) {
  if (Key != Map(hmvlv2::InstrumentUri)) return nullptr;
  const auto* offer = static_cast<const TOffer*>(Handle);
  *Size = offer->Size;
  *Type = Map(LV2_ATOM__Chunk);
  *Flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
  return offer->Data;
}

// Handle is the vector that Saved made. The value is copied, since a host may count on it only
// during the call, and a key that is neither tuning nor instrument aborts the run.
LV2_State_Status Store(LV2_State_Handle Handle, uint32_t Key, const void* Value, size_t Size, uint32_t Type, uint32_t) {
  // The tuning beside the instrument: a fresh instance's, the root and the
  // strength only.
  if (Key == Map(hmvlv2::TuningRootUri) || Key == Map(hmvlv2::RoundingStrengthUri)) {
    FUZZ_REQUIRE(Type == Map(LV2_ATOM__Int) && Size == sizeof(int32_t));
    return LV2_STATE_SUCCESS;
  }
  FUZZ_REQUIRE(Key == Map(hmvlv2::InstrumentUri) && Type == Map(LV2_ATOM__Chunk));
  static_cast<std::vector<uint8_t>*>(Handle)->assign(static_cast<const uint8_t*>(Value),
                                                     static_cast<const uint8_t*>(Value) + Size);
  return LV2_STATE_SUCCESS;
}

// One live plugin instance that serves every input, so what one input leaves behind is the
// starting point of the next.
struct TPluginUnderTest {
  const LV2_Descriptor* D = hmvlv2::Descriptor();
  LV2_Handle H;
  const LV2_State_Interface* State;
  // Atoms must start on 8-byte boundaries. Play fills 40 of these bytes: a 16-byte sequence
  // header, a 16-byte event header and 8 bytes for the padded MIDI message.
  alignas(8) uint8_t Control[64] = {};
  alignas(8) uint8_t Notify[4096] = {};
  float Out[2][16] = {};
  // Indexed by port number. The entries below PortVolume only hold places, as the constructor
  // connects from PortVolume up.
  float Params[hmvlv2::PortCount] = {0, 0, 0, 0, 0.0f, 21.333f, 21.333f, 2.0f, 0.0f, 440.0f};
  // Parameters and audio outputs are connected once, before activation. The two atom ports are
  // connected in Play, which must therefore be the only caller of run.
  TPluginUnderTest() {
    H = D->instantiate(D, 48000, "", gHost.Features());
    FUZZ_REQUIRE(H);
    State = static_cast<const LV2_State_Interface*>(D->extension_data(LV2_STATE__interface));
    for (unsigned p = hmvlv2::PortVolume; p < hmvlv2::PortCount; ++p) D->connect_port(H, p, &Params[p]);
    D->connect_port(H, hmvlv2::PortOutLeft, Out[0]);
    D->connect_port(H, hmvlv2::PortOutRight, Out[1]);
    D->activate(H);
  }
  std::vector<uint8_t> Saved() {
    std::vector<uint8_t> bytes;
    FUZZ_REQUIRE(State->save(H, Store, &bytes, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, gHost.Features()) ==
                 LV2_STATE_SUCCESS);
    return bytes;
  }
  LV2_State_Status Restore(const uint8_t* Data, size_t Size) {
    TOffer offer{Data, Size};
    return State->restore(H, Retrieve, &offer, 0, gHost.Features());
  }
  // A note's first 16 frames (a MIDI note-on at frame 0), then its end.
  void Play(uint8_t Status) {
    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(Control);
    seq->atom.type = Map(LV2_ATOM__Sequence);
    // An atom's size leaves out its own 8-byte header: 8 for the sequence body, 16 for the event
    // and 8 for three MIDI bytes padded to the next multiple of 8, so 32.
    seq->atom.size = sizeof(LV2_Atom_Sequence_Body) + sizeof(LV2_Atom_Event) + 8;
    seq->body.unit = 0;
    seq->body.pad = 0;
    auto* ev = reinterpret_cast<LV2_Atom_Event*>(seq + 1);
    ev->time.frames = 0;
    ev->body.type = Map("http://lv2plug.in/ns/ext/midi#MidiEvent");
    ev->body.size = 3;
    const uint8_t note[3] = {Status, 69, 127};
    std::memcpy(ev + 1, note, 3);
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(Notify);
    // On entry to run an output atom port holds its capacity, here 4096 - 8 = 4088 bytes. The
    // plugin may replace it with the size it wrote, so it is set again before each run.
    notify->atom.size = sizeof Notify - sizeof(LV2_Atom);
    D->connect_port(H, hmvlv2::PortControl, Control);
    D->connect_port(H, hmvlv2::PortNotify, Notify);
    D->run(H, 16);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TPluginUnderTest* p = [] {
    waves::InitTables(waves::SlotCount);
    return new TPluginUnderTest;
  }();
  const std::vector<uint8_t> before = p->Saved();
  // Cleared after the save above, so that only messages of this restore are counted.
  gLogged = 0;
  if (p->Restore(data, size) != LV2_STATE_SUCCESS) {
    // Refused: said once, and the instrument is what it was.
    FUZZ_REQUIRE(gLogged == 1);
    FUZZ_REQUIRE(p->Saved() == before);
    instrument::TInstrumentFile file;
    // The file parser has to refuse the same bytes, so the plugin and the parser agree on what an
    // instrument is.
    FUZZ_REQUIRE(!instrument::ParseInstrumentFile(data, size, file));
    return 0;
  }
  FUZZ_REQUIRE(gLogged == 0);
  instrument::TInstrumentFile given, saved;
  FUZZ_REQUIRE(instrument::ParseInstrumentFile(data, size, given));
  const std::vector<uint8_t> kept = p->Saved();
  // A save has the full current size even when the bytes taken were in the older, shorter layout.
  FUZZ_REQUIRE(kept.size() == instrument::FileBytes);
  FUZZ_REQUIRE(instrument::ParseInstrumentFile(kept.data(), kept.size(), saved));
  // Compared as bits, so even a changed sign of zero would show.
  FUZZ_REQUIRE(std::memcmp(saved.Spectrum, given.Spectrum, sizeof given.Spectrum) == 0);
  FUZZ_REQUIRE(std::memcmp(&saved.MasterGain, &given.MasterGain, sizeof(float)) == 0);
  // An instrument that sets no main slot leaves the plugin's own, so there is nothing to compare.
  FUZZ_REQUIRE(!given.SetsMainSlot || saved.MainSlot == given.MainSlot);
  FUZZ_REQUIRE(std::memcmp(saved.Positions, given.Positions, sizeof given.Positions) == 0);
  // What a session keeps comes back exactly.
  FUZZ_REQUIRE(p->Restore(kept.data(), kept.size()) == LV2_STATE_SUCCESS);
  FUZZ_REQUIRE(p->Saved() == kept);
  p->Play(0x90);
  // The samples are checked before the note-off, whose run writes over the same 16 frames.
  for (int c = 0; c < 2; ++c)
    for (float x : p->Out[c]) FUZZ_REQUIRE(std::isfinite(x) && std::fabs(x) <= 1.0f);
  // Ends the note, so that no held key is carried into the next input.
  p->Play(0x80);
  return 0;
}
