/*
 * Strips leading civilities with one anchored, repeating pattern, so "Mme Me Awa" gives "Awa".
 * "Madame" alone stays as it is, because a civility must be followed by white space.
 */
#include "inbox_rules/kavelin_compact_public_name.h"

#include <QRegularExpression>

namespace kavelin::message {

std::optional<QString> kavelinCompactPublicName(const QString &name) {
    QString out = name.trimmed();
    if (out.isEmpty()) return std::nullopt;
    static const QRegularExpression civilities(QStringLiteral("^(?:(?:m\\.|mme\\.?|me\\.?|monsieur|madame)\\s+)+"),
                                               QRegularExpression::CaseInsensitiveOption);
    out.remove(civilities);
    out = out.trimmed();
    if (out.isEmpty()) return std::nullopt;
    return out;
}

} // namespace kavelin::message
