/*
 * Checks the JSON of the identity answers field by field and throws an IdentityFormatError at the
 * first value that does not fit. The readers build on one another: the object check comes first,
 * then non-blank text, then the narrower forms such as ids, dates, choices and revisions. A value
 * that is returned has therefore passed every check beneath it, and callers need no second test.
 */
#include "identity/kavelin_identity_values.h"

#include "runtime/json/json_lenient.h"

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

// A subset of `identityProductKeys()`: a key added here belongs there too.
const QSet<QString> &kavelinScopeProductKeys() {
    static const QSet<QString> keys{QStringLiteral("kavelin"), QStringLiteral("qdl"), QStringLiteral("chat_automation")};
    return keys;
}

json::View identityMap(json::View value) {
    // A JSON object only has text keys, so an object is a map with text keys.
    if (!value.isObject()) refuseValue(QStringLiteral("Réponse des accès invalide."));
    return value;
}

// One row that is not an object refuses the whole list; an empty array passes.
json::View identityRows(json::View value) {
    if (!value.isArray()) refuseValue(QStringLiteral("Annuaire invalide."));
    for (const json::View row : value.items()) identityMap(row);
    return value;
}

// Trimming serves the test only: "   " is refused, while " a " is returned with its spaces.
QString identityText(json::View map, const char *key) {
    const json::View value = identityMap(map).member(key);
    const QString text = value.string();
    if (!value.isString() || text.trimmed().isEmpty())
        refuseValue(QStringLiteral("Champ des accès invalide : ") + QString::fromLatin1(key) + QStringLiteral("."));
    return text;
}

// Accepts 36 characters with dashes at 8, 13, 18 and 23 and lower-case hexadecimal digits
// elsewhere; an "A" is refused. The version digit is not looked at.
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

QString identityId(json::View map, const char *key) {
    const QString text = identityText(map, key);
    if (!isIdentityUuid(text)) refuseValue(QStringLiteral("Référence invalide."));
    return text;
}

// Parsing proves the date and the pattern demands a zone at the end: "2024-05-01T10:00:00Z"
// passes, the same text without "Z" is refused even if it parses.
Instant identityDate(json::View map, const char *key) {
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"));
    const QString text = identityText(map, key);
    const std::optional<Instant> parsed = Instant::parseIso8601(text);
    if (!parsed || !zone.match(text).hasMatch()) refuseValue(QStringLiteral("Date des accès invalide."));
    return *parsed;
}

QString identityChoice(json::View map, const char *key, const QSet<QString> &allowed) {
    const QString text = identityText(map, key);
    if (!allowed.contains(text)) refuseValue(QStringLiteral("État inconnu."));
    return text;
}

// The revision stays text, so no integer type limits its length. "12" passes; "0", "012" and "1.5"
// are refused.
QString identityRevision(json::View map) {
    const QString text = identityText(map, "revision");
    bool digits = !text.isEmpty() && text[0] != QLatin1Char('0');
    for (const QChar c : text) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) refuseValue(QStringLiteral("Révision des droits invalide."));
    return text;
}

bool identityBool(json::View map, const char *key) {
    const json::View value = identityMap(map).member(key);
    if (!value.isBool()) refuseValue(QStringLiteral("Capacité invalide."));
    return value.boolean();
}

// A version that cannot be read as an integer is refused like one outside the set.
json::View identityEnvelopeVersions(json::View value, const QSet<qint64> &versions) {
    const json::View map = identityMap(value);
    const std::optional<std::int64_t> version = map.member("contract_version").integer();
    if (!version || !versions.contains(qint64(*version)))
        refuseValue(QStringLiteral("Version des accès non prise en charge."));
    return map;
}

json::View identityEnvelope(json::View value) {
    return identityEnvelopeVersions(value, {2});
}

// Accepts a delivery only when it is marked as not sent, has a valid outbox id and has the status
// "dry_run".
void identityDryRunDelivery(json::View value) {
    const json::View map = identityMap(value);
    bool valid = json::lenient::isFalseFlag(map.member("sent"));
    try {
        // Called for its check alone; the id is dropped. The handler below turns a bad field into
        // the same refusal as a wrong value, so the caller sees one message for all three
        // conditions.
        identityId(map, "outbox_id");
        valid = valid && identityText(map, "status") == QStringLiteral("dry_run");
    } catch (const IdentityFormatError &) {
        valid = false;
    }
    if (!valid) refuseValue(QStringLiteral("État de remise non pris en charge."));
}

} // namespace kavelin::identity
