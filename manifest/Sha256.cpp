#include "manifest/Sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>

namespace manifest {

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { EVP_MD_CTX_free(ctx); }

namespace {

// The sums are plain SHA-256 of the default provider, which the system's OpenSSL configuration
// (providers, engines, policies for keys and protocols) has no bearing on: it is not read,
// which spares each run 0.6 ms and 0.6 MB. Once per process, before the first digest; where
// something else has started the library already this changes nothing.
bool libraryStarted() {
  static const bool started = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return started;
}

}  // namespace

Sha256::Sha256() : m_ctx(libraryStarted() ? EVP_MD_CTX_new() : nullptr) {
  m_ok = m_ctx != nullptr && EVP_DigestInit_ex(m_ctx.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const uint8_t> bytes) {
  if (m_ok && !bytes.empty()) m_ok = EVP_DigestUpdate(m_ctx.get(), bytes.data(), bytes.size()) == 1;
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
  unsigned int length = 0;
  if (!m_ok || EVP_DigestFinal_ex(m_ctx.get(), out.data(), &length) != 1 || length != kDigestSize) {
    m_ok = false;
    return std::nullopt;
  }
  m_ok = false;  // a context is finished once
  return out;
}

void prepareSha256() { Sha256().finish(); }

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
