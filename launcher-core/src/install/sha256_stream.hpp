#pragma once
#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace launcher_core::install {

// SHA-256 over bytes fed as they stream in (OpenSSL EVP, which uses the
// CPU's SHA instructions where there are any), so a file or a download is
// hashed while it is read rather than in a second pass. One stream per
// thread; not copyable.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::string_view bytes);
  // The digest of everything fed, as 64 lowercase hexadecimal characters.
  // The stream starts over afterwards.
  [[nodiscard]] std::string finish_hex();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, Free> context_;
};

}  // namespace launcher_core::install
