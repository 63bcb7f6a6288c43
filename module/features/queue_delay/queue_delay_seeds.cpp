/*
 * Prepares the contact details that a follow-up form starts from. One function derives a seed from
 * an inbox conversation row, filling gaps from other fields such as the phone number. The other
 * combines two optional seeds field by field, with the preferred one winning wherever it has a
 * value.
 */
#include "queue_delay/queue_delay_seeds.h"

#include "queue_delay_values/relance_values.h"
#include "chat_values/phone_country_rules.h"

namespace kavelin::relance {

namespace launcher_seeds {

// Turns a plain string into an optional, so it can stand in the same candidate lists as the fields
// that are optional already.
std::optional<QString> given(const QString &text) { return relanceNullable(text); }

QString firstOr(const QList<std::optional<QString>> &values, const QString &fallback = {}) {
    return relanceFirstNonEmpty(values).value_or(fallback);
}

} // namespace launcher_seeds

QueueDelayConversationSeed queueDelaySeedFromConversation(const message::InboxConversationLocalFields &row) {
    namespace d = launcher_seeds;
    QueueDelayConversationSeed seed;
    seed.conversationId = row.id;
    seed.externalContactId = row.externalContactId;
    seed.assignedToMemberId = row.assignedToMemberId;
    seed.channel = row.channel;
    seed.phone = message::normalizePhone(row.phone);
    // A stored normalized number wins. Otherwise it is derived from seed.phone without its leading
    // plus, so "+22501" gives "22501"; with neither, phoneNorm keeps its initial value. seed.phone
    // must therefore be set first.
    if (row.phoneNorm && !row.phoneNorm->trimmed().isEmpty()) seed.phoneNorm = row.phoneNorm->trimmed();
    else if (!seed.phone.isEmpty()) seed.phoneNorm = seed.phone.startsWith(QLatin1Char('+')) ? seed.phone.mid(1) : seed.phone;
    // Candidates are tried from left to right, with the phone number last so that a contact
    // without a name can still be labelled.
    const QString name = relanceCleanPersonName(relanceFirstNonEmpty({row.computedDisplayName, row.memberDisplayName,
                                                                      row.unknownContactDisplayName, row.rawDisplayName,
                                                                      d::given(row.displayName), d::given(seed.phone)})
                                                    .value_or(QString()));
    seed.displayName = name;
    // The full cleaned name is used here too; it is not split into first and last name.
    seed.firstName = name;
    // The row's own code comes first, then the one read from the phone number, then the default
    // country. It is settled before the next line, which may look up the country name from it.
    seed.countryIso2 = d::firstOr({row.countryIso, message::isoFromPhone(seed.phone)}, kRelanceDefaultCountry).toUpper();
    seed.countryName = row.country && !row.country->trimmed().isEmpty() ? row.country->trimmed() : relanceCountryNameForIso2(seed.countryIso2);
    return seed;
}

std::optional<QueueDelayConversationSeed> mergeQueueDelayLauncherSeeds(const std::optional<QueueDelayConversationSeed> &base,
                                                                       const std::optional<QueueDelayConversationSeed> &preferred) {
    namespace d = launcher_seeds;
    // With only one seed present it is returned as it is, without the cleaning and defaults
    // applied below. With both absent the result is none.
    if (!base) return preferred;
    if (!preferred) return base;
    const QueueDelayConversationSeed &b = *base;
    const QueueDelayConversationSeed &p = *preferred;
    QueueDelayConversationSeed merged;
    // Blanks alone count as missing, but an id that is kept is copied untrimmed.
    merged.conversationId = p.conversationId.trimmed().isEmpty() ? b.conversationId : p.conversationId;
    merged.externalContactId = relanceFirstNonEmpty({p.externalContactId, b.externalContactId});
    merged.phone = d::firstOr({d::given(p.phone), d::given(b.phone)});
    merged.phoneNorm = d::firstOr({d::given(p.phoneNorm), d::given(b.phoneNorm)});
    merged.channel = d::firstOr({d::given(p.channel), d::given(b.channel)}, QStringLiteral("whatsapp"));
    merged.assignedToMemberId = relanceFirstNonEmpty({p.assignedToMemberId, b.assignedToMemberId});
    merged.displayName = relanceCleanPersonName(relanceFirstNonEmpty({d::given(p.displayName), d::given(b.displayName)}));
    // The preferred seed's display name is tried before the base's first name, so a preferred seed
    // with only "Awa" as display name is not overridden by an older first name.
    merged.firstName = relanceCleanPersonName(
        relanceFirstNonEmpty({d::given(p.firstName), d::given(p.displayName), d::given(b.firstName), d::given(b.displayName)}));
    // Kept as an optional so that the default country is applied only after both seeds have been
    // tried; the code and the name resolution below start from the same choice.
    const std::optional<QString> code = relanceFirstNonEmpty({d::given(p.countryIso2), d::given(b.countryIso2)});
    merged.countryIso2 = code.value_or(kRelanceDefaultCountry).toUpper();
    merged.countryName =
        relanceResolvedCountryName(relanceFirstNonEmpty({d::given(p.countryName), d::given(b.countryName)}), code.value_or(kRelanceDefaultCountry));
    return merged;
}

} // namespace kavelin::relance
