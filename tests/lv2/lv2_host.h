#pragma once
// A small LV2 host of our own on liblilv, for the plugin's tests: finds the
// bundle in the build tree, instantiates the plugin at a rate, feeds MIDI and
// patch messages on their frames, runs the worker between calls as a host's
// worker thread would, and saves and restores state.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/log/log.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lv2/uris.h"

namespace lv2host {

using hmvlv2::TPort;

// URIs to numbers and back, as every host keeps them.
struct TUrids {
  // A URID is the position here plus one, so 0 stays free as the "no such URID" value. Entries are
  // only appended: removing or reordering them would change numbers the plugin already holds.
  std::vector<std::string> Uris;
  LV2_URID_Map Map{this, [](LV2_URID_Map_Handle h, const char* uri) { return static_cast<TUrids*>(h)->Id(uri); }};
  LV2_URID_Unmap Unmap{this, [](LV2_URID_Unmap_Handle h, LV2_URID id) {
                         auto* self = static_cast<TUrids*>(h);
                         return id >= 1 && id <= self->Uris.size() ? self->Uris[id - 1].c_str() : nullptr;
                       }};
  LV2_URID Id(const char* Uri) {
    // The first URI asked for gets 1, the second 2, and asking for the first again gives 1 without
    // a new entry.
    for (std::size_t i = 0; i < Uris.size(); ++i)
      if (Uris[i] == Uri) return static_cast<LV2_URID>(i + 1);
    Uris.emplace_back(Uri);
    return static_cast<LV2_URID>(Uris.size());
  }
};

// The world, loaded once: the bundle from the build tree, the LV2 vocabularies from
// the system.
inline LilvWorld* World() {
  // A function-local static, so the first caller loads the world and later ones share it. It is
  // never freed, which keeps the plugin pointers taken from it valid until the process ends.
  static LilvWorld* world = [] {
    // Must come before the load, which reads LV2_PATH to find bundles. The last argument
    // overwrites a value already in the environment, so the tester's own path has no say in which
    // bundles are found.
    setenv("LV2_PATH", HARMOVEN_LV2_DIR ":/usr/lib/lv2:/usr/local/lib/lv2", 1);
    LilvWorld* w = lilv_world_new();
    lilv_world_load_all(w);
    return w;
  }();
  return world;
}

// Null when no loaded bundle describes the plugin. The result belongs to the world and must not be
// freed; the URI node is only the search key, so it is freed here.
inline const LilvPlugin* Plugin() {
  LilvNode* uri = lilv_new_uri(World(), hmvlv2::PluginUri);
  const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(World()), uri);
  lilv_node_free(uri);
  return p;
}

// A MIDI message, a patch:Set or patch:Get, at a frame of a call, or a whole
// atom as a UI writes it.
struct TEvent {
  int64_t Frame;
  std::vector<uint8_t> Midi;  // empty: a patch:Set of Property to Path (or to Number), or a patch:Get
  std::string Path;
  std::vector<uint8_t> Atom = {};  // when not empty: this atom (header and body), and nothing else
  std::string Property = hmvlv2::InstrumentFileUri;
  std::optional<int32_t> Number = {};  // an atom:Int value instead of the path
};

class TInstance {
 public:
  // The features are filled in before instantiation because the plugin receives them there. If
  // instantiation fails, Instance stays null and no port is connected, so a test must check it
  // before calling anything else.
  explicit TInstance(double Rate) {
    Features[0] = {LV2_URID__map, &Urids.Map};
    Features[1] = {LV2_URID__unmap, &Urids.Unmap};
    Features[2] = {LV2_WORKER__schedule, &Schedule};
    Features[3] = {LV2_LOG__log, &Log};
    for (int i = 0; i < 4; ++i) FeatureList[i] = &Features[i];
    // LV2 feature arrays end with a null pointer; there is no count.
    FeatureList[4] = nullptr;
    lv2_atom_forge_init(&Forge, &Urids.Map);
    Instance = lilv_plugin_instantiate(Plugin(), Rate, FeatureList);
    if (!Instance) return;
    Worker = static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(Instance, LV2_WORKER__interface));
    State = static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(Instance, LV2_STATE__interface));
    Controls[hmvlv2::PortVolume] = 0.0f;
    Controls[hmvlv2::PortAttack] = 21.333f;
    Controls[hmvlv2::PortRelease] = 21.333f;
    Controls[hmvlv2::PortBendRange] = 2.0f;
    Controls[hmvlv2::PortMpeChannels] = 0.0f;
    Controls[hmvlv2::PortTuning] = 440.0f;
    // Relies on the control ports being numbered without a gap from PortVolume to the last port.
    // The ports keep these addresses, so a test changes a control by writing to Controls between
    // calls, with no reconnecting.
    for (unsigned p = hmvlv2::PortVolume; p < hmvlv2::PortCount; ++p) lilv_instance_connect_port(Instance, p, &Controls[p]);
    lilv_instance_activate(Instance);
  }
  // The plugin is freed in the body, while the features, URID table and control values it points
  // to still exist; members are destroyed only afterwards.
  ~TInstance() {
    if (!Instance) return;
    lilv_instance_deactivate(Instance);
    lilv_instance_free(Instance);
  }
  TInstance(const TInstance&) = delete;
  TInstance& operator=(const TInstance&) = delete;

  // One call of Frames frames with these events (frames within the call);
  // the left and right outputs are appended. Then the worker does what was
  // asked and its answers are handed back, as before a host's next call.
  void Run(uint32_t Frames, const std::vector<TEvent>& Events = {}) {
    lv2_atom_forge_set_buffer(&Forge, ControlBuffer.data(), ControlBuffer.size());
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&Forge, &seq, 0);
    for (const TEvent& e : Events) {
      lv2_atom_forge_frame_time(&Forge, e.Frame);
      if (!e.Atom.empty()) {
        lv2_atom_forge_write(&Forge, e.Atom.data(), static_cast<uint32_t>(e.Atom.size()));
      } else if (!e.Midi.empty()) {
        lv2_atom_forge_atom(&Forge, static_cast<uint32_t>(e.Midi.size()), Urids.Id(LV2_MIDI__MidiEvent));
        lv2_atom_forge_write(&Forge, e.Midi.data(), static_cast<uint32_t>(e.Midi.size()));
      } else if (e.Property == LV2_PATCH__Get) {
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_object(&Forge, &obj, 0, Urids.Id(LV2_PATCH__Get));
        lv2_atom_forge_pop(&Forge, &obj);
      } else {
        LV2_Atom_Forge_Frame obj;
        lv2_atom_forge_object(&Forge, &obj, 0, Urids.Id(LV2_PATCH__Set));
        lv2_atom_forge_key(&Forge, Urids.Id(LV2_PATCH__property));
        lv2_atom_forge_urid(&Forge, Urids.Id(e.Property.c_str()));
        lv2_atom_forge_key(&Forge, Urids.Id(LV2_PATCH__value));
        if (e.Number) lv2_atom_forge_int(&Forge, *e.Number);
        else lv2_atom_forge_path(&Forge, e.Path.c_str(), static_cast<uint32_t>(e.Path.size()));
        lv2_atom_forge_pop(&Forge, &obj);
      }
    }
    lv2_atom_forge_pop(&Forge, &seq);
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(NotifyBuffer.data());
    notify->atom.type = 0;
    notify->atom.size = static_cast<uint32_t>(NotifyBuffer.size() - sizeof(LV2_Atom));
    std::vector<float> l(Frames), r(Frames);
    lilv_instance_connect_port(Instance, hmvlv2::PortControl, ControlBuffer.data());
    lilv_instance_connect_port(Instance, hmvlv2::PortNotify, notify);
    lilv_instance_connect_port(Instance, hmvlv2::PortOutLeft, l.data());
    lilv_instance_connect_port(Instance, hmvlv2::PortOutRight, r.data());
    if (DuringRun) DuringRun->store(true);
    lilv_instance_run(Instance, Frames);
    if (DuringRun) DuringRun->store(false);
    Left.insert(Left.end(), l.begin(), l.end());
    Right.insert(Right.end(), r.begin(), r.end());
    NotifyAtoms.clear();
    ReadNotify(notify);
    DoWork();
  }

  // Frames frames in calls of the given lengths (cycled), the events at
  // frames counted from this call's start, each in the call that holds it.
  void Play(int64_t Frames, const std::vector<uint32_t>& CallLengths, std::vector<TEvent> Events = {}) {
    int64_t at = 0;
    for (std::size_t k = 0; at < Frames; ++k) {
      const uint32_t n = static_cast<uint32_t>(std::min<int64_t>(CallLengths[k % CallLengths.size()], Frames - at));
      std::vector<TEvent> mine;
      for (const TEvent& e : Events)
        if (e.Frame >= at && e.Frame < at + n) {
          mine.push_back(e);
          mine.back().Frame -= at;
        }
      Run(n, mine);
      at += n;
    }
  }

  // The plugin's state interface, called as a host does.
  std::vector<unsigned char> SavedInstrument() {
    // Cleared first, so a save that stores no instrument returns nothing rather than the bytes of
    // an earlier save.
    Saved.clear();
    State->save(
        lilv_instance_get_handle(Instance),
        [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
          auto* self = static_cast<TInstance*>(h);
          if (key == self->Urids.Id(hmvlv2::InstrumentUri) && type == self->Urids.Id(LV2_ATOM__Chunk))
            self->Saved.assign(static_cast<const unsigned char*>(value), static_cast<const unsigned char*>(value) + size);
          return LV2_STATE_SUCCESS;
        },
        this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, FeatureList);
    return Saved;
  }
  LV2_State_Status RestoreInstrument(const std::vector<unsigned char>& Bytes, const char* Type = LV2_ATOM__Chunk) {
    // Kept in members because the callback can reach only the instance, and the pointer it hands
    // out has to stay valid until restore returns. Type lets a test offer the same bytes under a
    // wrong type.
    Offered = Bytes;
    OfferedType = Urids.Id(Type);
    return State->restore(
        lilv_instance_get_handle(Instance),
        [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
          auto* self = static_cast<TInstance*>(h);
          if (key != self->Urids.Id(hmvlv2::InstrumentUri)) return nullptr;
          *size = self->Offered.size();
          *type = self->OfferedType;
          *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
          return self->Offered.data();
        },
        this, 0, FeatureList);
  }

  // A state of these properties (URI: type URI and bytes), as a host hands
  // one back.
  using TProperties = std::map<std::string, std::pair<std::string, std::vector<uint8_t>>>;
  // Every property the plugin's state save stores now.
  TProperties SavedProperties() {
    TProperties saved;
    SavedInto = &saved;
    State->save(
        lilv_instance_get_handle(Instance),
        [](LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t) {
          auto* self = static_cast<TInstance*>(h);
          const auto* v = static_cast<const uint8_t*>(value);
          (*self->SavedInto)[self->Urids.Uris[key - 1]] = {self->Urids.Uris[type - 1], std::vector<uint8_t>(v, v + size)};
          return LV2_STATE_SUCCESS;
        },
        this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, FeatureList);
    SavedInto = nullptr;
    return saved;
  }
  LV2_State_Status RestoreProperties(const TProperties& Properties) {
    OfferedProperties = &Properties;
    const LV2_State_Status status = State->restore(
        lilv_instance_get_handle(Instance),
        [](LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
          auto* self = static_cast<TInstance*>(h);
          const auto it = self->OfferedProperties->find(self->Urids.Uris[key - 1]);
          if (it == self->OfferedProperties->end()) return nullptr;
          *size = it->second.second.size();
          *type = self->Urids.Id(it->second.first.c_str());
          *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
          return it->second.second.data();
        },
        this, 0, FeatureList);
    OfferedProperties = nullptr;
    return status;
  }

  // lilv's own state: a preset from the world, or a snapshot of an instance.
  void RestoreState(const LilvState* S) {
    // lilv passes the state's properties to the plugin and the port values to this callback, which
    // puts them in Controls for the next run. Values that are not a single float are ignored.
    lilv_state_restore(
        S, Instance,
        [](const char* symbol, void* user, const void* value, uint32_t size, uint32_t type) {
          auto* self = static_cast<TInstance*>(user);
          if (size != sizeof(float) || type != self->Urids.Id(LV2_ATOM__Float)) return;
          for (unsigned p = 0; p < hmvlv2::PortCount; ++p)
            if (PortSymbol(p) == symbol) std::memcpy(&self->Controls[p], value, sizeof(float));
        },
        this, 0, FeatureList);
  }
  // The caller owns the result and frees it with lilv_state_free. Port values come from Controls;
  // ports below PortVolume carry audio or atoms and report none.
  LilvState* Snapshot() {
    return lilv_state_new_from_instance(
        Plugin(), Instance, &Urids.Map, nullptr, nullptr, nullptr, nullptr,
        [](const char* symbol, void* user, uint32_t* size, uint32_t* type) -> const void* {
          auto* self = static_cast<TInstance*>(user);
          for (unsigned p = 0; p < hmvlv2::PortCount; ++p)
            if (PortSymbol(p) == symbol && p >= hmvlv2::PortVolume) {
              *size = sizeof(float);
              *type = self->Urids.Id(LV2_ATOM__Float);
              return &self->Controls[p];
            }
          return nullptr;
        },
        this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, FeatureList);
  }

  // What the plugin's editor writes: patch:Set of one of the plugin's
  // properties to a value of Type (its body given), patch:Get, and a run of
  // spectrum values from a slot on.
  std::vector<uint8_t> PatchSet(const char* Property, const char* Type, const void* Body, uint32_t Size,
                                std::optional<int32_t> Sequence = {}) {
    std::vector<uint8_t> b(Size + 256);
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, &Urids.Map);
    lv2_atom_forge_set_buffer(&f, b.data(), b.size());
    LV2_Atom_Forge_Frame o;
    lv2_atom_forge_object(&f, &o, 0, Urids.Id(LV2_PATCH__Set));
    lv2_atom_forge_key(&f, Urids.Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&f, Urids.Id(Property));
    lv2_atom_forge_key(&f, Urids.Id(LV2_PATCH__value));
    lv2_atom_forge_atom(&f, Size, Urids.Id(Type));
    lv2_atom_forge_write(&f, Body, Size);
    if (Sequence) {
      lv2_atom_forge_key(&f, Urids.Id(LV2_PATCH__sequenceNumber));
      lv2_atom_forge_int(&f, *Sequence);
    }
    lv2_atom_forge_pop(&f, &o);
    return Whole(b);
  }
  std::vector<uint8_t> PatchGet() {
    std::vector<uint8_t> b(64);
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, &Urids.Map);
    lv2_atom_forge_set_buffer(&f, b.data(), b.size());
    LV2_Atom_Forge_Frame o;
    lv2_atom_forge_object(&f, &o, 0, Urids.Id(LV2_PATCH__Get));
    lv2_atom_forge_pop(&f, &o);
    return Whole(b);
  }
  std::vector<uint8_t> SpectrumRun(int32_t First, const std::vector<float>& Values) {
    std::vector<uint8_t> b(Values.size() * 4 + 256);
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, &Urids.Map);
    lv2_atom_forge_set_buffer(&f, b.data(), b.size());
    LV2_Atom_Forge_Frame o, t;
    lv2_atom_forge_object(&f, &o, 0, Urids.Id(LV2_PATCH__Set));
    lv2_atom_forge_key(&f, Urids.Id(LV2_PATCH__property));
    lv2_atom_forge_urid(&f, Urids.Id(hmvlv2::SpectrumSlotsUri));
    lv2_atom_forge_key(&f, Urids.Id(LV2_PATCH__value));
    lv2_atom_forge_tuple(&f, &t);
    lv2_atom_forge_int(&f, First);
    lv2_atom_forge_vector(&f, sizeof(float), Urids.Id(LV2_ATOM__Float), static_cast<uint32_t>(Values.size()),
                          Values.data());
    lv2_atom_forge_pop(&f, &t);
    lv2_atom_forge_pop(&f, &o);
    return Whole(b);
  }
  // The notify port's patch messages of the last call: (patch:Set or
  // patch:Get, the property, the value's type, the value's body).
  struct TPatch {
    LV2_URID Kind = 0, Property = 0, Type = 0;
    std::vector<uint8_t> Value;
  };
  std::vector<TPatch> NotifiedPatches() {
    std::vector<TPatch> out;
    for (const auto& a : NotifyAtoms) {
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(a.data());
      if (obj->atom.type != Urids.Id(LV2_ATOM__Object)) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(obj, Urids.Id(LV2_PATCH__property), &property, Urids.Id(LV2_PATCH__value), &value, 0);
      TPatch p;
      p.Kind = obj->body.otype;
      if (property && property->type == Urids.Id(LV2_ATOM__URID))
        p.Property = reinterpret_cast<const LV2_Atom_URID*>(property)->body;
      if (value) {
        p.Type = value->type;
        const auto* body = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(value));
        p.Value.assign(body, body + value->size);
      }
      out.push_back(std::move(p));
    }
    return out;
  }

  static std::string PortSymbol(unsigned Index) {
    const LilvPort* port = lilv_plugin_get_port_by_index(Plugin(), Index);
    return port ? lilv_node_as_string(lilv_port_get_symbol(Plugin(), port)) : "";
  }

  LilvInstance* Instance = nullptr;
  float Controls[hmvlv2::PortCount] = {};
  std::vector<float> Left, Right;
  std::vector<std::string> Notified;  // instrument file paths the notify port announced
  // Every patch:Set it announced, as "property value" (the property's URI
  // after its '#').
  std::vector<std::string> Announced;
  // Every patch:Put it sent (the tuning as a whole, for an editor): its
  // sequence number (or none) and its body's properties.
  struct TPut {
    std::optional<int32_t> Sequence;
    TProperties Body;
  };
  std::vector<TPut> Puts;
  // Every atom the notify port sent (header and body), for a UI.
  std::vector<std::vector<uint8_t>> NotifyAtoms;
  std::vector<std::string> Logged;
  std::atomic<bool>* DuringRun = nullptr;  // set while the plugin's run() and the worker's responses run

  TUrids Urids;  // first: the features below point into it

 private:
  static std::vector<uint8_t> Whole(std::vector<uint8_t>& B) {
    LV2_Atom a;
    std::memcpy(&a, B.data(), sizeof a);
    B.resize(sizeof a + a.size);
    return B;
  }
  void ReadNotify(const LV2_Atom_Sequence* Seq) {
    if (Seq->atom.type != Urids.Id(LV2_ATOM__Sequence)) return;
    LV2_ATOM_SEQUENCE_FOREACH(Seq, ev) {
      const auto* whole = reinterpret_cast<const uint8_t*>(&ev->body);
      NotifyAtoms.emplace_back(whole, whole + sizeof(LV2_Atom) + ev->body.size);
      if (ev->body.type != Urids.Id(LV2_ATOM__Object)) continue;
      const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
      if (obj->body.otype == Urids.Id(LV2_PATCH__Put)) {
        const LV2_Atom* number = nullptr;
        const LV2_Atom* body = nullptr;
        lv2_atom_object_get(obj, Urids.Id(LV2_PATCH__sequenceNumber), &number, Urids.Id(LV2_PATCH__body), &body, 0);
        TPut put;
        if (number && number->type == Urids.Id(LV2_ATOM__Int)) put.Sequence = reinterpret_cast<const LV2_Atom_Int*>(number)->body;
        if (body && body->type == Urids.Id(LV2_ATOM__Object)) {
          LV2_ATOM_OBJECT_FOREACH(reinterpret_cast<const LV2_Atom_Object*>(body), prop) {
            const auto* v = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&prop->value));
            put.Body[Urids.Uris[prop->key - 1]] = {Urids.Uris[prop->value.type - 1],
                                                   std::vector<uint8_t>(v, v + prop->value.size)};
          }
        }
        Puts.push_back(std::move(put));
        continue;
      }
      const LV2_Atom* value = nullptr;
      const LV2_Atom* property = nullptr;
      lv2_atom_object_get(obj, Urids.Id(LV2_PATCH__value), &value, Urids.Id(LV2_PATCH__property), &property, 0);
      if (obj->body.otype != Urids.Id(LV2_PATCH__Set) || !value || !property ||
          property->type != Urids.Id(LV2_ATOM__URID))
        continue;
      const std::string name = Urids.Uris[reinterpret_cast<const LV2_Atom_URID*>(property)->body - 1];
      std::string said;
      if (value->type == Urids.Id(LV2_ATOM__Path) || value->type == Urids.Id(LV2_ATOM__String))
        said = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
      else if (value->type == Urids.Id(LV2_ATOM__Int) || value->type == Urids.Id(LV2_ATOM__Bool))
        said = std::to_string(reinterpret_cast<const LV2_Atom_Int*>(value)->body);
      Announced.push_back(name.substr(name.find('#') + 1) + " " + said);
      if (name == hmvlv2::InstrumentFileUri && value->type == Urids.Id(LV2_ATOM__Path)) Notified.push_back(said);
    }
  }
  void DoWork() {
    while (!Requests.empty()) {
      const std::vector<uint8_t> r = Requests.front();
      Requests.erase(Requests.begin());
      Worker->work(
          lilv_instance_get_handle(Instance),
          [](LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
            auto* self = static_cast<TInstance*>(h);
            self->Responses.emplace_back(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
            return LV2_WORKER_SUCCESS;
          },
          this, static_cast<uint32_t>(r.size()), r.data());
      // The responses run on the audio thread, as run() does: counted too.
      for (const auto& a : Responses) {
        if (DuringRun) DuringRun->store(true);
        Worker->work_response(lilv_instance_get_handle(Instance), static_cast<uint32_t>(a.size()), a.data());
        if (DuringRun) DuringRun->store(false);
      }
      Responses.clear();
    }
  }

  LV2_Worker_Schedule Schedule{this, [](LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
                                 auto* self = static_cast<TInstance*>(h);
                                 // The host's own queue: not the plugin's allocation.
                                 const bool counting = self->DuringRun && self->DuringRun->exchange(false);
                                 self->Requests.emplace_back(static_cast<const uint8_t*>(data),
                                                             static_cast<const uint8_t*>(data) + size);
                                 if (counting) self->DuringRun->store(true);
                                 return LV2_WORKER_SUCCESS;
                               }};
  static int Printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = Vprintf(h, type, fmt, args);
    va_end(args);
    return n;
  }
  static int Vprintf(LV2_Log_Handle h, LV2_URID, const char* fmt, va_list args) {
    char b[2048];
    const int n = std::vsnprintf(b, sizeof b, fmt, args);
    static_cast<TInstance*>(h)->Logged.emplace_back(b);
    return n;
  }
  LV2_Log_Log Log{this, Printf, Vprintf};
  LV2_Feature Features[4];
  const LV2_Feature* FeatureList[5];
  LV2_Atom_Forge Forge;
  std::vector<uint8_t> ControlBuffer = std::vector<uint8_t>(1 << 16);
  std::vector<uint8_t> NotifyBuffer = std::vector<uint8_t>(1 << 16);
  std::vector<std::vector<uint8_t>> Requests, Responses;
  std::vector<unsigned char> Saved, Offered;
  const TProperties* OfferedProperties = nullptr;
  TProperties* SavedInto = nullptr;
  uint32_t OfferedType = 0;
  const LV2_Worker_Interface* Worker = nullptr;
  const LV2_State_Interface* State = nullptr;
};

// A bundled instrument's preset, put into an instance as a host does (lilv
// keeps the instance's own URID map in the state it makes).
inline void LoadPreset(TInstance& Instance, const std::string& Name) {
  LilvNode* uri = lilv_new_uri(World(), (std::string(hmvlv2::PresetUriBase) + Name).c_str());
  lilv_world_load_resource(World(), uri);
  LilvState* s = lilv_state_new_from_world(World(), &Instance.Urids.Map, uri);
  lilv_node_free(uri);
  ASSERT_NE(s, nullptr) << "no preset " << Name;
  Instance.RestoreState(s);
  lilv_state_free(s);
}

}  // namespace lv2host
