#include "identity/kavelin_identity_values.h"

#include <QRegularExpression>

namespace kavelin::identity {

namespace {

[[noreturn]] void refuseValue(const QString &message) {
    throw IdentityFormatError(message);
}

} // namespace

const QSet<QString> &identityProductKeys() {
    static const QSet<QString> keys{QStringLiteral("kavelin"),    QStringLiteral("mirlak"), QStringLiteral("zephyrel"),
                                    QStringLiteral("tovardine"),  QStringLiteral("bramwellix"), QStringLiteral("idrelo"),
                                    QStringLiteral("qdl"),        QStringLiteral("chat_automation")};
    return keys;
}

const QSet<QString> &kavelinScopeProductKeys() {
    static const QSet<QString> keys{QStringLiteral("kavelin"), QStringLiteral("qdl"), QStringLiteral("chat_automation")};
    return keys;
}

const Json &identityMap(const Json &value) {
    // The ordered JSON value only has text keys, so an object is a map with text keys.
    if (!value.is_object()) refuseValue(QStringLiteral("Réponse des accès invalide."));
    return value;
}

const Json &identityRows(const Json &value) {
    if (!value.is_array()) refuseValue(QStringLiteral("Annuaire invalide."));
    for (const Json &row : value) identityMap(row);
    return value;
}

QString identityText(const Json &map, const char *key) {
    const Json &value = json::member(identityMap(map), key);
    if (!value.is_string() || json::string(value).trimmed().isEmpty())
        refuseValue(QStringLiteral("Champ des accès invalide : ") + QString::fromLatin1(key) + QStringLiteral("."));
    return json::string(value);
}

bool isIdentityUuid(const QString &text) {
    // Checked by hand: a pattern's "$" would also let a final line break through.
    if (text.size() != 36) return false;
    for (int i = 0; i < 36; ++i) {
        const char16_t c = text[i].unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

QString identityId(const Json &map, const char *key) {
    const QString text = identityText(map, key);
    if (!isIdentityUuid(text)) refuseValue(QStringLiteral("Référence invalide."));
    return text;
}

Instant identityDate(const Json &map, const char *key) {
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"));
    const QString text = identityText(map, key);
    const std::optional<Instant> parsed = Instant::parseIso8601(text);
    if (!parsed || !zone.match(text).hasMatch()) refuseValue(QStringLiteral("Date des accès invalide."));
    return *parsed;
}

QString identityChoice(const Json &map, const char *key, const QSet<QString> &allowed) {
    const QString text = identityText(map, key);
    if (!allowed.contains(text)) refuseValue(QStringLiteral("État inconnu."));
    return text;
}

QString identityRevision(const Json &map) {
    const QString text = identityText(map, "revision");
    bool digits = !text.isEmpty() && text[0] != QLatin1Char('0');
    for (const QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) refuseValue(QStringLiteral("Révision des droits invalide."));
    return text;
}

bool identityBool(const Json &map, const char *key) {
    const Json &value = json::member(identityMap(map), key);
    if (!value.is_boolean()) refuseValue(QStringLiteral("Capacité invalide."));
    return value.get<bool>();
}

const Json &identityEnvelopeVersions(const Json &value, const QSet<qint64> &versions) {
    const Json &map = identityMap(value);
    const Json &version = json::member(map, "contract_version");
    if (!version.is_number_integer() || !versions.contains(version.get<qint64>()))
        refuseValue(QStringLiteral("Version des accès non prise en charge."));
    return map;
}

const Json &identityEnvelope(const Json &value) {
    return identityEnvelopeVersions(value, {2});
}

void identityDryRunDelivery(const Json &value) {
    const Json &map = identityMap(value);
    const Json &sent = json::member(map, "sent");
    bool valid = sent.is_boolean() && !sent.get<bool>();
    try {
        identityId(map, "outbox_id");
        valid = valid && identityText(map, "status") == QStringLiteral("dry_run");
    } catch (const IdentityFormatError &) {
        valid = false;
    }
    if (!valid) refuseValue(QStringLiteral("État de remise non pris en charge."));
}

} // namespace kavelin::identity
