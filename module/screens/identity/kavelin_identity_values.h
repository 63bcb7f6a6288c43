#pragma once

#include "runtime/json/json.h"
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
const Json &identityMap(const Json &value);
const Json &identityRows(const Json &value);
QString identityText(const Json &map, const char *key);
QString identityId(const Json &map, const char *key);
// A lower-case UUID text, exactly.
bool isIdentityUuid(const QString &text);
Instant identityDate(const Json &map, const char *key);
QString identityChoice(const Json &map, const char *key, const QSet<QString> &allowed);
QString identityRevision(const Json &map);
bool identityBool(const Json &map, const char *key);
const Json &identityEnvelopeVersions(const Json &value, const QSet<qint64> &versions);
const Json &identityEnvelope(const Json &value); // contract version 2
void identityDryRunDelivery(const Json &value);

// The eight product keys, and the three this client may offer, assign and accept.
const QSet<QString> &identityProductKeys();
const QSet<QString> &kavelinScopeProductKeys();

} // namespace kavelin::identity
