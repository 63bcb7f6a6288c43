#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace kavelin::sso {

// The text rules of sign-on addresses: form-style query components and a strict split of an
// address into its parts (Qt's parser repairs bad escapes, which must stay visible here).
namespace sso_url {

// Letters, digits and "-._~" stay, a space becomes "+", every other UTF-8 byte is %XX.
QString formEncode(const QString &text);
// "+" is a space, %XX escapes must be well formed and make valid UTF-8; nothing otherwise.
std::optional<QString> formDecode(const QString &text);

using Pair = QPair<QString, QString>;
// One leading "?" dropped, split at "&", empty pieces skipped, name and value split at the
// first "="; nothing when any piece does not decode.
std::optional<QList<Pair>> decodePairs(const QString &text);
// name=value pairs joined by "&", both form-encoded.
QString encodePairs(const QList<Pair> &pairs);

struct RawAddress {
    QString scheme;     // lower case
    QString userInfo;   // empty when absent
    bool hasUserInfo = false;
    QString host;       // lower case
    QString port;       // the written port, empty when absent
    QString path;       // as written
    bool hasQuery = false;
    QString query;      // without "?"
    bool hasFragment = false;
    QString fragment;   // without "#"
};
// An absolute address "scheme://authority/path?query#fragment", nothing when it is not one.
std::optional<RawAddress> splitAbsolute(const QString &text);

} // namespace sso_url

} // namespace kavelin::sso
