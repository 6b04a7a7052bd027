// The "md5" and "sha256" modules.
#include <dlfcn.h>
#include <openssl/evp.h>

#include "base/format.h"
#include "qiz/modules/modules.h"

namespace qiz::modules {

namespace {

// The digests come from OpenSSL's libcrypto, opened on the first sum: most
// renders never take one, and mapping the library at start-up costs over a
// megabyte of resident memory.
struct CryptoApi {
  decltype(&EVP_Digest) digest;
  decltype(&EVP_md5) md5;
  decltype(&EVP_sha256) sha256;
};

base::Result<const CryptoApi*> LoadCrypto() {
  static const base::Result<const CryptoApi*> loaded = []() -> base::Result<const CryptoApi*> {
    void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!lib) lib = dlopen("libcrypto.so", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return base::Error(base::Sprintf("loading libcrypto: %s", dlerror()));
    static CryptoApi api;
    api.digest = reinterpret_cast<decltype(api.digest)>(dlsym(lib, "EVP_Digest"));
    api.md5 = reinterpret_cast<decltype(api.md5)>(dlsym(lib, "EVP_md5"));
    api.sha256 = reinterpret_cast<decltype(api.sha256)>(dlsym(lib, "EVP_sha256"));
    if (!api.digest || !api.md5 || !api.sha256) return base::Error("loading libcrypto: a digest function is missing");
    return &api;
  }();
  return loaded;
}

std::string HexDigest(const CryptoApi& api, const EVP_MD* md, std::string_view data) {
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  api.digest(data.data(), data.size(), sum, &n, md, nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (unsigned int i = 0; i < n; ++i) {
    out += kHex[sum[i] >> 4];
    out += kHex[sum[i] & 15];
  }
  return out;
}

template <auto CryptoApi::*Algorithm>
base::Result<Value> Sum(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<const CryptoApi*> api = LoadCrypto();
  if (!api.ok()) return api.error();
  return starlark::MakeString(HexDigest(**api, ((**api).*Algorithm)(), *text));
}

}  // namespace

const StringDict& MD5Table() {
  static const StringDict& t = Fixed(MakeTable("md5", {{"sum", NewModuleBuiltin("md5.sum", Sum<&CryptoApi::md5>)}}));
  return t;
}

const StringDict& SHA256Table() {
  static const StringDict& t =
      Fixed(MakeTable("sha256", {{"sum", NewModuleBuiltin("sha256.sum", Sum<&CryptoApi::sha256>)}}));
  return t;
}

}  // namespace qiz::modules
