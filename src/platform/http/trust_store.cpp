#include "platform/http/trust_store.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/stat.h>

#include <cstdlib>
#include <initializer_list>

namespace http {
namespace {

bool is_file(const char* p) {
  struct stat st {};
  return p && *p && ::stat(p, &st) == 0 && S_ISREG(st.st_mode);
}
bool is_dir(const char* p) {
  struct stat st {};
  return p && *p && ::stat(p, &st) == 0 && S_ISDIR(st.st_mode);
}

void add_file(X509_STORE* store, const char* path) {
  if (is_file(path)) X509_STORE_load_file(store, path);
}
void add_dir(X509_STORE* store, const char* path) {
  if (is_dir(path)) X509_STORE_load_path(store, path);
}

}  // namespace

void add_trust_locations(X509_STORE* store) {
  // OpenSSL's own defaults: the compiled-in file and directory (each replaced by its
  // environment variable when that is set).
  X509_STORE_set_default_paths(store);
  // The compiled-in locations again, in case the environment replaced them above, and the usual
  // distribution bundles.
  add_file(store, X509_get_default_cert_file());
  add_dir(store, X509_get_default_cert_dir());
  for (const char* f : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                        "/etc/ssl/cert.pem"})
    add_file(store, f);
  add_dir(store, "/etc/ssl/certs");
  add_environment_locations(store);
}

void add_environment_locations(X509_STORE* store) {
  add_file(store, std::getenv("SSL_CERT_FILE"));
  add_dir(store, std::getenv("SSL_CERT_DIR"));
  // Duplicates and unreadable entries leave errors on the thread's queue; they mean nothing here
  // and must not be mistaken later for a failure of the handshake.
  ERR_clear_error();
}

}  // namespace http
