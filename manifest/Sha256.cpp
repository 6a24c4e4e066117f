// SHA256_Init and its kin are deprecated since OpenSSL 3.0 in favour of EVP, but they stay
// in libcrypto and are the same code EVP's default provider runs (SHA-NI where the CPU has
// it). Through EVP a process's first digest starts the library and its provider: 0.8 ms and
// 1.2 MB of a 4 MB font's revision (19 ms, 12 MB). A sum of plain SHA-256 depends on no
// configuration a provider could bring.
#define OPENSSL_API_COMPAT 10101
#include "manifest/Sha256.h"

#include <openssl/sha.h>

#include <algorithm>
#include <new>

namespace manifest {

namespace {

static_assert(sizeof(SHA256_CTX) <= kSha256StateSize && alignof(SHA256_CTX) <= 8, "Sha256 has too little room");

SHA256_CTX* state(std::byte* storage) { return std::launder(reinterpret_cast<SHA256_CTX*>(storage)); }

}  // namespace

Sha256::Sha256() {
  ::new (static_cast<void*>(m_state)) SHA256_CTX;
  m_ok = SHA256_Init(state(m_state)) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  if (m_ok && !bytes.empty()) m_ok = SHA256_Update(state(m_state), bytes.data(), bytes.size()) == 1;
}

void Sha256::updateZeros(uint64_t count) {
  static constexpr uint8_t kZeros[256] = {};
  while (m_ok && count > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, sizeof kZeros));
    update(std::span<const uint8_t>(kZeros, n));
    count -= n;
  }
}

std::optional<Digest> Sha256::finish() {
  Digest out{};
  if (!m_ok || SHA256_Final(out.data(), state(m_state)) != 1) {
    m_ok = false;
    return std::nullopt;
  }
  m_ok = false;  // a context is finished once
  return out;
}

std::string toHex(const Digest& digest) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * kDigestSize);
  for (uint8_t b : digest) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

}  // namespace manifest
