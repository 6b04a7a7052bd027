/*
 * Makes a new 2048-bit RSA key and a certificate signed with that same key, and returns both as
 * PEM text.
 */
#include "tarn25/sts/testing/keys.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace tarn25::sts::testing {

KeyPair MakeKeyPair() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  // Valid from now for one hour.
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("sts-test"), -1, -1, 0);
  // Issuer equal to subject makes it self-signed. X509_sign comes last because the signature
  // covers all fields set before.
  X509_set_issuer_name(x, name);
  X509_sign(x, key, EVP_sha256());
  auto pem = [](auto write) {
    BIO* b = BIO_new(BIO_s_mem());
    write(b);
    char* data = nullptr;
    long n = BIO_get_mem_data(b, &data);
    // Copies the text out before BIO_free releases the buffer.
    std::string s(data, static_cast<size_t>(n));
    BIO_free(b);
    return s;
  };
  KeyPair kp{pem([&](BIO* b) { PEM_write_bio_X509(b, x); }),
             pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); })};
  X509_free(x);
  EVP_PKEY_free(key);
  return kp;
}

}  // namespace tarn25::sts::testing
