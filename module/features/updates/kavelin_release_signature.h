#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

namespace kavelin::native_updates {

// The release catalog's trust root: an Ed25519 key whose public half is a build setting. The
// check is OpenSSL's; nothing here computes a signature by hand.
namespace release_signature {

constexpr qsizetype publicKeyBytes = 32;
constexpr qsizetype signatureBytes = 64;

// The 32 raw bytes of a key written as 64 hexadecimal digits (either case); nothing for any
// other text, the empty text of a build without a key included.
std::optional<QByteArray> publicKeyFromHex(const QString &text);

// Whether `signature` (64 raw bytes) is the key's Ed25519 signature of exactly `message`.
// A key or signature of another length is simply not valid; this never throws.
bool verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

} // namespace release_signature

} // namespace kavelin::native_updates
