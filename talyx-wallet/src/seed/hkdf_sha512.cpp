#include "seed/hkdf_sha512.hpp"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

namespace talyx::wallet::seed {

namespace {

struct KdfContextFree {
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};
using KdfContext = std::unique_ptr<EVP_KDF_CTX, KdfContextFree>;

KdfContext new_hkdf_context() {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr);
    if (kdf == nullptr) {
        return nullptr;
    }
    KdfContext context(EVP_KDF_CTX_new(kdf));
    EVP_KDF_free(kdf);
    return context;
}

}  // namespace

bool hkdf_sha512(std::span<const std::uint8_t> input_key, std::string_view info,
                 std::span<std::uint8_t> out) {
    const KdfContext context = new_hkdf_context();
    if (!context) {
        return false;
    }
    // OpenSSL refuses a key whose pointer is null, so an empty one is handed over as a
    // zero-length view of a real byte. Leaving the salt out makes HMAC use zeros, as RFC 5869
    // prescribes.
    static const std::uint8_t kNoByte = 0;
    const std::uint8_t* key = input_key.empty() ? &kNoByte : input_key.data();
    char digest[] = "SHA512";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<std::uint8_t*>(key),
                                          input_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()),
                                          info.size()),
        OSSL_PARAM_construct_end(),
    };
    // Freeing the context wipes OpenSSL's copy of the key.
    return EVP_KDF_derive(context.get(), out.data(), out.size(), params) == 1;
}

}  // namespace talyx::wallet::seed
