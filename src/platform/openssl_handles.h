// Owners of the OpenSSL objects the codecs keep.
#pragma once

#include <openssl/evp.h>

#include "platform/handle.h"

namespace quorvel {

using CipherCtx = Handle<EVP_CIPHER_CTX*, EVP_CIPHER_CTX_free>;
using MacCtx = Handle<EVP_MAC_CTX*, EVP_MAC_CTX_free>;
using Mac = Handle<EVP_MAC*, EVP_MAC_free>;

}  // namespace quorvel
