// The URL parser fed arbitrary bytes, and the URL rules of the signed
// documents on the same text. A URL that parses is written back (href) as
// text that parses to the same URL and is written the same again; every
// part it gives is consistent with the href.
// Readers: "url" (an absolute URL), "https_rules" (passes the URL rules of
// a document field), "public" (inside the public destinations too).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/url_rules.hpp"
#include "seed_report.hpp"
#include "url/url.hpp"

namespace c = launcher_core::catalog;
using launcher_core::url::Host;
using launcher_core::url::Url;

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = Url::parse(text);
  if (url) {
    fuzz_seed::accepted("url");
    const std::string href = url->href();
    auto again = Url::parse(href);
    require(again.has_value() && *again == *url && again->href() == href);
    require(href.starts_with(std::string(url->scheme()) + ":"));
    // Everything else is percent-encoded; an opaque path keeps its spaces.
    for (char ch : href) require(static_cast<unsigned char>(ch) >= 0x20 && static_cast<unsigned char>(ch) < 0x7F);
    if (url->special() && url->scheme() != "file") {
      require(url->host().has_value() && !url->hostname().empty());
    }
    if (url->host() && url->host()->kind == Host::Kind::domain) {
      for (char ch : url->hostname()) require(!(ch >= 'A' && ch <= 'Z') && ch != '%' && ch != ':' && ch != '/');
    }
    if (auto port = url->port()) require(launcher_core::url::default_port(url->scheme()) != *port);
  }
  if (c::check_url_rules(text, "f")) {
    require(url.has_value());
    fuzz_seed::accepted("https_rules");
    if (c::require_public_url(text, "f")) fuzz_seed::accepted("public");
  }
  return 0;
}
