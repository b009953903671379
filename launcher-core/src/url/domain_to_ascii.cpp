// International domain names as the URL Standard's domain-to-ASCII asks:
// UTS #46 ToASCII, nontransitional, with CheckBidi and CheckJoiners on and
// CheckHyphens, VerifyDnsLength and the STD3 rules off, through ICU (the
// UTS #46 code browsers use for this step). ICU always reports the hyphen
// and length problems; the Standard turns those checks off, so they are
// dropped here. A name that is plain ASCII with no "xn--" label is only
// lowercased, which is all those rules would do to it.
//
// ICU is loaded on the first international name, not linked: few runs of
// the program ever meet one, and every run would otherwise pay for mapping
// and relocating ICU (and the C++ runtime it brings) at start.
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include <cstdint>
#include <string>

#include "platform/shared_library.hpp"
#include "url/internal/host_parser.hpp"

namespace launcher_core::url::internal {

namespace {

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool starts_with_ace_prefix(std::string_view label) {
  if (label.size() < 4) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return lower(label[0]) == 'x' && lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
}

bool has_ace_label(std::string_view domain) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    if (starts_with_ace_prefix(domain.substr(start, dot == std::string_view::npos ? dot : dot - start))) return true;
    if (dot == std::string_view::npos) return false;
    start = dot + 1;
  }
}

// Code points that no domain may hold: the forbidden host code points,
// every C0 control, "%" and DEL.
bool forbidden_domain_byte(unsigned char c) { return c < 0x20 || c == '%' || c == 0x7F || forbidden_host_byte(c); }

// The errors of the checks the Standard turns off: CheckHyphens (leading,
// trailing, "--" in third and fourth place) and VerifyDnsLength (empty
// labels, label and name lengths).
constexpr std::uint32_t kErrorsOfChecksTurnedOff = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                                   UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                                   UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// ICU's exported names carry its major version (the header maps each
// function's name to that form), and so does its soname.
#define LC_ICU_NAME_TEXT(name) #name
#define LC_ICU_SYMBOL(name) LC_ICU_NAME_TEXT(name)
constexpr const char* kIcuSoname = "libicuuc.so." U_ICU_VERSION_SHORT;

// The two functions used, from the loaded library.
struct Uts46Functions {
  decltype(&uidna_openUTS46) open = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

// The functions and the one processor for the process: ICU's UTS #46
// object is immutable and may be used from any thread. The processor is
// null when ICU cannot be loaded or cannot make one (out of memory, missing
// data); every international name is refused then.
struct Uts46 {
  Uts46Functions functions;
  const UIDNA* processor = nullptr;
};

Uts46 load_uts46() {
  auto library = platform::SharedLibrary::load(kIcuSoname);
  if (!library) return {};
  Uts46Functions functions;
  functions.open = reinterpret_cast<decltype(functions.open)>(library->symbol(LC_ICU_SYMBOL(uidna_openUTS46)));
  functions.name_to_ascii =
      reinterpret_cast<decltype(functions.name_to_ascii)>(library->symbol(LC_ICU_SYMBOL(uidna_nameToASCII_UTF8)));
  if (functions.open == nullptr || functions.name_to_ascii == nullptr) return {};
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* made = functions.open(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (U_FAILURE(status)) return {};
  return {functions, made};
}

const Uts46& uts46() {
  static const Uts46 loaded = load_uts46();
  return loaded;
}

std::expected<std::string, UrlError> uts46_to_ascii(std::string_view domain) {
  const Uts46& icu = uts46();
  const UIDNA* processor = icu.processor;
  if (processor == nullptr || domain.size() > INT32_MAX / 8) {
    return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
  }
  // Room for the usual case; one retry with the size ICU asks for covers
  // the rest.
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const int32_t length = icu.functions.name_to_ascii(processor, domain.data(), static_cast<int32_t>(domain.size()),
                                                       out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0 && length > 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kErrorsOfChecksTurnedOff) != 0) break;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
}

}  // namespace

std::expected<std::string, UrlError> domain_to_ascii(std::string_view domain) {
  // The international rules keep every ASCII character but uppercase
  // letters as it is, so a forbidden one in the input is forbidden in the
  // result: refused before ICU sees it.
  for (char c : domain) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlError::Kind::forbidden_host});
  }
  std::string out;
  if (is_ascii(domain) && !has_ace_label(domain)) {
    out.reserve(domain.size());
    for (char c : domain) out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  } else {
    // The whole name at once: the right-to-left rules look across labels.
    auto converted = uts46_to_ascii(domain);
    if (!converted) return converted;
    out = std::move(*converted);
  }
  if (out.empty()) return std::unexpected(UrlError{UrlError::Kind::invalid_domain});
  for (char c : out) {
    if (forbidden_domain_byte(static_cast<unsigned char>(c)))
      return std::unexpected(UrlError{UrlError::Kind::forbidden_host});
  }
  return out;
}

}  // namespace launcher_core::url::internal
