#pragma once
#include <string>
#include <string_view>

// Percent-encoding of URLs: the byte sequences "%XY" with two hexadecimal
// digits of either case.
namespace launcher_core::url {

// One pass of percent-decoding: every "%" followed by two hexadecimal
// digits becomes the byte they spell; every other byte, a lone "%"
// included, is copied. The result is bytes and need not be UTF-8.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Which bytes a part of a URL writes as "%XY": every set holds the C0
// controls, DEL and every byte of a non-ASCII character, and adds the
// characters that would end or change that part.
enum class EncodeSet {
  c0_control,     // opaque paths and opaque hosts
  fragment,       // + space " < > `
  query,          // + space " # < >
  special_query,  // query + '  (the query of a special scheme)
  path,           // query + ? ` { }
  userinfo,       // path + / : ; = @ [ \ ] |
};

[[nodiscard]] bool in_encode_set(EncodeSet set, unsigned char byte);

// Appends `text` with the bytes of `set` written as "%XY" (uppercase).
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

}  // namespace launcher_core::url
