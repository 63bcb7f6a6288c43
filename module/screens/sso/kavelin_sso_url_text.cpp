/*
 * Converts between plain text and form-encoded query components, and cuts an absolute address into
 * its parts without repairing bad escapes. The pair functions build on the single-component ones,
 * so both directions share one set of escaping rules. Decoding and splitting return nothing on
 * malformed input, which leaves the refusal to the caller.
 */
#include "sso/kavelin_sso_url_text.h"

#include <QStringDecoder>
#include <QUrl>

namespace kavelin::sso {

namespace sso_url {

QString formEncode(const QString &text) {
    // The space is excluded from escaping so that it can become "+" afterwards. A literal plus is
    // already %2B by then, so the two cannot be confused: "a b+c" gives "a+b%2Bc".
    QByteArray encoded = QUrl::toPercentEncoding(text, QByteArrayLiteral(" "));
    encoded.replace(' ', '+');
    return QString::fromLatin1(encoded);
}

namespace {
int hexDigitOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
} // namespace

std::optional<QString> formDecode(const QString &text) {
    const QByteArray input = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(input.size());
    for (qsizetype i = 0; i < input.size(); ++i) {
        const char c = input.at(i);
        if (c == '+') {
            bytes.append(' ');
        } else if (c == '%') {
            // Both digits must lie inside the input: for "%4" i is 0 and the size 2, so 2 >= 2
            // refuses it, while "%41" passes and gives 4 * 16 + 1 = 65, the letter A.
            if (i + 2 >= input.size()) return std::nullopt;
            const int high = hexDigitOf(input.at(i + 1));
            const int low = hexDigitOf(input.at(i + 2));
            if (high < 0 || low < 0) return std::nullopt;
            bytes.append(char(high * 16 + low));
            i += 2;
        } else {
            bytes.append(c);
        }
    }
    // UTF-8 is decoded only once all escapes are bytes, because one character may span several, as
    // in "%C3%A9". Stateless makes a sequence cut off at the end an error instead of input held
    // for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return decoded;
}

std::optional<QList<Pair>> decodePairs(const QString &text) {
    QString body = text;
    if (body.startsWith(QLatin1Char('?'))) body.remove(0, 1);
    QList<Pair> pairs;
    for (const QString &piece : body.split(QLatin1Char('&'))) {
        if (piece.isEmpty()) continue;
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        const QString rawName = equals < 0 ? piece : piece.left(equals);
        const QString rawValue = equals < 0 ? QString() : piece.mid(equals + 1);
        const auto name = formDecode(rawName);
        const auto value = formDecode(rawValue);
        if (!name || !value) return std::nullopt;
        pairs.append({*name, *value});
    }
    return pairs;
}

QString encodePairs(const QList<Pair> &pairs) {
    QStringList pieces;
    for (const auto &pair : pairs) pieces.append(formEncode(pair.first) + QLatin1Char('=') + formEncode(pair.second));
    return pieces.join(QLatin1Char('&'));
}

std::optional<RawAddress> splitAbsolute(const QString &text) {
    const qsizetype schemeEnd = text.indexOf(QStringLiteral("://"));
    if (schemeEnd <= 0) return std::nullopt;
    RawAddress address;
    address.scheme = text.left(schemeEnd).toLower();
    for (const QChar c : address.scheme)
        if (!(c.isLetterOrNumber() || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return std::nullopt;
    QString rest = text.mid(schemeEnd + 3);
    // The fragment is cut first and the query second, so a "?" after "#" stays in the fragment and
    // a "/" or "@" in either cannot be taken for part of the authority.
    const qsizetype hash = rest.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        address.hasFragment = true;
        address.fragment = rest.mid(hash + 1);
        rest = rest.left(hash);
    }
    const qsizetype question = rest.indexOf(QLatin1Char('?'));
    if (question >= 0) {
        address.hasQuery = true;
        address.query = rest.mid(question + 1);
        rest = rest.left(question);
    }
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    QString authority = slash >= 0 ? rest.left(slash) : rest;
    address.path = slash >= 0 ? rest.mid(slash) : QString();
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        address.hasUserInfo = true;
        address.userInfo = authority.left(at);
        authority = authority.mid(at + 1);
    }
    const qsizetype colon = authority.lastIndexOf(QLatin1Char(':'));
    // An authority ending in "]" is a bracketed IPv6 host without a port, whose colons must stay:
    // "[::1]" is kept whole, "[::1]:8080" gives port 8080.
    if (colon >= 0 && !authority.endsWith(QLatin1Char(']'))) {
        address.port = authority.mid(colon + 1);
        authority = authority.left(colon);
    }
    address.host = authority.toLower();
    if (address.host.isEmpty()) return std::nullopt;
    return address;
}

} // namespace sso_url

} // namespace kavelin::sso
