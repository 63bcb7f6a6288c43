#include "runtime/ids/uuid.h"

#include <QRegularExpression>
#include <QUuid>

namespace uuid {

QString v4() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString v5(const QString &namespaceId, const QString &name) {
    return QUuid::createUuidV5(QUuid::fromString(namespaceId), name).toString(QUuid::WithoutBraces);
}

bool isUuid(const QString &value) {
    // Anchored on both ends: "$" alone would also accept a trailing line break.
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}")));
    return pattern.match(value).hasMatch();
}

} // namespace uuid
