#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "runtime/time/instant.h"

#include <QSet>
#include <QString>
#include <stdexcept>

namespace kavelin::identity {

// An identity answer that is not exactly what the client relies on. The message is French but
// never shown as it is: screens pass every failure through `identityError`.
class IdentityFormatError : public std::runtime_error {
public:
    explicit IdentityFormatError(QString message) : std::runtime_error("identity_format"), message(std::move(message)) {}
    QString message;
};

// The strict readers of identity answers: the value, or an IdentityFormatError. Nothing is
// defaulted, coerced or repaired. The map and list readers answer the value they were given.
json::View identityMap(json::View value);
json::View identityRows(json::View value);
QString identityText(json::View map, const char *key);
QString identityId(json::View map, const char *key);
// A lower-case UUID text, exactly.
bool isIdentityUuid(const QString &text);
Instant identityDate(json::View map, const char *key);
QString identityChoice(json::View map, const char *key, const QSet<QString> &allowed);
QString identityRevision(json::View map);
bool identityBool(json::View map, const char *key);
json::View identityEnvelopeVersions(json::View value, const QSet<qint64> &versions);
json::View identityEnvelope(json::View value); // contract version 2
void identityDryRunDelivery(json::View value);

// The eight product keys, and the three this client may offer, assign and accept.
const QSet<QString> &identityProductKeys();
const QSet<QString> &kavelinScopeProductKeys();

} // namespace kavelin::identity
