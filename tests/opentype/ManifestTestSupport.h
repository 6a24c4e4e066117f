#pragma once
// Manifests of fixture fonts for the engine's tests: the sums make writes, taken here from
// the fonts themselves.

#include <cstring>
#include <string>
#include <vector>

#include "manifest/Manifest.h"
#include "tests/fixtures/FontDiff.h"

namespace engine_test {

inline std::vector<manifest::TableSum> sumsOf(const std::vector<uint8_t>& font) {
  std::vector<manifest::TableSum> out;
  for (const fixtures::SfntTable& t : fixtures::readDirectory(font)) {
    manifest::Tag tag{};
    std::memcpy(tag.data(), t.tag.data(), 4);
    out.push_back(manifest::tableSum(tag, fixtures::tableBytes(font, t.tag)).value());
  }
  return out;
}

// The manifest of a diff from `from` to `to`.
inline manifest::Manifest manifestBetween(const std::vector<uint8_t>& from, const std::vector<uint8_t>& to) {
  return {sumsOf(from), sumsOf(to), manifest::nameContentSum(fixtures::tableBytes(from, "name")),
          manifest::nameContentSum(fixtures::tableBytes(to, "name"))};
}

inline std::vector<uint8_t> textOf(const manifest::Manifest& m) {
  const std::string text = manifest::writeManifest(m);
  return {text.begin(), text.end()};
}

}  // namespace engine_test
