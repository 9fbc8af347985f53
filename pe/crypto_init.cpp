// SPDX-License-Identifier: Apache-2.0
#include "pe/crypto_init.h"

#include <openssl/crypto.h>

namespace vantor {

void InitializeCrypto() {
    // The library runs its own start once however many threads ask; later starts that would
    // load the configuration find it already settled.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
}

}  // namespace vantor
