// The "md5" and "sha256" modules.
#include <openssl/evp.h>

#include "qiz/modules/modules.h"

namespace qiz::modules {

namespace {

// Returns the digest as lowercase hex, two characters per byte: 32 for MD5, 64 for SHA-256.
std::string HexDigest(const EVP_MD* md, std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  // EVP_Digest sets n to the real digest length, as the buffer is sized for the largest one.
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), sum, &n, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    // High half first: byte 0x4f gives "4", then "f".
    out += kHex[sum[i] >> 4];
    out += kHex[sum[i] & 15];
  }
  return out;
}

// The algorithm is a template argument, so each digest gets its own plain function with the
// built-in signature and nothing to capture.
template <const EVP_MD* (*Algorithm)()>
base::Result<Value> Sum(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  return starlark::MakeString(HexDigest(Algorithm(), *text));
}

}  // namespace

const StringDict& MD5Table() {
  static const StringDict& t = Fixed(MakeTable("md5", {{"sum", NewModuleBuiltin("md5.sum", Sum<EVP_md5>)}}));
  return t;
}

const StringDict& SHA256Table() {
  static const StringDict& t =
      Fixed(MakeTable("sha256", {{"sum", NewModuleBuiltin("sha256.sum", Sum<EVP_sha256>)}}));
  return t;
}

}  // namespace qiz::modules
