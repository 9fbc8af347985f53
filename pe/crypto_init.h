// SPDX-License-Identifier: Apache-2.0
// The cryptographic library's start, made once by whichever reader needs it first.
#pragma once

namespace vantor {

// Starts the library without its configuration file: the answers must not depend on the
// machine's or the user's settings (OPENSSL_CONF), and a configuration that loads a provider
// module would reach for dlopen. The built-in default provider has every digest and signature
// algorithm the readers use. Safe to call from any thread, any number of times.
void InitializeCrypto();

}  // namespace vantor
