// Stream decoding and encoding: one whole top-level value per call.
//
//   json::StringReader in(R"({"key":1} {"key":2})");
//   json::Decoder dec(&in);
//   Device d;
//   while (true) {
//     base::Error err = dec.Decode(&d);
//     if (err.Is(json::EndOfStream())) break;   // clean end
//     if (err) return err;                     // syntax errors and read errors stick
//   }
//
//   std::string body;
//   json::StringWriter out(&body);
//   json::Encoder enc(&out);
//   enc.Encode(d);                              // writes {"key":2} and a line feed
//
// A Decoder reads its input in chunks into one growing buffer and finds the
// end of each top-level value with the scanner before decoding it, so a
// syntax error carries its offset in the whole stream. Syntax and read errors
// (the end of the stream included) are sticky; decoding errors are not: the
// value has been consumed and the next Decode reads the next one.
//
// Thread-safety: a Decoder or Encoder is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/decode.h"
#include "json/encode.h"
#include "json/scanner.h"

namespace json {

// The end of the stream ("EOF") and the end inside a value ("unexpected EOF").
const base::Error& EndOfStream();
const base::Error& UnexpectedEndOfStream();

// A byte input stream.
class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to n bytes into buf and returns how many. Sets *err at the end
  // of the stream (EndOfStream()) or on a failure; a call may return bytes
  // and an error together.
  virtual size_t Read(char* buf, size_t n, base::Error* err) = 0;
};

// Reads from a string, at most `chunk` bytes a call (0: no limit).
class StringReader : public Reader {
 public:
  explicit StringReader(std::string_view data, size_t chunk = 0) : data_(data), chunk_(chunk) {}
  size_t Read(char* buf, size_t n, base::Error* err) override;

 private:
  std::string_view data_;
  size_t chunk_;
};

// A byte output stream.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual base::Error Write(std::string_view data) = 0;
};

// Appends to a string.
class StringWriter : public Writer {
 public:
  explicit StringWriter(std::string* out) : out_(out) {}
  base::Error Write(std::string_view data) override {
    out_->append(data);
    return {};
  }

 private:
  std::string* out_;
};

class Decoder {
 public:
  // The reader must outlive the decoder.
  explicit Decoder(Reader* r) : r_(r), d_(&opts_) {}
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Type discriminators for every later Decode; two non-empty names switch
  // them on. `fn` may be empty.
  void SetDiscriminator(std::string type_field, std::string value_field, DiscriminatorToTypeFunc fn);

  // Reads the next top-level value and decodes it into *v (a value of `type`).
  base::Error Decode(const rt::Type* type, void* v);
  template <class T>
  base::Error Decode(T* v) {
    return Decode(rt::TypeOf<T>(), v);
  }
  // A value instead of a pointer: the JSON value is consumed and the result
  // is an InvalidUnmarshalError.
  template <class T>
    requires(!std::is_pointer_v<T> && !std::is_null_pointer_v<T>)
  base::Error Decode(const T&) {
    return DecodeInvalid(rt::TypeOf<T>(), false);
  }

  // Stream position of the first byte not yet consumed.
  int64_t InputOffset() const { return scanned_ + static_cast<int64_t>(scanp_); }

 private:
  base::Error DecodeInvalid(const rt::Type* type, bool pointer);
  base::Result<size_t> ReadValue();
  base::Error Refill();

  Reader* r_;
  DecodeOptions opts_;
  internal::DecodeState d_;
  std::string buf_;
  size_t scanp_ = 0;
  int64_t scanned_ = 0;
  Scanner scan_;
  base::Error err_;
};

class Encoder {
 public:
  // The writer must outlive the encoder. HTML escaping is on.
  explicit Encoder(Writer* w) : w_(w) {}

  // Type discriminators; restores the default type-name function (the
  // declared name, else the written form).
  void SetDiscriminator(std::string type_field, std::string value_field, uint8_t mode);
  // The type-name function; an empty one restores the default.
  void SetTypeToDiscriminatorFunc(TypeToDiscriminatorFunc fn);

  // Writes the value (root by value) and a line feed with one write.
  base::Error Encode(const rt::Type* type, const void* v, bool addressable = false);
  template <class T>
    requires(!std::is_pointer_v<T> && !std::is_null_pointer_v<T>)
  base::Error Encode(const T& v) {
    return Encode(rt::TypeOf<T>(), &v, false);
  }
  template <class T>
  base::Error Encode(const T* v) {
    return Encode(rt::TypeOf<T>(), v, true);
  }
  // An absent value: null.
  base::Error Encode(std::nullptr_t) { return Encode(nullptr, nullptr, false); }

 private:
  Writer* w_;
  EncodeOptions opts_;
  base::Error err_;
};

// The default type-name function: the declared name, else the written form.
std::string ShortName(const rt::Type* t);

}  // namespace json
