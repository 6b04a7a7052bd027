/*
 * Cuts a byte stream into top-level JSON values and passes each one to the decoding state; in the
 * other direction it writes marshalled values, one per line. Decode asks ReadValue for the length
 * of the next value, and ReadValue calls Refill whenever the buffered bytes run out. scanp_ marks
 * how much of buf_ is consumed, and scanned_ counts the bytes already dropped from its front.
 */
#include "json/stream.h"

#include <cstring>

namespace json {

const base::Error& EndOfStream() {
  static const base::Error kEOF("EOF");
  return kEOF;
}

const base::Error& UnexpectedEndOfStream() {
  static const base::Error kUnexpected("unexpected EOF");
  return kUnexpected;
}

size_t StringReader::Read(char* buf, size_t n, base::Error* err) {
  if (data_.empty()) {
    *err = EndOfStream();
    return 0;
  }
  if (chunk_ != 0 && n > chunk_) n = chunk_;
  n = std::min(n, data_.size());
  std::memcpy(buf, data_.data(), n);
  data_.remove_prefix(n);
  return n;
}

std::string ShortName(const rt::Type* t) { return t->ShortName(); }

// ---- Decoder ----

void Decoder::SetDiscriminator(std::string type_field, std::string value_field, DiscriminatorToTypeFunc fn) {
  opts_.discriminator_type_field = std::move(type_field);
  opts_.discriminator_value_field = std::move(value_field);
  opts_.discriminator_to_type = std::move(fn);
}

base::Error Decoder::Refill() {
  if (scanp_ > 0) {
    // Erasing the prefix shifts the buffer, so scanned_ takes over the count and the stream
    // position stays the same.
    scanned_ += static_cast<int64_t>(scanp_);
    buf_.erase(0, scanp_);
    scanp_ = 0;
  }
  constexpr size_t kMinRead = 512;
  size_t len = buf_.size();
  // Keeps at least 512 bytes free for the read: with capacity 600 and 200 bytes held, 400 are
  // free, so 1712 are reserved.
  if (buf_.capacity() - len < kMinRead) buf_.reserve(2 * buf_.capacity() + kMinRead);
  size_t room = buf_.capacity() - len;
  buf_.resize(len + room);
  base::Error err;
  size_t n = r_->Read(buf_.data() + len, room, &err);
  buf_.resize(len + n);
  return err;
}

base::Result<size_t> Decoder::ReadValue() {
  scan_.Reset();
  size_t scanp = scanp_;
  base::Error err;
  for (;;) {
    for (; scanp < buf_.size(); scanp++) {
      // Counted before the step so that an error offset includes the failing byte; the count runs
      // on from value to value.
      scan_.bytes++;
      switch (scan_.Next(buf_[scanp])) {
        case Step::kEnd:
          // The byte after the value is not part of it.
          scan_.bytes--;
          return scanp - scanp_;
        case Step::kEndObject:
        case Step::kEndArray:
          // A closing bracket that ends the top-level value ends it now,
          // without waiting for another byte.
          if (scan_.depth() == 0) return scanp + 1 - scanp_;
          break;
        case Step::kError: err_ = scan_.err(); return err_;
        default: break;
      }
    }
    // Looked at after the scan above, so bytes that arrived together with an error are used first.
    if (err) {
      if (err.Is(EndOfStream())) {
        // A number has no closing byte: for a final 7, this extra space tells the scanner that it
        // is complete.
        if (scan_.Next(' ') == Step::kEnd) return scanp - scanp_;
        // Only white space left means a clean end; any other byte means the input stopped inside a
        // value.
        for (size_t i = scanp_; i < buf_.size(); i++) {
          char c = buf_[i];
          if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            err = UnexpectedEndOfStream();
            break;
          }
        }
      }
      err_ = err;
      return err_;
    }
    // Refill moves the unread bytes to the front, so the distance from scanp_ is kept rather than
    // the index.
    size_t n = scanp - scanp_;
    err = Refill();
    scanp = scanp_ + n;
  }
}

base::Error Decoder::Decode(const rt::Type* type, void* v) {
  if (err_) return err_;
  auto n = ReadValue();
  if (!n.ok()) return n.error();
  std::string_view value(buf_.data() + scanp_, *n);
  // Consumed before decoding, so a value that fails to decode is not read again. The view holds
  // until the next Refill.
  scanp_ += *n;
  if (type == nullptr) return internal::InvalidUnmarshal(nullptr, false);
  if (v == nullptr) return internal::InvalidUnmarshal(type, true);
  d_.Init(value);
  return d_.Unmarshal(type, v);
}

base::Error Decoder::DecodeInvalid(const rt::Type* type, bool pointer) {
  if (err_) return err_;
  auto n = ReadValue();
  if (!n.ok()) return n.error();
  scanp_ += *n;
  return internal::InvalidUnmarshal(type, pointer);
}

// ---- Encoder ----

void Encoder::SetDiscriminator(std::string type_field, std::string value_field, uint8_t mode) {
  opts_.discriminator_type_field = std::move(type_field);
  opts_.discriminator_value_field = std::move(value_field);
  opts_.discriminator_mode = mode;
  opts_.type_to_discriminator = &ShortName;
}

void Encoder::SetTypeToDiscriminatorFunc(TypeToDiscriminatorFunc fn) {
  opts_.type_to_discriminator = fn ? std::move(fn) : TypeToDiscriminatorFunc(&ShortName);
}

base::Error Encoder::Encode(const rt::Type* type, const void* v, bool addressable) {
  if (err_) return err_;
  std::string out;
  // A marshalling error returns before the write and leaves err_ unset, so later values can still
  // be encoded.
  if (base::Error err = AppendMarshal(out, type, v, addressable, opts_)) return err;
  out += '\n';
  if (base::Error err = w_->Write(out)) {
    err_ = err;
    return err;
  }
  return {};
}

}  // namespace json
