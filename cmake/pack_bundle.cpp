// Packs the connector bundle when the program is built:
//   pack_bundle OUT.mcpb MANIFEST.json INDEX.js ICON.png
// The entries are "manifest.json", "server/index.js" and "icon.png", in that
// order, through the program's own zip writer, each dated 2026-01-01 00:00:00
// with the permission bits 0600, so that every build makes the same bytes.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "util/zip_writer.h"

namespace {

bool read(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A checkout that turned line ends into CR LF must not change the bundle.
std::string lf_only(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  using tamsolix::util::ZipMember;
  if (argc != 5) {
    std::cerr << "usage: pack_bundle OUT.mcpb MANIFEST.json INDEX.js ICON.png\n";
    return 2;
  }
  std::string manifest, script, icon;
  for (auto [path, into] : {std::pair{argv[2], &manifest}, {argv[3], &script}, {argv[4], &icon}}) {
    if (!read(path, *into)) {
      std::cerr << "pack_bundle: cannot read " << path << "\n";
      return 1;
    }
  }
  manifest = lf_only(std::move(manifest));
  script = lf_only(std::move(script));
  const auto date = tamsolix::util::dos_date_time(2026, 1, 1, 0, 0, 0);
  const ZipMember members[] = {{"manifest.json", manifest, date, 0600},
                               {"server/index.js", script, date, 0600},
                               {"icon.png", icon, date, 0600}};
  auto written = tamsolix::util::write_zip_file(argv[1], members);
  if (!written) {
    std::cerr << "pack_bundle: " << written.error() << "\n";
    return 1;
  }
  return 0;
}
