// The upload's connection to the storage: TLS as strict as the API client's whatever the
// system's OpenSSL policy allows, and a storage that never completes the handshake.
//
// This program runs under a permissive OpenSSL policy (TLS 1.0 and up, security level 0), set
// before OpenSSL first reads its configuration: what the upload refuses, it refuses by its own
// settings, not by the machine's defaults.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "services/http/streamed_put.hpp"
#include "support/test_pki.hpp"
#include "upload/upload_fixture.hpp"

namespace vorla::test {
namespace {

namespace http = services::http;

const bool permissive_policy = [] {
  // A peer that has gone already must not end the program when written to.
  std::signal(SIGPIPE, SIG_IGN);
  auto file = std::filesystem::temp_directory_path() / ("vorla-permissive-" + std::to_string(::getpid()) + ".cnf");
  std::ofstream(file) << "openssl_conf = openssl_init\n"
                         "[openssl_init]\nssl_conf = ssl_sect\n"
                         "[ssl_sect]\nsystem_default = system_default_sect\n"
                         "[system_default_sect]\nMinProtocol = TLSv1\nCipherString = DEFAULT:@SECLEVEL=0\n";
  return ::setenv("OPENSSL_CONF", file.c_str(), 1) == 0;
}();

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;

// A storage on 127.0.0.1 that speaks exactly one TLS version, with a certificate of the test
// authority, and answers every PUT with 200 once it has read the body.
class OneVersionStorage {
 public:
  OneVersionStorage(const CertifiedKey& key, int version) : ctx_(SSL_CTX_new(TLS_server_method())) {
    SSL_CTX_set_security_level(ctx_.get(), 0);
    SSL_CTX_set_min_proto_version(ctx_.get(), version);
    SSL_CTX_set_max_proto_version(ctx_.get(), version);
    SSL_CTX_set_cipher_list(ctx_.get(), "DEFAULT:@SECLEVEL=0");
    use_pem(key);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), len), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~OneVersionStorage() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/storage/file"; }
  int handshakes() const { return handshakes_; }

 private:
  void use_pem(const CertifiedKey& key) {
    BIO* cert = BIO_new_mem_buf(key.certificate_pem.data(), static_cast<int>(key.certificate_pem.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    BIO* pkey = BIO_new_mem_buf(key.private_key_pem.data(), static_cast<int>(key.private_key_pem.size()));
    EVP_PKEY* k = PEM_read_bio_PrivateKey(pkey, nullptr, nullptr, nullptr);
    EXPECT_EQ(SSL_CTX_use_certificate(ctx_.get(), x), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey(ctx_.get(), k), 1);
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(pkey);
  }

  void serve() {
    while (!stopping_) {
      int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      SSL* ssl = SSL_new(ctx_.get());
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        answer(ssl);
      }
      SSL_free(ssl);
      ::close(client);
      ERR_clear_error();
    }
  }

  // Reads the head and as many body bytes as it announces, then answers 200.
  static void answer(SSL* ssl) {
    std::string in;
    char buffer[4096];
    std::size_t head_end = std::string::npos;
    std::size_t length = 0;
    while (head_end == std::string::npos || in.size() < head_end + 4 + length) {
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return;
      in.append(buffer, static_cast<std::size_t>(n));
      if (head_end == std::string::npos && (head_end = in.find("\r\n\r\n")) != std::string::npos) {
        std::string head = in.substr(0, head_end);
        for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (auto at = head.find("content-length:"); at != std::string::npos)
          length = std::stoul(head.substr(at + 15));
      }
    }
    std::string reply = "HTTP/1.1 200 OK\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
    SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    SSL_shutdown(ssl);
  }

  SslCtx ctx_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> handshakes_{0};
};

class StringBody final : public http::BodySource {
 public:
  explicit StringBody(std::string text) : text_(std::move(text)) {}
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t room) override {
    std::size_t n = std::min(room, text_.size() - at_);
    text_.copy(buffer, n, at_);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

std::expected<uint16_t, http::TransportError> put_to(const std::string& url, const std::string& ca_file) {
  StringBody body(std::string(1000, 'x'));
  http::StreamedPut put;
  put.url = url;
  put.content_length = 1000;
  put.body = &body;
  put.ca_file = ca_file;
  put.stall_time = std::chrono::seconds(20);
  put.connect_time = std::chrono::seconds(20);
  return http::perform_streamed_put(put);
}

// Whether a client with nothing but the process's OpenSSL policy completes a handshake there.
bool policy_allows(uint16_t port, int version) {
  SslCtx ctx(SSL_CTX_new(TLS_client_method()));
  SSL_CTX_set_max_proto_version(ctx.get(), version);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  bool done = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    done = SSL_connect(ssl) == 1;
    if (done) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::close(fd);
  ERR_clear_error();
  return done;
}

uint16_t port_of(const std::string& url) {
  auto colon = url.rfind(':');
  return static_cast<uint16_t>(std::stoi(url.substr(colon + 1, url.find('/', colon) - colon - 1)));
}

TEST(StorageTls, OnlyVerifiedTls12OrNewerIsUsedWhateverThePolicyAllows) {
  ASSERT_TRUE(permissive_policy);
  auto pki = TestPki::create();
  struct Case {
    const char* name;
    const CertifiedKey& key;
    int version;
    bool accepted;
  };
  const Case cases[] = {
      {"TLS 1.0", pki->server(), TLS1_VERSION, false},
      {"TLS 1.1", pki->server(), TLS1_1_VERSION, false},
      {"TLS 1.2", pki->server(), TLS1_2_VERSION, true},
      {"TLS 1.3", pki->server(), TLS1_3_VERSION, true},
      {"a certificate of no trusted authority", pki->self_signed(), TLS1_2_VERSION, false},
      {"a certificate for another host", pki->wrong_host(), TLS1_2_VERSION, false},
  };
  for (const auto& c : cases) {
    OneVersionStorage storage(c.key, c.version);
    // The policy really is permissive: any refusal below is the upload's own.
    ASSERT_TRUE(policy_allows(port_of(storage.url()), c.version)) << c.name;
    auto put = put_to(storage.url(), pki->ca_file().string());
    EXPECT_EQ(put.has_value(), c.accepted) << c.name;
    if (put) {
      EXPECT_EQ(*put, 200) << c.name;
    }
  }
}

TEST(StorageTls, AStorageThatNeverCompletesTheHandshakeEndsInErrorAtTheConnectLimit) {
  FakeContestServer server(quiet());
  // Takes the TCP connection and never answers the TLS handshake.
  FakeContestServer::Options mute = quiet();
  mute.tls = TlsMode::ca_signed;
  FakeContestServer storage(mute);
  storage.set_black_hole(true);
  auto settings = short_upload_settings();
  settings.allow_plain_http = false;
  settings.ca_file = storage.ca_file();
  settings.connect_timeout = 1s;
  // Longer than every wait below: only the connect limit can end the transfer.
  settings.stall_time = 600s;
  UploadFixture u(server, settings);
  u.f.start();
  std::string id = u.start_upload(u.files.file("id.pdf", 1000));
  server.push_file_upload_endpoint(id, storage.upload_url(id));
  EXPECT_TRUE(eventually([&] { return u.progress(id).back().status == "ERROR"; }, 30s))
      << "the upload still waits for the handshake";
  EXPECT_TRUE(u.f.logs.contains("connecting to the storage timed out"));
  EXPECT_EQ(u.frames_of("UPLOAD_FINISHED", id), 0u);
  storage.drop_connections();
}

}  // namespace
}  // namespace vorla::test
