// Base64 in its four usual forms: standard and URL-safe alphabets, each
// padded with '=' or raw (unpadded).
//
//   std::string s = base::StdEncoding.Encode("hi");             // "aGk="
//   base::Result<std::string> b = base::RawURLEncoding.Decode("aGk");
//
// Decoding skips '\r' and '\n' anywhere in the input; a `Strict()` encoding
// also refuses a last symbol whose unused bits are not zero. A bad input fails with
// "illegal base64 data at input byte N", N being the offset of the first
// offending byte; the error carries a Base64CorruptInput payload.
//
// The encodings are constant tables; all functions are thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

struct Base64CorruptInput : ErrorPayload {
  explicit Base64CorruptInput(int64_t o) : offset(o) {}
  int64_t offset;
};

class Base64Encoding {
 public:
  constexpr Base64Encoding(const char (&alphabet)[65], bool pad) : alphabet_(alphabet), pad_(pad), decode_{} {
    for (auto& d : decode_) d = 0xFF;
    for (int i = 0; i < 64; ++i) decode_[static_cast<unsigned char>(alphabet[i])] = static_cast<uint8_t>(i);
  }

  // The same encoding, refusing non-zero unused bits in the last symbol.
  constexpr Base64Encoding Strict() const {
    Base64Encoding e = *this;
    e.strict_ = true;
    return e;
  }

  std::string Encode(std::string_view data) const;
  Result<std::string> Decode(std::string_view text) const;
  // Length of the encoding of n bytes.
  size_t EncodedLen(size_t n) const;

 private:
  const char* alphabet_;
  bool pad_;
  bool strict_ = false;
  uint8_t decode_[256];
};

inline constexpr char kBase64Std[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kBase64URL[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline constexpr Base64Encoding StdEncoding{kBase64Std, true};
inline constexpr Base64Encoding URLEncoding{kBase64URL, true};
inline constexpr Base64Encoding RawStdEncoding{kBase64Std, false};
inline constexpr Base64Encoding RawURLEncoding{kBase64URL, false};

}  // namespace base
