/*
 * Generates a throwaway PKI for TLS tests: a self-signed authority, a localhost certificate it
 * signs, a self-signed localhost certificate and an authority-signed one for another host, each
 * with a fresh P-256 key. create keeps every certificate and key as PEM in memory and writes the
 * authority and the three certificates, not the keys, into a new temporary folder that the
 * destructor deletes. Every OpenSSL failure throws runtime_error.
 */
#include "support/test_pki.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vorla::test {
namespace {

// Deleters let unique_ptr free OpenSSL objects on every exit, including throws from fail.
struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
struct X509Free { void operator()(X509* p) const { X509_free(p); } };
struct BioFree { void operator()(BIO* p) const { BIO_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Bio = std::unique_ptr<BIO, BioFree>;

[[noreturn]] void fail(const char* what) {
    throw std::runtime_error(std::string("test PKI: ") + what);
}

void check(int ok, const char* what) {
    // OpenSSL signals success with a positive result; zero and negative both count as failure.
    if (ok <= 0) fail(what);
}

Pkey make_key() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) fail("key generation");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving both issuer and subject lets values such as "hash" and "keyid:always" compute key
    // identifiers from the certificates.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) fail("extension");
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(ok, "add extension");
}

// issuer == nullptr: self-signed with `key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, bool is_ca, const char* alt_names,
               X509* issuer, EVP_PKEY* issuer_key) {
    Cert cert(X509_new());
    if (!cert) fail("X509_new");
    // Version field 2 means X.509 v3, which extensions require.
    check(X509_set_version(cert.get(), 2), "version");

    unsigned char serial_bytes[16];
    check(RAND_bytes(serial_bytes, sizeof serial_bytes), "serial");
    // Clearing the top bit keeps the 16-byte serial a positive integer.
    serial_bytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
    if (!bn) fail("serial");
    ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    if (!serial) fail("serial");

    // An hour of slack either side of now keeps slightly skewed clocks happy.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    // Valid for seven days (604800 s) from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    check(X509_set_pubkey(cert.get(), key), "public key");

    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("VORLA test"), -1, -1, 0),
          "name");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
          "name");
    // Without an issuer the certificate names and signs itself.
    X509* signer = issuer ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)), "issuer");

    // The authority may only sign certificates; a leaf gets server use and the names in alt_names,
    // which hostname checks go by.
    if (is_ca) {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_ext(cert.get(), signer, NID_subject_alt_name, alt_names);
    }
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
    // Only issued certificates point to the signer's key; the authority has its identifier from
    // the line above.
    if (issuer) add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");

    // Signed with the issuer's key when given, otherwise with its own, over SHA-256.
    check(X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256()), "sign");
    return cert;
}

std::string cert_pem(X509* cert) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
    char* data = nullptr;
    // The memory BIO's data is copied into the string before the BIO is freed.
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

std::string key_pem(EVP_PKEY* key) {
    Bio bio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
    char* data = nullptr;
    long len = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(len));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream state is checked once after writing, which also catches a failed open.
    if (!out) fail("write file");
}

}  // namespace

std::shared_ptr<TestPki> TestPki::create() {
    // The constructor is private to the class, so it is built here directly rather than with
    // make_shared.
    std::shared_ptr<TestPki> pki(new TestPki());

    std::string pattern = (std::filesystem::temp_directory_path() / "vorla-pki-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp replaces the XXXXXX in place, hence the writable NUL-terminated copy.
    if (!mkdtemp(buf.data())) fail("temporary folder");
    pki->dir_ = buf.data();

    // Both localhost certificates carry this name and address; the wrong-host one names only
    // wrong-host.invalid, so its chain verifies but the hostname check fails.
    const char* names = "DNS:localhost,IP:127.0.0.1";
    Pkey ca_key = make_key();
    Cert ca = make_cert(ca_key.get(), "VORLA test authority", true, nullptr, nullptr, nullptr);

    Pkey server_key = make_key();
    Cert server = make_cert(server_key.get(), "localhost", false, names, ca.get(), ca_key.get());

    Pkey self_key = make_key();
    Cert self = make_cert(self_key.get(), "localhost", false, names, nullptr, nullptr);

    Pkey wrong_key = make_key();
    Cert wrong = make_cert(wrong_key.get(), "wrong-host.invalid", false, "DNS:wrong-host.invalid",
                           ca.get(), ca_key.get());

    pki->ca_pem_ = cert_pem(ca.get());
    pki->server_ = {cert_pem(server.get()), key_pem(server_key.get())};
    pki->self_signed_ = {cert_pem(self.get()), key_pem(self_key.get())};
    pki->wrong_host_ = {cert_pem(wrong.get()), key_pem(wrong_key.get())};

    // Only certificates go to disk; the private keys stay in memory.
    pki->ca_file_ = pki->dir_ / "ca.pem";
    write_file(pki->ca_file_, pki->ca_pem_);
    write_file(pki->dir_ / "server.pem", pki->server_.certificate_pem);
    write_file(pki->dir_ / "self-signed.pem", pki->self_signed_.certificate_pem);
    write_file(pki->dir_ / "wrong-host.pem", pki->wrong_host_.certificate_pem);
    return pki;
}

TestPki::~TestPki() {
    std::error_code ec;
    // Removal errors are ignored; dir_ is empty when create threw before making the folder.
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
}

}  // namespace vorla::test
