#pragma once
// SHA-256 from OpenSSL's libcrypto, fed in pieces. A failure inside the library (it allocates
// its context) is answered as no digest, never thrown.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace manifest {

inline constexpr size_t kDigestSize = 32;
using Digest = std::array<uint8_t, kDigestSize>;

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
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> m_ctx;
  bool m_ok = false;
};

// Makes the library ready to hash: a process's first digest starts OpenSSL and fetches the
// algorithm from its default provider (1 to 3 ms here), which a caller may pay beside other
// work instead of in its first check. Safe beside digests on other threads.
void prepareSha256();

// Lower-case hexadecimal, 64 characters.
std::string toHex(const Digest& digest);

}  // namespace manifest
