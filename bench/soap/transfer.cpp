// The library's side of the transfer benchmark, one transfer per process:
//
//   soap-transfer upload URL THUMBPRINT BYTES    a generated stream of BYTES, streamed
//   soap-transfer download URL THUMBPRINT        the body into a discarding writer
//
// Prints "bytes=N sha256=HEX seconds=S maxrss_kib=K".
#include <openssl/evp.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tarn25/soap/client.h"

namespace {

// A repeating pattern, generated as it is read: nothing is held in memory.
class Pattern : public json::Reader {
 public:
  explicit Pattern(int64_t n) : left_(n) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    if (left_ <= 0) {
      *err = json::EndOfStream();
      return 0;
    }
    size_t k = static_cast<size_t>(std::min<int64_t>(left_, static_cast<int64_t>(n)));
    for (size_t i = 0; i < k; ++i) buf[i] = static_cast<char>((pos_ + i) * 131 >> 3);
    pos_ += k;
    left_ -= static_cast<int64_t>(k);
    return k;
  }

 private:
  int64_t left_;
  uint64_t pos_ = 0;
};

// Hashes what passes and keeps nothing.
class Digest {
 public:
  Digest() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Digest() { EVP_MD_CTX_free(ctx_); }
  void Add(std::string_view d) {
    EVP_DigestUpdate(ctx_, d.data(), d.size());
    bytes += static_cast<int64_t>(d.size());
  }
  std::string Hex() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, out, &len);
    std::string s;
    for (unsigned int i = 0; i < len; ++i) s += "0123456789abcdef"[out[i] >> 4], s += "0123456789abcdef"[out[i] & 15];
    return s;
  }
  int64_t bytes = 0;

 private:
  EVP_MD_CTX* ctx_;
};

// The pattern as it was sent, hashed again on the way.
class Hashing : public json::Reader {
 public:
  Hashing(json::Reader* r, Digest* d) : r_(r), d_(d) {}
  size_t Read(char* buf, size_t n, base::Error* err) override {
    size_t k = r_->Read(buf, n, err);
    d_->Add(std::string_view(buf, k));
    return k;
  }

 private:
  json::Reader* r_;
  Digest* d_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: soap-transfer upload|download URL THUMBPRINT [BYTES]\n");
    return 1;
  }
  std::string mode = argv[1];
  auto sc = tarn25::soap::Client::New(argv[2], false);
  if (!sc.ok()) {
    std::fprintf(stderr, "soap-transfer: %s\n", sc.error().Message().c_str());
    return 1;
  }
  (*sc)->SetThumbprint((*sc)->URL().host, argv[3]);
  base::Context ctx = base::Context::Background();
  Digest digest;
  auto start = std::chrono::steady_clock::now();
  base::Error err;
  if (mode == "upload" && argc == 5) {
    Pattern p(std::atoll(argv[4]));
    Hashing h(&p, &digest);
    tarn25::soap::Upload params;
    params.ContentLength = std::atoll(argv[4]);
    err = (*sc)->UploadData(ctx, &h, (*sc)->URL(), params);
  } else if (mode == "download") {
    auto n = (*sc)->DownloadTo(ctx, (*sc)->URL(), tarn25::soap::Download{}, [&](std::string_view piece) {
      digest.Add(piece);
      return base::Error();
    });
    if (!n.ok()) err = n.error();
  } else {
    std::fprintf(stderr, "soap-transfer: unknown mode %s\n", mode.c_str());
    return 1;
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (err) {
    std::fprintf(stderr, "soap-transfer: %s\n", err.Message().c_str());
    return 1;
  }
  struct rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  std::printf("bytes=%lld sha256=%s seconds=%.3f maxrss_kib=%ld\n", static_cast<long long>(digest.bytes),
              digest.Hex().c_str(), secs, ru.ru_maxrss);
  return 0;
}
