#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

// The library's one SHA-256 (documents, installed files, patches, records),
// through OpenSSL's EVP interface, which uses the processor's SHA
// instructions. Hashing cannot fail for lack of input; should the library
// itself fail (no memory, no SHA-256 provider) the process stops, as it
// does when the system's random source fails: no digest can be trusted
// after that.
namespace launcher_core::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

[[nodiscard]] Sha256Digest sha256(std::string_view bytes);

// The digest as 64 lowercase hexadecimal characters.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// A hash over bytes that arrive in pieces, so a download is hashed as it
// streams in rather than in a second pass. One instance per stream; not
// shared between threads. A moved-from hash may only be assigned to or
// destroyed.
class Sha256 {
 public:
  Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;
  ~Sha256();

  void update(std::string_view bytes);
  // The digest of everything given so far; the hash starts over afterwards.
  [[nodiscard]] Sha256Digest finish();

 private:
  struct FreeContext {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  std::unique_ptr<evp_md_ctx_st, FreeContext> ctx_;
};

}  // namespace launcher_core::crypto
