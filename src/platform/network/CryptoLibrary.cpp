#include "platform/network/CryptoLibrary.hpp"

#include <openssl/crypto.h>

namespace tarvolin::platform {

void initialiseCryptoLibrary() {
  // An option is needed: asked for none, it returns at once without initialising anything.
  OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

}  // namespace tarvolin::platform
