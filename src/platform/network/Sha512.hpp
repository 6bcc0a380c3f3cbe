// The system crypto stand-in: SHA-512 digests.
#pragma once

#include <string>
#include <string_view>

namespace tarvolin::platform {

/// The SHA-512 digest of the text's bytes (UTF-8 as given) as 128 lower-case hex digits, two
/// per byte in digest order. Empty text only when the digest cannot be computed. Safe to call
/// while the process exits: it uses no state the crypto library frees at exit.
std::string sha512Hex(std::string_view text);

}  // namespace tarvolin::platform
