/*
 * Converts between bytes and Base64 text, three bytes to four symbols at a time, using the
 * alphabet and reverse table of the encoding object. Encoding sizes its output up front and cannot
 * report an error; decoding works quantum by quantum and stops at the first fault with its offset.
 * Neither changes the object.
 */
#include "base/base64.h"

#include <memory>

namespace base {

namespace {

Error Corrupt(size_t offset) {
  return Error("illegal base64 data at input byte " + std::to_string(offset))
      .WithPayload(std::make_shared<Base64CorruptInput>(static_cast<int64_t>(offset)));
}

bool IsNewline(char c) { return c == '\n' || c == '\r'; }

}  // namespace

// For 4 bytes the padded form gives 6 / 3 * 4 = 8 symbols, the raw form 37 / 6 = 6.
size_t Base64Encoding::EncodedLen(size_t n) const { return pad_ ? (n + 2) / 3 * 4 : (n * 8 + 5) / 6; }

std::string Base64Encoding::Encode(std::string_view data) const {
  std::string out;
  out.resize(EncodedLen(data.size()));
  const auto* src = reinterpret_cast<const unsigned char*>(data.data());
  size_t n = data.size();
  size_t di = 0, si = 0;
  for (; si + 3 <= n; si += 3) {
    uint32_t v = uint32_t{src[si]} << 16 | uint32_t{src[si + 1]} << 8 | src[si + 2];
    out[di++] = alphabet_[v >> 18 & 0x3F];
    out[di++] = alphabet_[v >> 12 & 0x3F];
    out[di++] = alphabet_[v >> 6 & 0x3F];
    out[di++] = alphabet_[v & 0x3F];
  }
  size_t rem = n - si;
  if (rem == 0) return out;
  // The missing bytes count as zero bits. One byte, "f" (0x66), gives the indices 25 and 32: "Zg",
  // then padding if the encoding has it.
  uint32_t v = uint32_t{src[si]} << 16;
  if (rem == 2) v |= uint32_t{src[si + 1]} << 8;
  out[di++] = alphabet_[v >> 18 & 0x3F];
  out[di++] = alphabet_[v >> 12 & 0x3F];
  if (rem == 2) {
    out[di++] = alphabet_[v >> 6 & 0x3F];
    if (pad_) out[di++] = '=';
  } else if (pad_) {
    out[di++] = '=';
    out[di++] = '=';
  }
  return out;
}

Result<std::string> Base64Encoding::Decode(std::string_view src) const {
  std::string out;
  out.reserve(src.size() / 4 * 3 + 3);
  size_t si = 0;
  const size_t len = src.size();
  while (si < len) {
    // One quantum: up to four symbols, newlines skipped.
    uint8_t dbuf[4] = {0, 0, 0, 0};
    int dlen = 4;
    bool trailing = false;
    size_t trailing_at = 0;
    for (int j = 0; j < 4; ++j) {
      if (si == len) {
        if (j == 0) return out;
        // One symbol carries 6 bits, less than a byte, so it is an error even without padding. The
        // offset points back to the quantum's start: 4 for "Zm9vY".
        if (j == 1 || pad_) return Corrupt(si - static_cast<size_t>(j));
        dlen = j;
        break;
      }
      char in = src[si++];
      uint8_t o = decode_[static_cast<unsigned char>(in)];
      if (o != 0xFF) {
        dbuf[j] = o;
        continue;
      }
      if (IsNewline(in)) {
        // Cancels the loop's increment, so a newline takes up no slot.
        --j;
        continue;
      }
      if (!pad_ || in != '=') return Corrupt(si - 1);
      // Padding: only after two or three symbols.
      if (j < 2) return Corrupt(si - 1);
      if (j == 2) {
        while (si < len && IsNewline(src[si])) ++si;
        if (si == len) return Corrupt(len);
        if (src[si] != '=') return Corrupt(si - 1);
        ++si;
      }
      while (si < len && IsNewline(src[si])) ++si;
      if (si < len) {
        trailing = true;
        trailing_at = si;
      }
      dlen = j;
      break;
    }
    uint32_t val = uint32_t{dbuf[0]} << 18 | uint32_t{dbuf[1]} << 12 | uint32_t{dbuf[2]} << 6 | dbuf[3];
    // Two symbols carry 12 bits for one byte, three carry 18 for two. "Zh==" gives 0x661000, whose
    // low 16 bits are not zero.
    if (strict_ && ((dlen == 2 && (val & 0xFFFF) != 0) || (dlen == 3 && (val & 0xFF) != 0))) {
      return Corrupt(si - 1);
    }
    if (dlen >= 2) out.push_back(static_cast<char>(val >> 16));
    if (dlen >= 3) out.push_back(static_cast<char>(val >> 8));
    if (dlen >= 4) out.push_back(static_cast<char>(val));
    // Padding ends the data, so anything but newlines after it is refused.
    if (trailing) return Corrupt(trailing_at);
  }
  return out;
}

}  // namespace base
