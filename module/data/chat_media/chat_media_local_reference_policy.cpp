#include "chat_media/chat_media_local_reference_policy.h"

#include "chat_models/message.h"

#include <QRegularExpression>

namespace kavelin::message {

bool ChatMediaLocalReferencePolicy::isStorageUrlPath(const QString &text) {
    const QString path = text.trimmed();
    return path.startsWith(QLatin1Char('/')) && !path.startsWith(QLatin1String("//")) &&
           path.toLower().startsWith(QLatin1String("/storage/v1/object/"));
}

bool ChatMediaLocalReferencePolicy::isLocalReference(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || isStorageUrlPath(trimmed)) return false;
    const QString lower = trimmed.toLower();
    for (const char *scheme : {"file:", "content:", "blob:"})
        if (lower.startsWith(QLatin1String(scheme))) return true;
    if (trimmed.startsWith(QLatin1Char('/')) || trimmed.startsWith(QLatin1Char('\\'))) return true;
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:[\\\\/]"));
    return drive.match(trimmed).hasMatch();
}

bool ChatMediaLocalReferencePolicy::isAlwaysRefused(const QString &text) {
    const QString trimmed = text.trimmed();
    // "\\server\share", "//server/share", and the mixed "\/" or "/\" spellings.
    if (trimmed.size() >= 2 && (trimmed.at(0) == QLatin1Char('\\') || trimmed.at(0) == QLatin1Char('/')) &&
        (trimmed.at(1) == QLatin1Char('\\') || trimmed.at(1) == QLatin1Char('/')))
        return true;
    if (!trimmed.toLower().startsWith(QLatin1String("file:"))) return false;
    QString rest = trimmed.mid(5);
    rest.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (!rest.startsWith(QLatin1String("//"))) return false; // "file:/path" names no host
    const QString afterSlashes = rest.mid(2);
    const qsizetype slash = afterSlashes.indexOf(QLatin1Char('/'));
    const QString authority = slash < 0 ? afterSlashes : afterSlashes.left(slash);
    // "file:///path" names no host; "file:////server/share" is a UNC path in URI form.
    if (authority.isEmpty()) return afterSlashes.startsWith(QLatin1String("//"));
    return authority.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0;
}

bool ChatMediaLocalReferencePolicy::allowsLocalReferences(const Message &message) { return message.isOutbox(); }

bool ChatMediaLocalReferencePolicy::accepts(const Message &message, const QString &reference) {
    if (isAlwaysRefused(reference)) return false;
    if (!isLocalReference(reference)) return true;
    return allowsLocalReferences(message);
}

} // namespace kavelin::message
