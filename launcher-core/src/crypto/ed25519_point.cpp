// Decoding an Ed25519 public key to a curve point (RFC 8032, 5.1.3), the
// one step OpenSSL does not offer: it takes any 32 bytes as a key. The
// field arithmetic runs on OpenSSL's big numbers; keys are public, so
// variable-time arithmetic is fine here.
#include <openssl/bn.h>

#include <algorithm>
#include <memory>

#include "crypto/ed25519.hpp"

namespace launcher_core::crypto {

namespace {

struct FreeNumber {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct FreeScratch {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
using Number = std::unique_ptr<BIGNUM, FreeNumber>;

// BN_new may return null, so every Number is tested before it is used.
Number number() { return Number(BN_new()); }

// The field F_p with p = 2^255 - 19, with what decompression needs of it.
struct Field {
  // Scratch space shared by every modular operation of one decode; init and decode both use it.
  std::unique_ptr<BN_CTX, FreeScratch> scratch{BN_CTX_new()};
  Number p = number();
  Number d = number();               // -121665 / 121666
  Number sqrt_minus_one = number();  // 2^((p-1)/4)
  Number exponent = number();        // (p-5)/8

  // One && chain that is false at the first failing call. p is built as 2^255 by setting bit 255
  // of zero, minus 19. Since p ≡ 5 mod 8, the shifts by 2 and by 3 divide p - 1 and p - 5 exactly.
  bool init() {
    Number t = number();
    Number inverse = number();
    Number base = number();
    // -121665 is formed as p - 121665 so that every operand of BN_mod_mul is already in [0, p).
    return scratch && p && d && sqrt_minus_one && exponent && t && inverse && base && BN_set_bit(p.get(), 255) &&
           BN_sub_word(p.get(), 19) &&
           // d = -121665 * 121666^-1 mod p
           BN_set_word(t.get(), 121666) && BN_mod_inverse(inverse.get(), t.get(), p.get(), scratch.get()) &&
           BN_set_word(t.get(), 121665) && BN_sub(t.get(), p.get(), t.get()) &&
           BN_mod_mul(d.get(), t.get(), inverse.get(), p.get(), scratch.get()) &&
           // sqrt(-1) = 2^((p-1)/4) mod p
           BN_copy(t.get(), p.get()) && BN_sub_word(t.get(), 1) && BN_rshift(t.get(), t.get(), 2) &&
           BN_set_word(base.get(), 2) &&
           BN_mod_exp(sqrt_minus_one.get(), base.get(), t.get(), p.get(), scratch.get()) &&
           // (p-5)/8
           BN_copy(exponent.get(), p.get()) && BN_sub_word(exponent.get(), 5) &&
           BN_rshift(exponent.get(), exponent.get(), 3);
  }
};

CryptoError refused(const char* why) { return CryptoError{why}; }

}  // namespace

std::expected<Ed25519PublicKey, CryptoError> decode_ed25519_public_key(
    std::span<const std::uint8_t, kEd25519KeyBytes> bytes) {
  // The constants are rebuilt on each call; nothing is kept between decodes.
  Field f;
  if (!f.init()) return std::unexpected(refused("the big-number arithmetic failed"));
  BN_CTX* s = f.scratch.get();

  Ed25519KeyBytes encoded{};
  std::copy(bytes.begin(), bytes.end(), encoded.begin());
  // Bit 255, the top bit of the last little-endian byte, is the sign of x. A last byte of 0x85
  // gives x_sign true and a y whose top byte is 0x05.
  const bool x_sign = (encoded[31] & 0x80) != 0;
  Ed25519KeyBytes y_bytes = encoded;
  y_bytes[31] &= 0x7F;

  Number y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  Number y2 = number(), u = number(), v = number(), v3 = number(), t = number(), x = number(), vx2 = number(),
         minus_u = number();
  if (!y || !y2 || !u || !v || !v3 || !t || !x || !vx2 || !minus_u) {
    return std::unexpected(refused("the big-number arithmetic failed"));
  }
  // Refuses a second spelling of a y: the bytes of p itself would otherwise read as y = 0.
  if (BN_cmp(y.get(), f.p.get()) >= 0) return std::unexpected(refused("the y coordinate is not below the field prime"));

  // u = y^2 - 1, v = d y^2 + 1, and the candidate x = u v^3 (u v^7)^((p-5)/8).
  const bool computed =
      BN_mod_sqr(y2.get(), y.get(), f.p.get(), s) && BN_copy(u.get(), y2.get()) &&
      BN_mod_sub(u.get(), u.get(), BN_value_one(), f.p.get(), s) &&
      BN_mod_mul(v.get(), f.d.get(), y2.get(), f.p.get(), s) &&
      BN_mod_add(v.get(), v.get(), BN_value_one(), f.p.get(), s) && BN_mod_sqr(v3.get(), v.get(), f.p.get(), s) &&
      BN_mod_mul(v3.get(), v3.get(), v.get(), f.p.get(), s) &&                                               // v^3
      BN_mod_sqr(t.get(), v3.get(), f.p.get(), s) && BN_mod_mul(t.get(), t.get(), v.get(), f.p.get(), s) &&  // v^7
      BN_mod_mul(t.get(), t.get(), u.get(), f.p.get(), s) &&                                                 // u v^7
      BN_mod_exp(t.get(), t.get(), f.exponent.get(), f.p.get(), s) &&  // (u v^7)^((p-5)/8)
      BN_mod_mul(x.get(), u.get(), v3.get(), f.p.get(), s) && BN_mod_mul(x.get(), x.get(), t.get(), f.p.get(), s) &&
      BN_mod_sqr(vx2.get(), x.get(), f.p.get(), s) && BN_mod_mul(vx2.get(), vx2.get(), v.get(), f.p.get(), s) &&
      BN_mod_sub(minus_u.get(), f.p.get(), u.get(), f.p.get(), s);
  if (!computed) return std::unexpected(refused("the big-number arithmetic failed"));

  // When v x^2 = u, x is already a square root of u/v as it stands.
  if (BN_cmp(vx2.get(), u.get()) != 0) {
    if (BN_cmp(vx2.get(), minus_u.get()) != 0) {
      return std::unexpected(refused("the y coordinate has no x on the curve"));
    }
    // When v x^2 = -u, (x sqrt(-1))^2 = -x^2, so multiplying by sqrt(-1) gives the root.
    if (!BN_mod_mul(x.get(), x.get(), f.sqrt_minus_one.get(), f.p.get(), s)) {
      return std::unexpected(refused("the big-number arithmetic failed"));
    }
  }
  // x = 0 has no negative, so a set sign bit would be a second encoding of the same point.
  if (BN_is_zero(x.get()) && x_sign) return std::unexpected(refused("x is zero but its sign bit is set"));
  // x is never negated to match the sign bit. Only the point's existence is checked, and the 32
  // bytes are kept as received.
  return Ed25519PublicKey(encoded);
}

}  // namespace launcher_core::crypto
