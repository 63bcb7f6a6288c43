#include "workspace_inbox/kavelin_workspace_contact.h"

#include "chat_values/json_values.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QRegularExpression>

namespace kavelin::workspace_inbox {

using namespace kavelin::message;

namespace {

std::optional<QString> contactCountryIso(const KavelinMapView &row) {
    static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
    const KavelinMapView metadata(row.member("metadata"));
    for (const KavelinMapView *source : {&row, &metadata})
        for (const char *key : {"country_iso", "countryIso", "iso_country_code", "country"}) {
            const json::View value = source->member(key);
            if (value.isNull()) continue;
            const QString code = json_values::text(value).trimmed().toUpper();
            if (twoLetters.match(code).hasMatch()) return code;
        }
    return std::nullopt;
}

} // namespace

KavelinWorkspaceContact KavelinWorkspaceContact::fromMap(const KavelinMapView &row) {
    KavelinWorkspaceContact contact;
    contact.id = kavelinText(row.member("id"));
    contact.provider = kavelinText(row.member("provider"), QStringLiteral("whatsapp"));
    contact.phone = kavelinNullableText(row.member("phone_e164"));
    contact.displayName = kavelinNullableText(row.member("display_name"));
    contact.avatarUrl = kavelinNullableText(row.member("avatar_url"));
    contact.countryIso = contactCountryIso(row);
    return contact;
}

} // namespace kavelin::workspace_inbox
