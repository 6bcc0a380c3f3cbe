// The system crypto stand-in: SHA-512 digests.
#pragma once

#include <string>
#include <string_view>

namespace tarvolin::platform {

/// The SHA-512 digest of the text's bytes (UTF-8 as given) as 128 lower-case hex digits, two
/// per byte in digest order. Empty text only when the digest cannot be computed.
std::string sha512Hex(std::string_view text);

/// Keeps the crypto library's state for as long as the process lives: without it, the library
/// frees that state at exit while threads of the stand-ins (a connection attempt, a transfer)
/// may still use it. Takes effect only as the process's first use of the crypto library.
void keepCryptoLibraryUntilExit();

}  // namespace tarvolin::platform
