// libFuzzer target: the manifest parser on any text. It never reads past the text, and what it
// accepts is in canonical form: written again, the manifest gives back the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "manifest/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  const std::optional<manifest::Manifest> m = manifest::parseManifest(std::span<const uint8_t>(data, size), &reason);
  if (!m) {
    if (reason.empty()) __builtin_trap();  // every refusal says why
    return 0;
  }
  const std::string text = manifest::writeManifest(*m);
  if (text.size() != size || std::memcmp(text.data(), data, size) != 0) __builtin_trap();
  return 0;
}
