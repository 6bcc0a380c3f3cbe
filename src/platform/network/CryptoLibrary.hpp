// The crypto library under the TLS of the HTTP and messaging libraries (and the digests).
#pragma once

namespace tarvolin::platform {

/// Makes sure the crypto library is initialised, and so has registered the exit handler that
/// frees its state: an exit handler registered after this call runs before that one. At no cost
/// once done; safe from any thread.
void initialiseCryptoLibrary();

}  // namespace tarvolin::platform
