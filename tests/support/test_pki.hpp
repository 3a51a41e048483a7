#pragma once
// A throwaway certificate authority for TLS tests, made in memory with OpenSSL and written to a
// private temporary folder so that clients can be pointed at the authority's file.
//
//   auto pki = vorla::test::TestPki::create();
//   curl_easy_setopt(h, CURLOPT_CAINFO, pki->ca_file().c_str());

#include <filesystem>
#include <memory>
#include <string>

namespace vorla::test {

struct CertifiedKey {
    std::string certificate_pem;  // leaf first; a chain would follow it
    std::string private_key_pem;
};

class TestPki {
public:
    // Generates the authority and three server certificates; throws std::runtime_error on an
    // OpenSSL failure (test set-up only).
    static std::shared_ptr<TestPki> create();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    const std::filesystem::path& dir() const { return dir_; }
    // The authority's certificate (PEM), the file a client trusts.
    const std::filesystem::path& ca_file() const { return ca_file_; }
    const std::string& ca_pem() const { return ca_pem_; }

    // For 127.0.0.1 and localhost, signed by the authority.
    const CertifiedKey& server() const { return server_; }
    // For 127.0.0.1 and localhost, signed by itself: a client that trusts the authority refuses it.
    const CertifiedKey& self_signed() const { return self_signed_; }
    // Signed by the authority, but for wrong-host.invalid only: refused by host-name verification.
    const CertifiedKey& wrong_host() const { return wrong_host_; }

private:
    TestPki() = default;
    std::filesystem::path dir_;
    std::filesystem::path ca_file_;
    std::string ca_pem_;
    CertifiedKey server_;
    CertifiedKey self_signed_;
    CertifiedKey wrong_host_;
};

}  // namespace vorla::test
