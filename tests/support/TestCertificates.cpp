/*
 * Makes a throw-away P-256 key pair each for an authority and a server, builds a self-signed
 * authority certificate and a server certificate signed by the authority's key, and writes the
 * authority certificate, server certificate and server key as PEM files into the folder.
 * makeCertificate fills the fields both certificates share, addExtension attaches each extension
 * with the issuer set in its context, and writePem writes either a certificate or a key. Any
 * failing step ends the run with no result.
 */
#include "support/TestCertificates.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace tarvolin::testing {

namespace {

// Deleters so that unique_ptr frees the OpenSSL objects with their own free functions on every
// early return.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The issuer goes into the context so that derived values, such as "hash" for the subject key
// identifier, can be worked out from the certificates. The built extension is freed here whether
// or not adding it succeeded.
bool addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) return false;
  const bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

Cert makeCertificate(EVP_PKEY* key, const std::string& commonName, long serial) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  // Version value 2 means an X.509 v3 certificate, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Valid from an hour before now until two days after now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2 * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  return cert;
}

// Writes the certificate when one is given, otherwise the private key unencrypted. Succeeds only
// if both the write and the chmod to 0644 do.
bool writePem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "w");
  if (!file) return false;
  const bool written =
      cert ? PEM_write_X509(file, cert) == 1
           : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  return written && ::chmod(path.c_str(), 0644) == 0;
}

bool isAddress(const std::string& host) {
  // Sixteen bytes holds an IPv6 address, the larger of the two forms.
  unsigned char buffer[16];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

}  // namespace

std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts) {
  if (hosts.empty()) return std::nullopt;
  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return std::nullopt;

  Cert ca = makeCertificate(caKey.get(), "Tarvolin test authority", 1);
  if (!ca) return std::nullopt;
  // Self-signed: the issuer is its own subject.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  if (!addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
      X509_sign(ca.get(), caKey.get(), EVP_sha256()) == 0) {
    return std::nullopt;
  }

  // The server's common name is the first host, with serial 2 against the authority's 1.
  Cert server = makeCertificate(serverKey.get(), hosts.front(), 2);
  if (!server) return std::nullopt;
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  std::string names;
  for (const auto& host : hosts) {
    if (!names.empty()) names += ",";
    names += (isAddress(host) ? "IP:" : "DNS:") + host;
  }
  if (!addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
      !addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
      !addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
      !addExtension(server.get(), ca.get(), NID_subject_alt_name, names) ||
      X509_sign(server.get(), caKey.get(), EVP_sha256()) == 0) {
    return std::nullopt;
  }

  TestCertificates files{(folder / "ca.pem").string(), (folder / "server.pem").string(),
                         (folder / "server.key").string()};
  if (!writePem(files.caFile, ca.get(), nullptr) ||
      !writePem(files.certificateFile, server.get(), nullptr) ||
      !writePem(files.keyFile, nullptr, serverKey.get())) {
    return std::nullopt;
  }
  return files;
}

}  // namespace tarvolin::testing
