// harmoven-lv2-bundle OUT_DIR BINARY INSTRUMENT.hmv...: the bundle's
// manifest.ttl and presets.ttl, one preset per bundled instrument: its file's
// bytes as the state the plugin restores, its attack and release as the
// ports' values. Run by the build, so the presets follow the recipes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "instrument/instrument_file.h"
#include "lv2/uris.h"

namespace {

// Three bytes become one 24-bit number, cut into four 6-bit digits. A short last group counts its
// missing bytes as zero bits and writes "=" for each digit that has no data. The bytes 1 and 2
// make n = 0x010200, whose digits 0, 16 and 8 give "AQI=". No bytes give an empty string.
std::string Base64(const std::vector<unsigned char>& Bytes) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < Bytes.size(); i += 3) {
    const uint32_t n = (uint32_t{Bytes[i]} << 16) | (i + 1 < Bytes.size() ? uint32_t{Bytes[i + 1]} << 8 : 0) |
                       (i + 2 < Bytes.size() ? uint32_t{Bytes[i + 2]} : 0);
    out += kDigits[(n >> 18) & 63];
    out += kDigits[(n >> 12) & 63];
    out += i + 1 < Bytes.size() ? kDigits[(n >> 6) & 63] : '=';
    out += i + 2 < Bytes.size() ? kDigits[n & 63] : '=';
  }
  return out;
}

// "choir-aah" -> "Choir aah".
std::string Label(std::string Name) {
  for (char& c : Name)
    if (c == '-' || c == '_') c = ' ';
  // Only an ASCII small letter is raised, so a name that starts with a digit or any other
  // character keeps its start: "pad_2" becomes "Pad 2".
  if (!Name.empty() && Name[0] >= 'a' && Name[0] <= 'z') Name[0] = static_cast<char>(Name[0] - 'a' + 'A');
  return Name;
}

// A setting's position (blocks of 1024 frames at 48 kHz), as the port's milliseconds.
std::string Milliseconds(const instrument::TInstrumentFile& File, settings::TSettingId Id) {
  const settings::TSettingRange& r = settings::Range(Id);
  char b[32];
  // The clamp keeps a preset within the setting's own range, whatever the file holds. With the
  // blocks named above, a position of 3 is written as 64.000; BlocksOf in the plugin turns it back
  // into 3.
  std::snprintf(b, sizeof b, "%.3f", std::clamp(File.Positions[Id], r.Min, r.Max) * hmvlv2::BlockMilliseconds);
  return b;
}

bool WriteText(const std::filesystem::path& Path, const std::string& Text) {
  std::ofstream out(Path, std::ios::binary);
  out << Text;
  // Closing flushes the buffer, so a write that fails only then still shows in the check below; a
  // file that could not be opened ends there too.
  out.close();
  if (!out) std::fprintf(stderr, "harmoven-lv2-bundle: cannot write %s\n", Path.c_str());
  return static_cast<bool>(out);
}

// Turtle prefixes hold for one document only, so both files start with these.
const char* const kPrefixes =
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix xsd: <http://www.w3.org/2001/XMLSchema#> .\n\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: harmoven-lv2-bundle OUT_DIR BINARY [INSTRUMENT.hmv...]\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const std::string plugin = std::string("<") + hmvlv2::PluginUri + ">";
  std::ostringstream manifest, presets;
  manifest << kPrefixes << plugin << "\n\ta lv2:Plugin , lv2:InstrumentPlugin ;\n\tlv2:binary <" << argv[2]
           << "> ;\n\trdfs:seeAlso <harmoven-synth.ttl> .\n";
  presets << kPrefixes;
  for (int i = 3; i < argc; ++i) {
    const std::filesystem::path file = argv[i];
    auto data = std::make_unique<instrument::TInstrumentFile>();
    // Both texts are still in memory here, so one unreadable instrument ends the run before a file
    // is written.
    if (const platform::TStatus read = instrument::ReadInstrumentFile(file.string(), *data); !read) {
      std::fprintf(stderr, "harmoven-lv2-bundle: %s: %s\n", argv[i], read.Reason().c_str());
      return 1;
    }
    // The stem makes both the preset's URI and its label, so two instruments with the same file
    // name in different directories would share one URI.
    const std::string name = file.stem().string();
    const std::string uri = std::string("<") + hmvlv2::PresetUriBase + name + ">";
    manifest << "\n" << uri << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << plugin
             << " ;\n\trdfs:seeAlso <presets.ttl> .\n";
    // The state's key is the InstrumentUri that the plugin's Restore asks for, and base64Binary is
    // how Turtle writes an atom:Chunk, the one type Restore accepts.
    presets << uri << "\n\ta pset:Preset ;\n\tlv2:appliesTo " << plugin << " ;\n\trdfs:label \"" << Label(name)
            << "\" ;\n\tlv2:port [\n\t\tlv2:symbol \"attack\" ;\n\t\tpset:value "
            << Milliseconds(*data, settings::AttackTime) << "\n\t] , [\n\t\tlv2:symbol \"release\" ;\n\t\tpset:value "
            << Milliseconds(*data, settings::ReleaseTime) << "\n\t] ;\n\tstate:state [\n\t\t<"
            << hmvlv2::InstrumentUri << "> \"" << Base64(instrument::InstrumentFileBytes(*data))
            << "\"^^xsd:base64Binary\n\t] .\n\n";
  }
  std::error_code error;
  // The error is not looked at: without the directory, WriteText cannot open its file, reports
  // that and makes the exit code 1.
  std::filesystem::create_directories(dir, error);
  return WriteText(dir / "manifest.ttl", manifest.str()) && WriteText(dir / "presets.ttl", presets.str()) ? 0 : 1;
}
