/*
 * Makes the random verifier of one sign-on and derives from its text the challenge that stands for
 * it.
 */
#include "supabase/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace supabase::pkce {

QString generateVerifier() {
    QByteArray bytes(64, Qt::Uninitialized);
    // 64 bytes are exactly 16 quint32 words, so the fill ends where the buffer ends.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(bytes.data()),
                                         reinterpret_cast<quint32 *>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString challengeFor(const QString &verifier) {
    const QByteArray digest = QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace supabase::pkce
