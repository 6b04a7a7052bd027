// The "base64" module.
#include "base/base64.h"
#include "base/format.h"
#include "qiz/modules/modules.h"

namespace qiz::modules {

namespace {

// The chosen codec, which is one of the shared constants in base and not owned here, with the
// strictness that Decode applies afterwards.
struct Encoding {
  const base::Base64Encoding* enc;
  bool strict;
};

// Keywords left out read as false, so a call without them uses StdEncoding and is not strict.
base::Result<Encoding> BuildEncoding(Kwargs kwargs) {
  base::Result<bool> url = BoolArg(kwargs, "url");
  if (!url.ok()) return url.error();
  base::Result<bool> raw = BoolArg(kwargs, "raw");
  if (!raw.ok()) return raw.error();
  base::Result<bool> strict = BoolArg(kwargs, "strict");
  if (!strict.ok()) return strict.error();
  const base::Base64Encoding* enc = *url ? (*raw ? &base::RawURLEncoding : &base::URLEncoding)
                                         : (*raw ? &base::RawStdEncoding : &base::StdEncoding);
  return Encoding{enc, *strict};
}

// Strict decoding: the bits of the last symbol that carry no data are zero.
base::Error CheckTrailingBits(std::string_view text, const char* alphabet) {
  // Counts the symbols that carry data, skipping line breaks and padding, and remembers where the
  // last one stands.
  size_t symbols = 0;
  size_t last = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\r' || c == '\n' || c == '=') continue;
    ++symbols;
    last = i;
  }
  // Each symbol holds 6 bits. Two left over make 12 bits for one byte, leaving 4 unused; three
  // make 18 bits for two bytes, leaving 2. Empty text returns at the next line, before text[last]
  // is read.
  int unused = symbols % 4 == 2 ? 4 : symbols % 4 == 3 ? 2 : 0;
  if (unused == 0) return {};
  int value = int(std::string_view(alphabet, 64).find(text[last]));
  // In the standard alphabet "QQ==" passes, as Q is 16 and its low four bits are zero. "QR=="
  // fails at byte 1, as R is 17.
  if ((value & ((1 << unused) - 1)) != 0) return base::Errorf("illegal base64 data at input byte %d", int64_t(last));
  return {};
}

base::Result<Value> Encode(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<Encoding> enc = BuildEncoding(kwargs);
  if (!enc.ok()) return enc.error();
  return starlark::MakeString(enc->enc->Encode(*text));
}

base::Result<Value> Decode(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<Encoding> enc = BuildEncoding(kwargs);
  if (!enc.ok()) return enc.error();
  base::Result<std::string> out = enc->enc->Decode(*text);
  if (!out.ok()) return out.error();
  // Runs after Decode has accepted the text, and needs the alphabet of the same encoding, since
  // the two differ in their last symbols.
  if (enc->strict) {
    bool url = enc->enc == &base::URLEncoding || enc->enc == &base::RawURLEncoding;
    if (base::Error err = CheckTrailingBits(*text, url ? base::kBase64URL : base::kBase64Std)) return err;
  }
  return starlark::MakeString(*out);
}

}  // namespace

const StringDict& Base64Table() {
  static const StringDict& t = CodecTable("base64", Encode, Decode);
  return t;
}

}  // namespace qiz::modules
