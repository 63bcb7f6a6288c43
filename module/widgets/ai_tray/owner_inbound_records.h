#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// The readers the owner's records share: a value's text form (a number as written, null as
// empty), a lenient integer, an array's object elements.
namespace owner_records {
QString textOf(json::View value);
// A number truncated, a text parsed as an integer; none otherwise.
std::optional<qint64> integerOf(json::View value);
// The object elements of an array, as views of it.
QList<json::View> coerceMapList(json::View value);
// The object as a value (a record keeps it to edit and write back); an empty one for others.
Json copyOfObject(json::View value);
} // namespace owner_records

// One rule of the backend's WhatsApp inbound automation: a trigger value and the response
// profile it runs.
struct OwnerWhatsAppInboundRule {
    std::optional<QString> id;
    QString code;
    QString label;
    QString triggerValue;
    QString matchScope = QStringLiteral("button_only");
    QString responseProfileCode;
    std::optional<QString> responseProfileLabel;
    bool isActive = false;
    qint64 sortOrder = 0;
    QString channel = QStringLiteral("whatsapp");
    Json metadata = Json::object();

    static OwnerWhatsAppInboundRule fromMap(json::View map);
    Json toSaveMap() const;
    struct Changes {
        std::optional<QString> code, label, triggerValue, matchScope, responseProfileCode;
        std::optional<std::optional<QString>> responseProfileLabel;
        std::optional<bool> isActive;
    };
    OwnerWhatsAppInboundRule copyWith(const Changes &changes) const;
};

// What the backend does when a rule matches: start the country sequence, send a quick reply, or nothing.
struct OwnerWhatsAppInboundResponseProfile {
    std::optional<QString> id;
    QString code;
    QString label;
    std::optional<QString> description;
    QString actionKind = QStringLiteral("noop");
    Json config = Json::object();
    bool isActive = false;
    qint64 sortOrder = 0;

    static OwnerWhatsAppInboundResponseProfile fromMap(json::View map);
    Json toSaveMap() const;
    struct Changes {
        std::optional<QString> code, label;
        std::optional<std::optional<QString>> description;
        std::optional<QString> actionKind;
        std::optional<Json> config;
        std::optional<bool> isActive;
        std::optional<qint64> sortOrder;
    };
    OwnerWhatsAppInboundResponseProfile copyWith(const Changes &changes) const;
    // The quick reply a "quick_reply_shortcut" profile sends, and to whom.
    std::optional<QString> quickReplyShortcut() const;
    QString quickReplyChannel() const;
};

// One quick reply a profile may name.
struct OwnerWhatsAppQuickReplyCatalogItem {
    QString channel = QStringLiteral("all");
    QString shortcut;
    QString contentPreview;

    static OwnerWhatsAppQuickReplyCatalogItem fromMap(json::View map);
};

using OwnerInboundProfiles = QList<OwnerWhatsAppInboundResponseProfile>;
using OwnerInboundRules = QList<OwnerWhatsAppInboundRule>;
using OwnerQuickReplyCatalog = QList<OwnerWhatsAppQuickReplyCatalogItem>;

// The JSON text of the profiles' written maps: two lists are the same for a save when these are.
QString serializeOwnerProfileDrafts(const OwnerInboundProfiles &profiles);

// The catalogue read from the quick-replies view's rows (the fallback when the owner controls'
// answer carries none): rows without a shortcut skipped, one per channel and shortcut (ignoring
// case), the first kept.
OwnerQuickReplyCatalog ownerQuickReplyCatalogFromRows(const QList<json::View> &rows);

} // namespace kavelin::message
