#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QList>
#include <QString>
#include <QVarLengthArray>
#include <optional>

namespace kavelin::workspace_inbox {

// Where the name shown for a customer came from.
enum class KavelinContactIdentitySource {
    workspaceContact,
    whatsappProfile,
    synchronizedContact,
    linkedMember,
    phone,
    whatsappFallback,
    conversationFallback
};
// The value's name alone ("workspaceContact"), as identity fingerprints use it.
QString kavelinContactIdentitySourceName(KavelinContactIdentitySource source);
// "KavelinContactIdentitySource." followed by the value's name.
QString kavelinContactIdentitySourceText(KavelinContactIdentitySource source);

// Name candidates found in a list row's contact and conversation (and their metadata maps).
struct KavelinContactIdentityHints {
    std::optional<QString> preferredDisplayName;
    std::optional<QString> whatsappProfileName;
    std::optional<QString> computedDisplayName;
    std::optional<QString> synchronizedDisplayName;
    std::optional<QString> memberDisplayName;
    bool memberResolved = false;

    static const KavelinContactIdentityHints &empty();
    // The names made in `texts`, the page's, when given.
    static KavelinContactIdentityHints fromPayloadMaps(const KavelinMapView &contactRow, const KavelinMapView &conversationRow,
                                                       json::TextStore *texts = nullptr);
    bool operator==(const KavelinContactIdentityHints &) const = default;
};

// Who a customer is, as every screen shows it.
struct KavelinResolvedContactIdentity {
    QString displayName;
    QString phone; // may be empty
    KavelinContactIdentitySource source = KavelinContactIdentitySource::conversationFallback;
    bool operator==(const KavelinResolvedContactIdentity &) const = default;
};

// What an identity is resolved from, pointing at the texts where the record holds them (made for
// every title: nothing is copied). A null pointer is an absent text.
struct KavelinContactIdentityInput {
    const QString *channel = nullptr;
    const std::optional<QString> *computedDisplayName = nullptr;
    QVarLengthArray<const QString *, 4> businessSenderNames; // the present ones
    const std::optional<QString> *contactDisplayName = nullptr;
    const std::optional<QString> *memberDisplayName = nullptr;
    bool memberResolved = false;
    const std::optional<QString> *contactPhone = nullptr;
    const std::optional<QString> *synchronizedDisplayName = nullptr;
    const std::optional<QString> *whatsappProfileName = nullptr;
    const std::optional<QString> *preferredDisplayName = nullptr;
};

// The most trustworthy safe name (placeholders, phone-like texts, line codes such as "WA2" and
// the business's own sender names refused), else the phone, else a fixed channel text.
KavelinResolvedContactIdentity resolveKavelinContactIdentity(const KavelinContactIdentityInput &input);

} // namespace kavelin::workspace_inbox
