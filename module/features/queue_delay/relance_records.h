#pragma once

#include "queue_delay_values/relance_values.h"
#include "runtime/json/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <any>
#include <optional>

// The follow-up queue's (Queue Delay) records: plain values, each built once by its lenient
// reader (missing or mistyped values fall back to fixed defaults) and never changed afterwards.
namespace kavelin::relance {

// Where a follow-up's price comes from.
enum class QueueDelayPriceSource { galbernAuto, conversationMessage, manualDiscount, manualAmount };
QueueDelayPriceSource queueDelayPriceSourceFromValue(const Json &value);
QString queueDelayPriceSourceWire(QueueDelayPriceSource source);

// Where a prospect typed in by hand came from, in the selector's order.
enum class QueueDelayLeadSource { kavelin, whatsApp, facebook, youtube, shopify, youCan, wordpress, webVisitor, other };
const QList<QueueDelayLeadSource> &queueDelayLeadSources();
QString queueDelayLeadSourceWire(QueueDelayLeadSource source);
QString queueDelayLeadSourceLabel(QueueDelayLeadSource source);

// What `copyWith` replaces (each given value replaces its field).
struct QueueDelayPriceSnapshotChanges {
    std::optional<QString> currency, priceText;
    std::optional<double> priceFcfa;
    std::optional<QString> oldPriceText;
    std::optional<double> oldPriceFcfa;
    std::optional<QString> nextPriceText;
    std::optional<double> nextPriceFcfa, discountPercent;
    std::optional<QString> threeXText;
    std::optional<double> threeXEachFcfa, threeXTotalFcfa;
    std::optional<QString> fiveXText;
    std::optional<double> fiveXEachFcfa, fiveXTotalFcfa, eurRate;
    std::optional<QDateTime> capturedAt, configUpdatedAt, countryUpdatedAt;
    std::optional<Json> raw;
    std::optional<QString> priceSource;
    std::optional<bool> priceIsManual;
};

// The price terms of one product in one country, from the pricing product Galbern or set by an
// agent. Amounts ending in "Fcfa" are FCFA (not minor units).
struct QueueDelayPriceSnapshot {
    QString productName = kRelanceDefaultProduct;
    QString countryIso2 = kRelanceDefaultCountry;
    QString countryName = QStringLiteral("Cameroun");
    QString currency = QStringLiteral("FCFA");
    QString priceText;
    std::optional<double> priceFcfa;
    std::optional<QString> oldPriceText;
    std::optional<double> oldPriceFcfa;
    std::optional<QString> nextPriceText;
    std::optional<double> nextPriceFcfa;
    std::optional<double> discountPercent;
    std::optional<QString> threeXText;
    std::optional<double> threeXEachFcfa;
    std::optional<double> threeXTotalFcfa;
    std::optional<QString> fiveXText;
    std::optional<double> fiveXEachFcfa;
    std::optional<double> fiveXTotalFcfa;
    double eurRate = kRelanceDefaultEurRate;
    std::optional<QDateTime> capturedAt;
    std::optional<QDateTime> configUpdatedAt;
    std::optional<QDateTime> countryUpdatedAt;
    Json raw = Json::object();
    QString priceSource = QStringLiteral("galbern_auto");
    bool priceIsManual = false;

    static QueueDelayPriceSnapshot fromMap(const Json &map);
    static QueueDelayPriceSnapshot empty(const QString &countryIso2, const QString &countryName, const QString &productName);
    QueueDelayPriceSnapshot copyWith(const QueueDelayPriceSnapshotChanges &changes) const;
    // Did not come from a server map.
    bool isMissing() const { return raw.is_object() ? raw.empty() : true; }
    // The key of the first FCFA amount no price can be (not finite, above 10^12, negative; an
    // instalment below -100, its total below -100 per instalment); none when every amount is
    // possible or absent. The discount is no amount: a surcharge is a negative discount.
    std::optional<QString> impossibleAmount() const;
};

// One follow-up row of the queue.
struct QueueDelayEntry {
    QString id;
    std::optional<QString> workspaceId;
    std::optional<QString> conversationId;
    QString phoneE164;
    QString phoneNorm;
    QString firstName;
    QString displayName;
    QString countryIso2 = kRelanceDefaultCountry;
    QString countryName = QStringLiteral("Cameroun");
    // Absent when the row has no readable due date: nothing is made up.
    std::optional<QDateTime> dueDate;
    std::optional<QDateTime> dueAt;
    QString comment;
    QString agentComment;
    QString status = QStringLiteral("active");
    QueueDelayPriceSnapshot priceSnapshot;
    QueueDelayPriceSource priceSource = QueueDelayPriceSource::galbernAuto;
    bool priceIsManual = false;
    Json selectedOfferSnapshot = Json::object();
    std::optional<double> manualDiscountPercent;
    std::optional<double> manualPriceFcfa;
    std::optional<double> manualBasePriceFcfa;
    std::optional<QString> conversationOfferMessageId;
    std::optional<QString> conversationOfferMessageSource;
    std::optional<QDateTime> conversationOfferMessageCreatedAt;
    std::optional<QString> conversationOfferExcerpt;
    std::optional<QString> queueDelayLabelId;
    Json queueDelayLabelPayload = Json::object();
    std::optional<QDateTime> removedAt;

    static QueueDelayEntry fromMap(const Json &map);
    // As QueueDelayPriceSnapshot::impossibleAmount, over the manual amounts and the snapshot.
    std::optional<QString> impossibleAmount() const;
};

// Who the customer of a conversation is, to prefill the form.
struct QueueDelayConversationSeed {
    QString conversationId;
    std::optional<QString> externalContactId;
    QString phone;
    QString phoneNorm;
    QString displayName;
    QString firstName;
    QString countryIso2 = kRelanceDefaultCountry;
    QString countryName = QStringLiteral("Cameroun");
    QString channel = QStringLiteral("whatsapp");
    std::optional<QString> assignedToMemberId;

    static QueueDelayConversationSeed fromMap(const Json &map);
    bool operator==(const QueueDelayConversationSeed &) const = default;
};

// A price offer the server found in one message of the conversation.
struct QueueDelayConversationOfferCandidate {
    QString messageId;
    QString source;
    std::optional<QDateTime> createdAt;
    QString excerpt;
    QString rawText;
    std::optional<double> discountPercent;
    std::optional<double> oneShotFcfa;
    std::optional<double> oldPriceFcfa;
    std::optional<double> threeXEachFcfa;
    std::optional<double> threeXTotalFcfa;
    std::optional<double> fiveXEachFcfa;
    std::optional<double> fiveXTotalFcfa;

    static QueueDelayConversationOfferCandidate fromMap(const Json &map);
    // "<price> • <discount>", each "—" when absent.
    QString displayTitle() const;
};

// A product a follow-up can be about, with its unit price and an optional bundle offer.
struct QueueDelayProductOption {
    QString name;
    std::optional<QString> id;
    std::optional<QString> shopName;
    QString description;
    QString currency = QStringLiteral("FCFA");
    std::optional<double> unitPriceFcfa;
    std::optional<int> bundleQuantity;
    std::optional<double> bundlePriceFcfa;

    static QueueDelayProductOption fromMap(const Json &map);
    static QueueDelayProductOption nameOnly(const QString &name);
    QString unitPriceLabel() const;
    QString priceSummary() const;
    bool operator==(const QueueDelayProductOption &) const = default;
};

// One page of a product search (at most 40).
struct QueueDelayProductSearchPage {
    QList<QueueDelayProductOption> products;
    bool hasMore = false;
};

// A shop of the workspace's sales catalog.
struct QueueDelaySalesStore {
    QString id;
    QString name;
    QString source;
    static QueueDelaySalesStore fromMap(const Json &map);
};

// A product of the workspace's sales catalog: its server map, read through the getters.
struct QueueDelaySalesProduct {
    Json data = Json::object();

    QString storeId() const;
    QString source() const;
    QString name() const;
    QString description() const;
    QString currency() const;
    bool usesGalbern() const;
    QString id() const;
    std::optional<QueueDelayPriceSnapshot> galbernSnapshot() const;
    std::optional<qint64> priceMinor() const;
    std::optional<qint64> exponent() const;
    bool hasPrice() const;
    QString priceLabel() const;
    // The order line: the item (or the Galbern product's name), quantity 1, source, shop.
    Json selection() const;
};

struct QueueDelaySalesCatalogData {
    QString workspaceId;
    QList<QueueDelaySalesStore> stores;
    QList<QueueDelaySalesProduct> products;
    static QueueDelaySalesCatalogData fromMap(const Json &map);
};

// The value of the repository's shared cache.
struct RelanceCacheEntry {
    QueueDelayEntry entry;
};

// A tab reserved ahead of the follow-up hand-off: the hand-off's own handle, passed on unchanged
// (empty when none was reserved).
using QueueDelayReservedTab = std::any;

// What the form answers once closed after a save.
struct QueueDelayFormResult {
    QueueDelayEntry entry;
    bool openFollowUp = false; // the agent asked to open the follow-up product
    QueueDelayReservedTab reservedTab;
};

// The seed of a conversation header: the phone normalised (digits with one leading "+"), the
// country from the code, else from the phone's calling code, else "CM"; the person's name without
// stray blanks; channel "whatsapp" when none.
QueueDelayConversationSeed queueDelaySeedFromHeaderIdentity(const QString &channel, const QString &conversationId,
                                                            const std::optional<QString> &countryIso,
                                                            const QString &displayName, const QString &phone,
                                                            const QString &externalContactId,
                                                            const QString &assignedToMemberId);

} // namespace kavelin::relance

