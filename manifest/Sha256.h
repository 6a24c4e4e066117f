#pragma once
// SHA-256 from OpenSSL's libcrypto, fed in pieces. The state lives in the object: nothing is
// allocated, and a failure inside the library is answered as no digest, never thrown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace manifest {

inline constexpr size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;
// Room for OpenSSL's SHA256_CTX (112 bytes on every ABI it builds for; the source checks it).
inline constexpr size_t kSha256StateSize = 112;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::span<const uint8_t> bytes);
  // `count` zero bytes, as if they stood in the input.
  void updateZeros(uint64_t count);
  // The digest of everything fed; empty when the library failed at any step.
  std::optional<Digest> finish();

 private:
  alignas(8) std::byte m_state[kSha256StateSize];
  bool m_ok = false;
};

// Lower-case hexadecimal, 64 characters.
std::string toHex(const Digest& digest);

}  // namespace manifest
