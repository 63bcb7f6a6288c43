/*
 * Settles which names, phones and country fields a conversation row carries into the cache when an
 * earlier row may already be held there. preserveVisibleIdentity works on a copy of the incoming
 * fields, cleans it, and turns both rows into snapshots. It then compares the snapshots in both
 * directions, which gives three outcomes: incoming better, a tie, or cached better. The helpers in
 * cache_identity keep no state, so a result depends on the rows passed in and on the shared
 * identity and phone rules.
 */
#include "team_inbox_cache/team_inbox_cache_identity_rules.h"

#include "chat_rules/phone_country_utils.h"
#include "chat_values/support_visible_identity.h"

namespace kavelin::message {

namespace cache_identity {

// Blank text and the word "null" in any letter case count as no value: " NULL " gives none, " Peru
// " gives "Peru".
std::optional<QString> clean(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty() || trimmed.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return trimmed;
}

std::optional<QString> clean(const QString &value) { return clean(std::optional<QString>(value)); }

// ASCII letters only, so an accented letter or a digit fails.
bool isTwoLetters(const QString &text) {
    if (text.size() != 2) return false;
    for (const QChar c : text)
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))) return false;
    return true;
}

// " pe " becomes "PE", while "PER" gives none.
std::optional<QString> twoLetterCode(const std::optional<QString> &value) {
    const auto cleaned = clean(value);
    if (!cleaned || !isTwoLetters(*cleaned)) return std::nullopt;
    return cleaned->toUpper();
}

// A two-letter country is taken for a code, not a name, and gives none here; resolvedIso can still
// use it as its hint.
std::optional<QString> countryName(const InboxConversationLocalFields &row) {
    const auto name = clean(row.country);
    if (name && isTwoLetters(*name)) return std::nullopt;
    return name;
}

// The hint is countryIso, or a two-letter country when that holds no code. The answer of
// isoFromPhone is checked again, so the result is two upper-case letters or none.
std::optional<QString> resolvedIso(const InboxConversationLocalFields &row) {
    std::optional<QString> hint = twoLetterCode(row.countryIso);
    if (!hint) hint = twoLetterCode(row.country);
    const std::optional<QString> iso = isoFromPhone(normalizePhone(row.phone), hint);
    if (!iso) return std::nullopt;
    const QString upper = iso->trimmed().toUpper();
    if (!isTwoLetters(upper)) return std::nullopt;
    return upper;
}

bool isSendersNumber(const std::optional<QString> &phone, const InboxConversationLocalFields &row) {
    return supportPhoneMatchesSenderDisplayNumber(phone, row.senderDisplayNumber);
}

// The source must match exactly, while the conversation kind matches in any letter case.
bool isSupport(const InboxConversationLocalFields &row) {
    return row.source == QLatin1String("teamSupport") || row.conversationKind.toLower() == QLatin1String("support");
}

std::optional<QString> customerPhone(const InboxConversationLocalFields &row) {
    return isSendersNumber(row.phone, row) ? std::nullopt : row.phone;
}

void clearSendersNumber(InboxConversationLocalFields &row) {
    if (isSendersNumber(row.phone, row)) row.phone.reset();
}

// Unlike clean, this treats the text "null" as a value.
bool blank(const std::optional<QString> &value) { return !value || value->trimmed().isEmpty(); }

// What the cache takes from the row it holds.
struct CachedIdentity {
    std::optional<QString> country;
    std::optional<QString> countryIso;
    // None when the held phone is the sender's own number.
    std::optional<QString> phone;
};

// Only blank fields are filled, so a value the incoming row has is never overwritten. The display
// names are not touched here.
void fillGaps(InboxConversationLocalFields &incoming, const InboxConversationLocalFields &cached, const CachedIdentity &kept) {
    const auto fill = [](std::optional<QString> &field, const std::optional<QString> &value) {
        if (blank(field) && !blank(value)) field = value;
    };
    fill(incoming.phone, kept.phone);
    fill(incoming.phoneNorm, cached.phoneNorm);
    fill(incoming.country, kept.country);
    fill(incoming.countryIso, kept.countryIso);
    fill(incoming.contactAgeLabel, cached.contactAgeLabel);
    fill(incoming.profileKind, cached.profileKind);
}

// The receipt is not passed in with the fields, so it is set separately under the new row's
// identity.
InboxConversationLocal withReceiptOf(InboxConversationLocalFields fields, const InboxConversationLocal &source) {
    InboxConversationLocal row(std::move(fields));
    if (const auto receipt = source.inboxDeliveryReceipt())
        InboxDeliveryReceiptProjection::setInboxDeliveryReceipt(row.identity(), receipt);
    return row;
}

} // namespace cache_identity

void TeamInboxCacheIdentityRules::normalizeCountryFields(InboxConversationLocalFields &row) {
    // Must run before country is overwritten: with country "pe" and no countryIso, "PE" is the
    // hint, and countryName then drops that text.
    const std::optional<QString> iso = cache_identity::resolvedIso(row);
    row.country = cache_identity::countryName(row);
    row.countryIso = iso;
}

SupportVisibleIdentitySnapshot TeamInboxCacheIdentityRules::snapshotOf(const InboxConversationLocalFields &row) {
    using cache_identity::isSendersNumber;
    SupportVisibleIdentitySnapshot s;
    s.fallbackDisplayName = row.displayName;
    s.computedDisplayName = row.computedDisplayName;
    s.memberDisplayName = row.memberDisplayName;
    s.unknownContactDisplayName = row.unknownContactDisplayName;
    s.rawWhatsappDisplayName = row.rawDisplayName;
    // Only the snapshot hides the sender's number; the row itself is unchanged.
    s.phone = isSendersNumber(row.phone, row) ? std::nullopt : row.phone;
    s.phoneNorm = isSendersNumber(row.phoneNorm, row) ? std::nullopt : row.phoneNorm;
    s.country = row.country;
    s.countryIso = row.countryIso;
    s.contactAgeLabel = row.contactAgeLabel;
    s.profileKind = row.profileKind;
    s.isMemberResolved = row.isMemberResolved;
    s.channel = row.channel;
    s.supportConversation = cache_identity::isSupport(row);
    s.fallbackLabel = supportVisibleFallbackName(row.channel.toLower(), s.supportConversation);
    return s;
}

bool TeamInboxCacheIdentityRules::hasImprovedIdentity(const InboxConversationLocal &incoming,
                                                      const InboxConversationLocal &cached) {
    InboxConversationLocalFields next = incoming.fields();
    normalizeCountryFields(next);
    return hasImprovedVisibleIdentity(snapshotOf(cached.fields()), snapshotOf(next));
}

InboxConversationLocal TeamInboxCacheIdentityRules::preserveVisibleIdentity(const std::optional<InboxConversationLocal> &cached,
                                                                            const InboxConversationLocal &incoming) {
    using namespace cache_identity;
    InboxConversationLocalFields next = incoming.fields();
    normalizeCountryFields(next);
    clearSendersNumber(next);
    if (!cached) return withReceiptOf(std::move(next), incoming);

    const InboxConversationLocalFields &held = cached->fields();
    const CachedIdentity kept{countryName(held), resolvedIso(held), customerPhone(held)};
    // Both snapshots are taken before any gap is filled, so the comparison rests on what each row
    // brought itself.
    const SupportVisibleIdentitySnapshot heldSnapshot = snapshotOf(held);
    const SupportVisibleIdentitySnapshot nextSnapshot = snapshotOf(next);
    // The second argument is the candidate measured against the first. The swapped call below
    // separates a tie from a better cached row.
    if (hasImprovedVisibleIdentity(heldSnapshot, nextSnapshot)) {
        fillGaps(next, held, kept);
        // A phone or country just filled in can change the ISO code, so it is resolved again.
        normalizeCountryFields(next);
    } else if (!hasImprovedVisibleIdentity(nextSnapshot, heldSnapshot)) {
        // A tie: keep what either row knows.
        fillGaps(next, held, kept);
        next.isMemberResolved = next.isMemberResolved || held.isMemberResolved;
        // Each name is judged by its own row's channel and support flag. If both are placeholders,
        // the incoming one stays.
        if (isInvalidPlaceholderName(next.displayName, next.channel, nextSnapshot.supportConversation) &&
            !isInvalidPlaceholderName(held.displayName, held.channel, heldSnapshot.supportConversation))
            next.displayName = held.displayName;
        normalizeCountryFields(next);
        // The filled phone was checked against the held row's sender number only; the incoming row
        // may carry another.
        clearSendersNumber(next);
    } else {
        // The cached identity is better: the incoming row takes it whole.
        next.displayName = held.displayName;
        // Held values are copied even when empty, so the names of two identities never mix: a
        // missing held member name clears the incoming one.
        next.computedDisplayName = held.computedDisplayName;
        next.memberDisplayName = held.memberDisplayName;
        next.unknownContactDisplayName = held.unknownContactDisplayName;
        next.rawDisplayName = held.rawDisplayName;
        next.phone = kept.phone;
        next.phoneNorm = held.phoneNorm;
        next.country = kept.country;
        next.countryIso = kept.countryIso;
        next.contactAgeLabel = held.contactAgeLabel;
        next.profileKind = held.profileKind;
        next.isMemberResolved = held.isMemberResolved;
        normalizeCountryFields(next);
    }
    // The receipt comes from the incoming row in every outcome, even when the cached identity
    // wins.
    return withReceiptOf(std::move(next), incoming);
}

} // namespace kavelin::message
