#pragma once

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <optional>

// The follow-up queue's (Queue Delay) records as the inbox reads and sends them.
namespace kavelin::relance {

// A saved Queue Delay entry. Never fails to read: missing values stay empty.
struct QueueDelayEntry {
    QString id;
    std::optional<QString> workspaceId;
    QString conversationId;
    QString status = QStringLiteral("active");
    bool removed = false; // the entry has a removal time
    QString queueDelayLabelId;
    Json queueDelayLabelPayload = Json::object();

    // The entry map, or a map holding it under "entry"; the label from "queue_delay_label_id"
    // and "queue_delay_label" (its "id" when the first is absent).
    static QueueDelayEntry fromMap(const Json &map);
};

// Who the entry is about, as the form starts from it.
struct QueueDelayConversationSeed {
    QString conversationId;
    QString externalContactId;
    QString phoneE164;
    QString phoneNorm;
    QString displayName;
    QString firstName;
    QString countryIso = QStringLiteral("CM");
    QString countryName;
    QString channel = QStringLiteral("whatsapp");
    QString assignedToMemberId;

    static QueueDelayConversationSeed fromMap(const Json &map);
    Json toMap() const;
    bool operator==(const QueueDelayConversationSeed &) const = default;
};

// An offer the customer was sent lately, which the entry may follow up.
struct QueueDelayConversationOfferCandidate {
    QString id;
    QString title;
    QString productId;
    static QueueDelayConversationOfferCandidate fromMap(const Json &map);
};

// A product the entry may be about, with its prices (currency → amount, as listed).
struct QueueDelayProductOption {
    QString id;
    QString name;
    Json prices = Json::array();
    static QueueDelayProductOption fromMap(const Json &map);
    // "15 000 FCFA" of the first price, empty without one.
    QString priceText() const;
    bool operator==(const QueueDelayProductOption &) const = default;
};

struct QueueDelayProductSearchPage {
    QList<QueueDelayProductOption> products;
    bool hasMore = false;
};

// What the form answers once closed after a save.
struct QueueDelayFormResult {
    QueueDelayEntry entry;
    bool openFollowUp = false; // the agent asked to open the follow-up product
    QString reservedTab;
};

// The maps of a list answer, of one map, or of a wrapper's "items", "rows" or "data" list.
QList<Json> relanceListFromResponse(const Json &answer);
// The name, or "Cameroun" for "CM", else the code.
QString relanceFallbackCountryName(const QString &name, const QString &code);
// The seed of a conversation header: the phone normalised (digits with one leading "+"), the
// country from the code, else from the phone's calling code, else "CM"; the person's name without
// stray blanks; channel "whatsapp" when none.
QueueDelayConversationSeed queueDelaySeedFromHeaderIdentity(const QString &channel, const QString &conversationId,
                                                            const std::optional<QString> &countryIso,
                                                            const QString &displayName, const QString &phone,
                                                            const QString &externalContactId,
                                                            const QString &assignedToMemberId);

} // namespace kavelin::relance
