/*
 * Runs an HTTPS server on loopback for the tests. The constructor makes a fresh CA and a leaf
 * certificate signed by it, writes the CA to a PEM file for the client to trust, and listens on
 * IPv4 and, when it can, on IPv6 at the same port. An acceptor thread starts one worker thread per
 * connection. Each worker does the TLS handshake, reads the request head and hands a TlsExchange
 * carrying the path to the handler. The shared stopping_ flag ends the acceptor and every
 * wait_closed loop within about 100 ms, and the destructor joins all threads before closing the
 * listeners.
 */
#include "e2e/support/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace e2e {

namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// Builds the extension from its configuration text with the issuer in the context, which is where
// an authority key identifier takes its key ID from. X509_add_ext adds a copy, so the local
// extension is freed.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// With no issuer the certificate names itself as issuer and is signed with its own key, which
// makes the self-signed CA. Otherwise it is signed with issuer_key. Validity runs from an hour ago
// to a day ahead, so a client clock that is slightly behind still accepts it.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial,
               bool ca) {
  Cert cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // keyid:always needs the issuer's subject key identifier, which the CA received above.
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_ext(cert.get(), signer, NID_subject_alt_name,
            "DNS:api.tovik.localhost,DNS:ai.tovik.localhost,DNS:tovik-oss.localhost,DNS:localhost");
  }
  X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

int listen_on(int family, int port) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(static_cast<std::uint16_t>(port));
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (rc != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int bound_port(int fd) {
  sockaddr_storage s{};
  socklen_t len = sizeof s;
  getsockname(fd, reinterpret_cast<sockaddr*>(&s), &len);
  return ntohs(reinterpret_cast<sockaddr_in*>(&s)->sin_port);
}

class TlsExchange final : public Exchange {
 public:
  TlsExchange(SSL* ssl, int fd, std::string path, const std::atomic<bool>& stopping)
      : ssl_(ssl), fd_(fd), path_(std::move(path)), stopping_(stopping) {}
  const std::string& path() const override { return path_; }
  bool write(const std::string& bytes) override {
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
  }
  // Discards whatever the client sends and answers true once a read ends the connection. The 100
  // ms poll keeps the loop checking stopping_; false means the server is stopping.
  bool wait_closed() override {
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[256];
      if (SSL_read(ssl_, buf, sizeof buf) <= 0) return true;
    }
    return false;
  }

 private:
  SSL* ssl_;
  int fd_;
  std::string path_;
  const std::atomic<bool>& stopping_;
};

}  // namespace

// Frames one piece in HTTP chunked encoding: the size in hex, CRLF, the bytes, CRLF. A 26-byte
// piece goes out as "1a\r\n", the piece, then "\r\n". An empty piece gives "0\r\n\r\n", the chunk
// that ends the body.
bool Exchange::chunk(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return write(size + piece + "\r\n");
}

struct TlsServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

TlsServer::TlsServer(const std::filesystem::path& dir, Handler handler)
    : tls_(std::make_unique<Tls>()), handler_(std::move(handler)) {
  Key ca_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Key leaf_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Cert ca = make_cert(ca_key.get(), "tovik test CA", nullptr, nullptr, 1, true);
  Cert leaf = make_cert(leaf_key.get(), "api.tovik.localhost", ca.get(), ca_key.get(), 2, false);
  ca_file_ = dir / "test-ca.pem";
  FILE* f = std::fopen(ca_file_.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write the CA file");
  PEM_write_X509(f, ca.get());
  std::fclose(f);
  tls_->ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references to the leaf and its key, so both can be freed when the
  // constructor returns.
  SSL_CTX_use_certificate(tls_->ctx, leaf.get());
  SSL_CTX_use_PrivateKey(tls_->ctx, leaf_key.get());

  const int v4 = listen_on(AF_INET, 0);
  if (v4 < 0) throw std::runtime_error("cannot listen on 127.0.0.1");
  // The IPv4 socket was bound to port 0; the port the kernel picked is then requested for IPv6. If
  // the IPv6 listener fails, it is simply left out.
  port_ = bound_port(v4);
  listeners_.push_back(v4);
  if (const int v6 = listen_on(AF_INET6, port_); v6 >= 0) listeners_.push_back(v6);
  // Polls the listeners with a 100 ms timeout so that stopping_ is noticed promptly. workers_ is
  // changed only under m_, which the destructor also takes.
  acceptor_ = std::thread([this] {
    while (!stopping_) {
      std::vector<pollfd> fds;
      for (int l : listeners_) fds.push_back({l, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 100) <= 0) continue;
      for (const auto& p : fds) {
        if (!(p.revents & POLLIN)) continue;
        const int fd = accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard lock(m_);
        workers_.emplace_back([this, fd] { serve(fd); });
      }
    }
  });
}

// The acceptor is joined first, so no worker can be added after the swap. Workers end when their
// handlers return, and with stopping_ set every wait_closed returns false.
TlsServer::~TlsServer() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(m_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
  for (int l : listeners_) close(l);
}

// Owns fd and the SSL object and frees both on every path. The head is read up to the blank line
// or until a read fails. A request line without two spaces gets no handler call.
void TlsServer::serve(int fd) {
  SSL* ssl = SSL_new(tls_->ctx);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<std::size_t>(n));
    }
    const auto sp1 = request.find(' ');
    // The path is the text between the first two spaces, so "GET /a HTTP/1.1" gives "/a".
    const auto sp2 = request.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      TlsExchange exchange(ssl, fd, request.substr(sp1 + 1, sp2 - sp1 - 1), stopping_);
      handler_(exchange);
    }
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  close(fd);
}

}  // namespace e2e
