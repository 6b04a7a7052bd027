# Included once, at the top: the shared libraries that more than one executable
# (the plug-in, template-render) opens on the first call of one of their functions (cmake/lazy.cmake): libcurl and
# its TLS libraries, which serve only the runs that make a request, and libcrypto
# (digests, signatures, thumbprints). Each list holds every function of its library
# that the code calls; the variadic curl_easy_setopt and curl_easy_getinfo pass through
# their stand-ins like any other, since a stand-in keeps every argument register.
include(${CMAKE_CURRENT_LIST_DIR}/lazy.cmake)
qel_lazy_library(lazy_curl SONAME libcurl.so.4 SYMBOLS
  curl_easy_cleanup curl_easy_getinfo curl_easy_init curl_easy_reset curl_easy_setopt curl_easy_strerror
  curl_global_init curl_multi_add_handle curl_multi_cleanup curl_multi_info_read curl_multi_init curl_multi_perform
  curl_multi_poll curl_multi_remove_handle curl_slist_append curl_slist_free_all)
qel_lazy_library(lazy_ssl SONAME libssl.so.3 SYMBOLS
  SSL_CTX_get_cert_store SSL_CTX_set1_cert_store SSL_CTX_set_cert_verify_callback SSL_get1_peer_certificate)
qel_lazy_library(lazy_crypto SONAME libcrypto.so.3 SYMBOLS
  BIO_free BIO_new_mem_buf CRYPTO_free ERR_clear_error ERR_error_string_n ERR_get_error EVP_Digest EVP_DigestSign
  EVP_DigestSignInit EVP_MD_CTX_free EVP_MD_CTX_new EVP_PKEY_free EVP_PKEY_get_base_id EVP_md5 EVP_sha1 EVP_sha256
  HMAC OPENSSL_sk_num OPENSSL_sk_value PEM_read_bio_PrivateKey PEM_read_bio_X509 SHA256 X509_STORE_CTX_get0_cert
  X509_STORE_CTX_get0_untrusted X509_STORE_CTX_get_error X509_STORE_CTX_set_error X509_STORE_CTX_set_verify_cb
  X509_STORE_free X509_STORE_up_ref X509_check_host X509_check_ip_asc X509_free X509_verify_cert
  X509_verify_cert_error_string d2i_X509 i2d_X509)
