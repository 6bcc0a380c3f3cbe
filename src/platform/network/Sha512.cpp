#include "platform/network/Sha512.hpp"

// The digest runs on the library's own threads, which may still be at work while the process
// exits. The crypto library frees its shared state at exit (the messaging library initialises it
// when it loads, so that cannot be switched off), and the EVP interface looks the algorithm up
// in that state on every call. The plain SHA-512 functions touch no shared state, so they are
// used here despite being marked for retirement. Their warning is silenced around this function
// alone: in a unity build another source may have included the crypto headers first, so a
// define before the include would not reach them.
#include <openssl/sha.h>

namespace tarvolin::platform {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
std::string sha512Hex(std::string_view text) {
  unsigned char digest[SHA512_DIGEST_LENGTH];
  SHA512_CTX context;
  if (SHA512_Init(&context) != 1 || SHA512_Update(&context, text.data(), text.size()) != 1 ||
      SHA512_Final(digest, &context) != 1) {
    return {};
  }
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * SHA512_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    hex += kHex[byte >> 4];
    hex += kHex[byte & 0x0f];
  }
  return hex;
}
#pragma GCC diagnostic pop

}  // namespace tarvolin::platform
