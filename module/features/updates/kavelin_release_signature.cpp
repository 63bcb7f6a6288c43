/*
 * Converts a key from hexadecimal text to raw bytes and checks Ed25519 signatures with OpenSSL.
 * The first function's result is the form of key the second expects, and they share no state.
 * Unusable input ends in an empty optional or false.
 */
#include "updates/kavelin_release_signature.h"

#include <openssl/evp.h>

#include <memory>

namespace kavelin::native_updates::release_signature {

std::optional<QByteArray> publicKeyFromHex(const QString &text) {
    if (text.size() != publicKeyBytes * 2) return std::nullopt;
    // QByteArray::fromHex skips characters that are not hexadecimal, so without this test a
    // mistyped digit would yield a shorter key instead of a refusal.
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    return QByteArray::fromHex(text.toLatin1());
}

bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature) {
    if (publicKey.size() != publicKeyBytes || signature.size() != signatureBytes) return false;
    // The smart pointers free the key and the context on each return path below.
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(publicKey.data()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key) return false;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context) return false;
    // Ed25519 signs the message itself: no separate digest is named.
    if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // Only 1 means a valid signature; OpenSSL reports a mismatch as 0 and may return other values
    // for errors, so a plain truth test would not do.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char *>(signature.data()), size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.data()), size_t(message.size())) == 1;
}

} // namespace kavelin::native_updates::release_signature
