// Fuzzes what the signer reads: a token time, which parses only in the one
// form that it is written in again unchanged, and the user's PEM text, read
// as the certificate chain and the private key at once. What loads is
// written out as PEM again and loads to the same chain and key; nothing is
// left in the thread's OpenSSL error queue for a later message to pick up.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "tarn25/sts/signer.h"

namespace {

using fuzz::Check;
namespace sts = tarn25::sts;

void Time(std::string_view in) {
  auto t = sts::ParseTime(in);
  if (!t.ok()) {
    fuzz::CheckOneLine(t.error(), in);
    return;
  }
  Check(sts::FormatTime(*t) == in);
}

std::string Pem(const sts::Certificate& c) {
  std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new(BIO_s_mem()), BIO_free);
  for (const std::string& der : c.Chain) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    Check(x != nullptr && p == reinterpret_cast<const unsigned char*>(der.data()) + der.size());
    Check(PEM_write_bio_X509(out.get(), x) == 1);
    X509_free(x);
  }
  Check(PEM_write_bio_PrivateKey(out.get(), c.PrivateKey.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1);
  char* text = nullptr;
  long n = BIO_get_mem_data(out.get(), &text);
  return std::string(text, static_cast<size_t>(n));
}

void Certificate(std::string_view in) {
  auto c = sts::LoadCertificate(in, in);
  Check(ERR_peek_error() == 0);
  if (!c.ok()) {
    fuzz::CheckOneLine(c.error(), in);
    return;
  }
  Check(!c->Chain.empty() && c->PrivateKey != nullptr);
  std::string pem = Pem(*c);
  auto again = sts::LoadCertificate(pem, pem);
  Check(again.ok() && again->Chain == c->Chain && ERR_peek_error() == 0);
  Check(EVP_PKEY_eq(again->PrivateKey.get(), c->PrivateKey.get()) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  Time(in);
  Certificate(in);
  return 0;
}
