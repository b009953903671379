/*
 * Runs the dev-only test key generator. It derives key material from a given seed or from the
 * system random source and builds a JSON bundle that includes the secret seed. The bundle is
 * optionally written to a file readable only by its owner, and is always returned as the tool
 * result.
 */
#include <openssl/crypto.h>

#include "json/writer.hpp"
#include "operator/operator_files.hpp"
#include "operator/operator_tools.hpp"
#include "operator/release_tools.hpp"
#include "platform/random_source.hpp"
#include "trust/dev_keys.hpp"

namespace tamctl::operator_tools {

namespace j = launcher_core::json;
namespace t = launcher_core::trust;
using launcher_core::protocol::CoreError;

namespace {

constexpr std::string_view kWarning =
    "TEST KEY MATERIAL \xE2\x80\x94 never use for production signing; the production key comes from the human "
    "ceremony in docs/key-ceremony.md";
// The bundle holds a secret seed: the file is the user's alone.
constexpr platform::FileMode kBundleMode = 0600;

// The pretty text of the bundle, overwritten with zeros when it goes.
class SecretText {
 public:
  // Takes the text by move, so the buffer the destructor cleanses is the one to_text produced.
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  // Copying is deleted so no second buffer of the secret text can outlive the cleanse.
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  // OPENSSL_cleanse overwrites the bytes before the std::string releases its buffer.
  ~SecretText() { OPENSSL_cleanse(text_.data(), text_.size()); }
  [[nodiscard]] std::string_view view() const { return text_; }

 private:
  std::string text_;
};

}  // namespace

ToolResult run_dev_keygen(process::DevMode dev_mode, const cli::DevKeygen& command) {
  if (dev_mode != process::DevMode::on) {
    return std::unexpected<CoreError>(CoreError::DevCommandRefused{std::string(cli::DevKeygen::name),
                                                                   std::string(production_refusal_reason(command))});
  }
  // A given --seed makes the key material reproducible; without one it comes from the system
  // random source.
  auto material = command.seed ? t::dev_keygen_from_seed(command.key_id, *command.seed)
                               : t::dev_keygen_random(platform::system_random(), command.key_id);
  // A bad seed or key id is reported as an argument error carrying the trust library's display
  // text.
  if (!material) {
    return std::unexpected<CoreError>(
        CoreError::InvalidArgument{std::string(cli::DevKeygen::name), t::trust_error_display(material.error())});
  }
  // The returned value contains seed_hex whether or not --out is given, so the caller's output
  // also carries the secret.
  j::Object bundle;
  bundle.append("test_only", true);
  bundle.append("key_id", material->key_id);
  bundle.append("public_key_hex", material->public_key_hex);
  bundle.append("seed_hex", material->seed_hex);
  bundle.append("warning", kWarning);
  j::Value value(std::move(bundle));
  if (command.out) {
    // The text lives only in this block, so it is cleansed as soon as the write returns, on
    // success or failure.
    const SecretText text(j::to_text(value, j::Style::pretty));
    if (auto ok = write_operator_file(*command.out, text.view(), kBundleMode); !ok) {
      return std::unexpected<CoreError>(CoreError::Io{ok.error().reason()});
    }
  }
  return value;
}

}  // namespace tamctl::operator_tools
