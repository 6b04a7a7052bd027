// Fuzz target for the XML tokenizer: reading the input whole, in pieces of a
// few bytes and where it lies must give the same tokens and the same error; every grammar failure
// carries a line inside the input; the raw tokenizer must not crash either.
// Text and attribute values that were read must survive the writer: written
// into a fresh element and read again, they come back unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "xml/decoder.h"
#include "xml/encoder.h"

namespace {

using fuzz::Check;

struct Run {
  std::vector<xml::Token> tokens;
  base::Error err;
};

Run Drain(xml::Decoder& d, bool raw) {
  Run run;
  for (;;) {
    auto t = raw ? d.RawToken() : d.Token();
    if (!t.ok()) {
      run.err = t.error();
      return run;
    }
    run.tokens.push_back(std::move(*t));
  }
}

// chunk: bytes the reader hands over at a time (0: as many as asked for).
Run ReadAll(std::string_view data, size_t chunk, bool raw) {
  xml::StringReader r(data, chunk);
  xml::Decoder d(&r);
  return Drain(d, raw);
}

// The input read where it lies.
Run ReadInPlace(std::string_view data, bool raw) {
  xml::Decoder d(data);
  return Drain(d, raw);
}

// Writes every attribute value and all text of `tokens` into one element and reads it back.
void CheckWriterRoundTrip(const std::vector<xml::Token>& tokens) {
  xml::StartElement root{{"", "r"}, {}};
  std::string text;
  for (const xml::Token& t : tokens) {
    if (auto* s = std::get_if<xml::StartElement>(&t)) {
      for (const xml::Attr& a : s->Attr) {
        root.Attr.push_back({{"", "k" + std::to_string(root.Attr.size())}, a.Value});
      }
    } else if (auto* c = std::get_if<xml::CharData>(&t)) {
      text += c->Data;
    }
  }
  std::string out;
  xml::StringWriter w(&out);
  xml::Encoder e(&w);
  Check(e.EncodeToken(root).ok());
  Check(e.EncodeToken(xml::CharData{text}).ok());
  Check(e.EncodeToken(root.End()).ok());
  Check(e.Flush().ok());
  Run back = ReadAll(out, 0, false);
  Check(back.err.Is(xml::EndOfInput()));
  Check(!back.tokens.empty() && std::get<xml::StartElement>(back.tokens[0]) == root);
  std::string back_text;
  for (const xml::Token& t : back.tokens) {
    if (auto* c = std::get_if<xml::CharData>(&t)) back_text += c->Data;
  }
  Check(back_text == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view data(reinterpret_cast<const char*>(bytes), size);
  Run whole = ReadAll(data, 0, false);
  // Pieces of one to eight bytes: tokens straddle refills of the buffer.
  Run bytewise = ReadAll(data, size == 0 ? 1 : 1 + bytes[0] % 8, false);
  Check(whole.tokens == bytewise.tokens);
  Check(whole.err.Message() == bytewise.err.Message());
  // Read where it lies, raw or translated, the input gives the same again.
  Run placed = ReadInPlace(data, false);
  Check(whole.tokens == placed.tokens);
  Check(whole.err.Message() == placed.err.Message());
  Run raw = ReadAll(data, 0, true), raw_placed = ReadInPlace(data, true);
  Check(raw.tokens == raw_placed.tokens);
  Check(raw.err.Message() == raw_placed.err.Message());
  if (const auto* se = whole.err.Find<xml::SyntaxError>()) {
    int lines = 1 + static_cast<int>(std::count(data.begin(), data.end(), '\n'));
    Check(se->Line >= 1 && se->Line <= lines);
  }
  CheckWriterRoundTrip(whole.tokens);
  return 0;
}
