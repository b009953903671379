#include "catalog/staff_material.hpp"

#include <cstdio>
#include <cstdlib>

#include "catalog/deployment.hpp"
#include "url/percent_encoding.hpp"

namespace launcher_core::catalog {

namespace {

constexpr int kMaxDecodingPasses = 4;

std::string assemble_canary() {
  namespace d = deployment;
  // Read through volatile so that the optimiser cannot fold the assembled
  // marker into the program's constant data.
  const volatile std::uint8_t* scrambled = d::kScrambledCanary.data();
  std::string canary(d::kCanaryLength, '\0');
  for (std::size_t i = 0; i < d::kCanaryLength; ++i) {
    const auto key = static_cast<std::uint8_t>(d::kCanaryKeyStart + i * d::kCanaryKeyStep);
    canary[i] = static_cast<char>(scrambled[i] ^ key);
  }
  for (char c : canary) {
    if (c < 0x20 || c > 0x7E) {
      // A defect of this build, not of any input: nothing may be admitted
      // against a canary that staff material cannot carry.
      std::fputs("the canary is ASCII\n", stderr);
      std::abort();
    }
  }
  return canary;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_staff_text(std::string_view text) {
  if (contains_staff_canary(text) || contains_staff_token(text)) return true;
  return contains_staff_token(percent_decode_repeated(text));
}

// Recursion is bounded by the parser's nesting limit of 127 levels.
bool holds_staff_material(const json::Value& value) {
  if (const std::string* s = value.if_string()) return is_staff_text(*s);
  if (const json::Array* a = value.if_array()) {
    for (const auto& element : *a) {
      if (holds_staff_material(element)) return true;
    }
    return false;
  }
  if (const json::Object* o = value.if_object()) {
    for (const auto& member : *o) {
      if (is_staff_text(member.key) || holds_staff_material(member.value)) return true;
    }
  }
  return false;
}

}  // namespace

std::string_view staff_canary() {
  static const std::string canary = assemble_canary();
  return canary;
}

std::string percent_decode_repeated(std::string_view text) {
  std::string current(text);
  for (int pass = 0; pass < kMaxDecodingPasses; ++pass) {
    std::string decoded = url::percent_decode(current);
    // Every decoded "%XY" is one byte where there were three.
    if (decoded.size() == current.size()) break;
    current = std::move(decoded);
  }
  return current;
}

bool contains_staff_canary(std::string_view text) {
  const std::string_view canary = staff_canary();
  if (text.find(canary) != std::string_view::npos) return true;
  return percent_decode_repeated(text).find(canary) != std::string::npos;
}

bool contains_staff_token(std::string_view text) {
  constexpr std::string_view kPrefix = "staff-";
  constexpr std::size_t kMinDigits = 8;
  for (std::size_t at = text.find(kPrefix); at != std::string_view::npos; at = text.find(kPrefix, at + 1)) {
    std::size_t digits = 0;
    for (std::size_t i = at + kPrefix.size(); i < text.size() && is_hex_digit(text[i]); ++i) ++digits;
    if (digits >= kMinDigits) return true;
  }
  return false;
}

CatalogStatus scan_staff_material(const json::Value& value) {
  if (holds_staff_material(value)) return refuse(CatalogError::StaffMaterialForbidden{});
  return {};
}

}  // namespace launcher_core::catalog
