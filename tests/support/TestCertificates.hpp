// Certificates made while a test runs: a throw-away authority and a server certificate it
// signed for the given host names or addresses. Files are PEM, readable by everyone (0644).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarvolin::testing {

struct TestCertificates {
  std::string caFile;           // the authority's certificate, to trust
  std::string certificateFile;  // the server's certificate
  std::string keyFile;          // the server's private key
};

/// Hosts are IP addresses ("127.0.0.1") or DNS names ("other.example"). Absent on failure.
std::optional<TestCertificates> makeTestCertificates(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& hosts);

}  // namespace tarvolin::testing
