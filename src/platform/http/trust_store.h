// The trust store of every TLS client of the program: the system's certificates plus those named
// by SSL_CERT_FILE and SSL_CERT_DIR, so that a deployment (or a test with its own CA) can add
// roots without replacing the distribution's.
#pragma once

typedef struct x509_store_st X509_STORE;

namespace http {

// Adds OpenSSL's default locations, the distribution's bundle and directory, and the file and
// directory named by SSL_CERT_FILE and SSL_CERT_DIR (when set) to the store. Locations that do
// not exist are skipped.
void add_trust_locations(X509_STORE* store);

// Only the file and directory named by SSL_CERT_FILE and SSL_CERT_DIR, for a client (libcurl)
// that has already loaded the system's store itself.
void add_environment_locations(X509_STORE* store);

}  // namespace http
