/*
 * Works out the name, picture, contact details and badge of a conversation header from the loaded
 * partner, the page's partner and the view model's facts. For a plain value the sources are tried
 * in a fixed order that differs by field, and blank text counts as absent. The name takes a longer
 * path: both partners become snapshots, the better one is completed from the other, the support
 * rules choose a name, the header's own rule checks it against the conversation type, and a last
 * presentation step gives the shown text and the tooltip.
 */
#include "chat_header_identity/chat_header_identity.h"

#include "chat_rules/owner_checks.h"
#include "chat_rules/support_visible_identity_snapshot.h"
#include "chat_values/support_visible_identity.h"
#include "display_names/kavelin_display_name_presentation.h"
#include "text_rules/display_name_rules.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace header_identity {

// Blank text becomes absent, so that callers can go on to the next source: "  Ana " gives "Ana",
// while "   " gives nullopt.
std::optional<QString> clean(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Like clean, and "null" in any case counts as absent.
std::optional<QString> pick(const std::optional<QString> &text) {
    // Cleaning comes first, so " NULL " with its spaces is caught by the comparison too.
    const std::optional<QString> c = clean(text);
    if (c && c->compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return c;
}

// The argument order is the precedence: b is looked at when a is absent, blank or "null". The
// result is nullopt when neither is usable.
std::optional<QString> firstOf(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (auto first = pick(a)) return first;
    return pick(b);
}

// The earliest value that is not blank wins. The test is clean and not pick, so the word "null"
// counts as a value here, unlike in firstOf.
std::optional<QString> firstClean(std::initializer_list<std::optional<QString>> values) {
    for (const std::optional<QString> &value : values)
        if (auto c = clean(value)) return c;
    return std::nullopt;
}

// Channel and profile kind are trimmed and lower-cased before the shared member rule sees them.
// partnerHasMemberIdentity asks the same rule but also hands over the member id, which a snapshot
// does not supply here.
bool snapshotHasMemberIdentity(const SupportVisibleIdentitySnapshot &s) {
    return hasSupportResolvedMemberIdentity(s.channel.trimmed().toLower(), s.isMemberResolved, s.memberDisplayName,
                                            s.profileKind ? std::optional(s.profileKind->trimmed().toLower()) : std::nullopt);
}

bool partnerHasMemberIdentity(const PartnerData &p, const QString &channel) {
    return hasSupportResolvedMemberIdentity(channel.trimmed().toLower(), p.isMemberResolved, p.memberDisplayName,
                                            p.profileKind ? std::optional(p.profileKind->trimmed().toLower()) : std::nullopt,
                                            p.memberId);
}

// Turns a partner into the form that merge and the identity comparison work on. The text fields
// are cleaned here, while the channel comes from the caller, so that both partners are judged
// under the same one.
SupportVisibleIdentitySnapshot snapshotOf(const PartnerData &p, const QString &channel) {
    SupportVisibleIdentitySnapshot s;
    s.fallbackDisplayName = clean(p.name);
    s.computedDisplayName = clean(p.computedDisplayName);
    s.memberDisplayName = clean(p.memberDisplayName);
    s.unknownContactDisplayName = clean(p.unknownContactDisplayName);
    s.rawWhatsappDisplayName = clean(p.rawWhatsappDisplayName);
    s.phone = clean(p.phone);
    s.phoneNorm = clean(p.phoneNorm);
    s.country = clean(p.countryName);
    s.countryIso = clean(p.countryIso);
    s.contactAgeLabel = clean(p.contactAgeLabel);
    s.profileKind = clean(p.profileKind);
    s.isMemberResolved = p.isMemberResolved;
    s.channel = channel;
    // Set whatever the conversation's real type is, so the first choice of a name follows the
    // support rules. The type itself comes into play later, in resolveChatUiHeaderDisplayName.
    s.supportConversation = true;
    s.fallbackLabel = supportVisibleFallbackName(channel, true);
    return s;
}

// Completes the better snapshot, field by field, with what the other one knows. The member fields
// can turn the order round: if the page is primary without a member identity and the loaded
// partner has one, the computed name, member name and profile kind come from the loaded partner
// first, while phone and country still come from the page first.
SupportVisibleIdentitySnapshot merge(const SupportVisibleIdentitySnapshot &loaded, const SupportVisibleIdentitySnapshot &page,
                                     bool loadedImproves) {
    const SupportVisibleIdentitySnapshot &primary = loadedImproves ? loaded : page;
    const SupportVisibleIdentitySnapshot &secondary = loadedImproves ? page : loaded;
    const bool primaryMember = snapshotHasMemberIdentity(primary);
    const bool secondaryMember = snapshotHasMemberIdentity(secondary);
    // The secondary becomes the member source just when it alone has a member identity. When both
    // or neither have one, the primary keeps its precedence.
    const SupportVisibleIdentitySnapshot &memberSource = !primaryMember && secondaryMember ? secondary : primary;
    SupportVisibleIdentitySnapshot m;
    // This is the same case split as for memberSource, so the computed name and the member name
    // prefer the same partner. Change the two conditions together.
    m.computedDisplayName = primaryMember || !secondaryMember ? firstOf(primary.computedDisplayName, secondary.computedDisplayName)
                                                              : firstOf(secondary.computedDisplayName, primary.computedDisplayName);
    // The inner call matters when the member source has no usable member name: the primary is
    // tried next, then the secondary.
    m.memberDisplayName = firstOf(memberSource.memberDisplayName,
                                  firstOf(primary.memberDisplayName, secondary.memberDisplayName));
    // There is no last step to the secondary here. When the primary is the member source and has
    // no profile kind, the merged kind stays absent even if the secondary has one.
    m.profileKind = firstOf(memberSource.profileKind, primary.profileKind);
    m.isMemberResolved = primary.isMemberResolved || secondary.isMemberResolved;
    m.supportConversation = primary.supportConversation || secondary.supportConversation;
    m.fallbackDisplayName = firstOf(primary.fallbackDisplayName, secondary.fallbackDisplayName);
    m.unknownContactDisplayName = firstOf(primary.unknownContactDisplayName, secondary.unknownContactDisplayName);
    m.rawWhatsappDisplayName = firstOf(primary.rawWhatsappDisplayName, secondary.rawWhatsappDisplayName);
    m.phone = firstOf(primary.phone, secondary.phone);
    m.phoneNorm = firstOf(primary.phoneNorm, secondary.phoneNorm);
    m.country = firstOf(primary.country, secondary.country);
    m.countryIso = firstOf(primary.countryIso, secondary.countryIso);
    m.contactAgeLabel = firstOf(primary.contactAgeLabel, secondary.contactAgeLabel);
    // Channel and fallback label are plain strings, so "nothing known" ends as an empty string
    // instead of nullopt.
    m.channel = pick(primary.channel).value_or(pick(secondary.channel).value_or(QString()));
    m.fallbackLabel = pick(primary.fallbackLabel).value_or(pick(secondary.fallbackLabel).value_or(QString()));
    return m;
}

// The words that name no one in a members' or group conversation.
bool isGenericName(const QString &name) {
    static const QStringList generic = {QStringLiteral("membre"),       QStringLiteral("profil"),  QStringLiteral("contact"),
                                        QStringLiteral("support team"), QStringLiteral("support"), QStringLiteral("kavelin"),
                                        QStringLiteral("team support")};
    // The whole name has to match: "Profil" is generic, "Profil Ana" is not. Nothing is trimmed
    // here, so callers pass trimmed text. An empty name counts as generic, which lets them go on
    // to their fallback.
    return name.isEmpty() || generic.contains(name.toLower());
}

} // namespace header_identity

// Support conversations and all others follow separate rules, but both try the name first and the
// fallback second. The type is compared trimmed and in lower case, so " Support " takes the
// support branch.
QString resolveChatUiHeaderDisplayName(const QString &name, const QString &channel, const QString &conversationType,
                                       const std::optional<QString> &fallbackName, const std::optional<QString> &phone) {
    const QString n = name.trimmed();
    const QString f = fallbackName ? fallbackName->trimmed() : QString();
    if (conversationType.trimmed().toLower() == QLatin1String("support")) {
        // The structured form is tested before the placeholder rule, so a structured member
        // display is kept whatever that rule would say of it. The fallback goes through the same
        // two tests in the same order.
        if (looksLikeStructuredSupportMemberDisplay(n)) return n;
        if (!isInvalidPlaceholderName(n, channel, true)) return n;
        if (looksLikeStructuredSupportMemberDisplay(f)) return f;
        if (!isInvalidPlaceholderName(f, channel, true)) return f;
        SupportDisplayNameCandidates candidates;
        // Both texts were refused above, yet they still go in as candidates. Each stands in for
        // the other when empty: with n empty and f "Contact", both candidates are "Contact"; with
        // both filled, f is the computed name and n the fallback.
        candidates.computedDisplayName = f.isEmpty() ? n : f;
        candidates.fallbackDisplayName = n.isEmpty() ? f : n;
        return resolveEffectiveSupportDisplayName(channel, supportVisibleFallbackName(channel, true), true,
                                                  phone.value_or(QString()), candidates);
    }
    const QString c = channel.trimmed().toLower();
    // The flag goes negated into stripTitlePrefix, so these three channels pass false and any
    // other channel, the empty one included, passes true.
    const bool visitorLike = c == QLatin1String("whatsapp") || c == QLatin1String("webvisitor") || c == QLatin1String("visitors");
    const QString strippedName = utils::stripTitlePrefix(n, !visitorLike).trimmed();
    if (!header_identity::isGenericName(strippedName)) return strippedName;
    const QString strippedFallback = utils::stripTitlePrefix(f, !visitorLike).trimmed();
    if (!header_identity::isGenericName(strippedFallback)) return strippedFallback;
    // The last resort is the name before its title was stripped, even if generic: "Support"
    // without a usable fallback stays "Support". "Contact" appears when there was no name at all.
    return n.isEmpty() ? QStringLiteral("Contact") : n;
}

ChatHeaderIdentityData resolveChatHeaderIdentity(const PartnerData &loaded, const PartnerData &page,
                                                 const ChatHeaderViewModelFacts &facts) {
    using namespace header_identity;
    ChatHeaderIdentityData identity;
    // The precedence differs by field: the loaded partner leads for the phone, the page for the
    // age label and the country. The view model's facts come last, where they have such a value.
    identity.phone = firstClean({loaded.phone, page.phone, facts.phone});
    identity.contactAgeLabel = firstClean({page.contactAgeLabel, loaded.contactAgeLabel});
    identity.countryIso = firstClean({page.countryIso, loaded.countryIso, facts.countryIso});
    identity.countryName = firstClean({page.countryName, loaded.countryName});
    // Settled before the snapshots are made, because both take it and the member rule depends on
    // it. It is empty when no source names a channel.
    const QString channel = firstClean({page.provider, loaded.provider, facts.channel}).value_or(QString());

    // The name: the better of the two partners' identities, then the header's own rule.
    SupportVisibleIdentitySnapshot pageSnapshot = snapshotOf(page, channel);
    SupportVisibleIdentitySnapshot loadedSnapshot = snapshotOf(loaded, channel);
    // The loaded snapshot gets the phone and country already settled across the sources, before
    // the two are compared. A phone known just from the facts thus takes part in the comparison
    // and the merge; the page snapshot keeps its own values.
    loadedSnapshot.phone = identity.phone;
    loadedSnapshot.country = identity.countryName;
    loadedSnapshot.countryIso = identity.countryIso;
    const SupportVisibleIdentitySnapshot merged =
        merge(loadedSnapshot, pageSnapshot, hasImprovedVisibleIdentity(pageSnapshot, loadedSnapshot));
    // First pass: the merged fields are offered to the support rules as candidates, together with
    // the channel's visible fallback name.
    SupportDisplayNameCandidates candidates;
    candidates.computedDisplayName = merged.computedDisplayName;
    candidates.memberDisplayName = merged.memberDisplayName;
    candidates.unknownContactDisplayName = merged.unknownContactDisplayName;
    candidates.rawWhatsappDisplayName = merged.rawWhatsappDisplayName;
    candidates.fallbackDisplayName = merged.fallbackDisplayName;
    candidates.phoneNorm = merged.phoneNorm;
    candidates.contactAgeLabel = merged.contactAgeLabel;
    candidates.profileKind = merged.profileKind;
    candidates.isMemberResolved = merged.isMemberResolved;
    const QString effective = resolveEffectiveSupportDisplayName(channel, supportVisibleFallbackName(channel, true), true,
                                                                 identity.phone.value_or(QString()), candidates);
    // Second pass: channel, type and phone now come from the view model's facts, not from the
    // values settled above, and its first name is the fallback if the chosen name is refused.
    QString chatName = resolveChatUiHeaderDisplayName(effective, facts.channel, facts.conversationType, facts.firstName,
                                                      facts.phone);
    // Runs of white space become one space, so a name holding a line break or tabs stays on one
    // line. The pattern is static so that it is built once.
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    chatName = chatName.replace(spaces, QStringLiteral(" ")).trimmed();
    KavelinDisplayNameInputs presented;
    presented.channel = channel;
    presented.computedDisplayName = merged.computedDisplayName;
    presented.contactAgeLabel = merged.contactAgeLabel;
    presented.countryIso = merged.countryIso;
    // The checked name goes in beside the merged fields, so the presentation step starts from the
    // title chosen above and not from a raw partner name.
    presented.displayName = chatName;
    presented.isMemberResolved = merged.isMemberResolved;
    presented.memberDisplayName = merged.memberDisplayName;
    presented.phone = identity.phone;
    presented.phoneNorm = merged.phoneNorm;
    presented.profileKind = merged.profileKind;
    presented.rawWhatsappDisplayName = merged.rawWhatsappDisplayName;
    presented.unknownContactDisplayName = merged.unknownContactDisplayName;
    const KavelinPresentedName name = presentKavelinDisplayName(presented);
    identity.displayName = clean(name.text);
    // A blank presentation falls back to the checked name, so displayName is set in either case,
    // and fullName below can rely on it.
    if (!identity.displayName) identity.displayName = chatName;

    // The avatar follows the member identity.
    if (partnerHasMemberIdentity(loaded, channel)) {
        // With a member identity the loaded partner's picture leads, and the page's one fills in
        // if it is missing.
        identity.avatarUrl = firstClean({loaded.avatarUrl, page.avatarUrl});
    } else if (auto pageAvatar = clean(page.avatarUrl)) {
        // Without a loaded member identity, the picture the page was opened with wins.
        identity.avatarUrl = pageAvatar;
    } else if (clean(loaded.memberId) || partnerHasMemberIdentity(page, channel)) {
        // Reached when the page has no picture. The loaded one is used if the loaded partner has a
        // member id or the page's partner counts as a member; otherwise the avatar stays absent,
        // even if the loaded partner has a picture.
        identity.avatarUrl = clean(loaded.avatarUrl);
    }
    identity.invoiceRef = firstClean({page.billRef, loaded.billRef});
    identity.memberId = firstClean({loaded.memberId, page.memberId, facts.directCounterpartMemberId});
    // The tooltip serves as the full name. When it is empty or blank, the full name repeats the
    // display name.
    identity.fullName = clean(name.tooltip.isEmpty() ? std::optional<QString>() : std::optional(name.tooltip));
    if (!identity.fullName) identity.fullName = identity.displayName;
    // Set without looking at the phone, so a true value does not mean that identity.phone is
    // present.
    identity.canCopyPhone = true;
    return identity;
}

// The page's partner takes no part here: the badge is decided from the view model's counterpart id
// and the loaded partner's member id.
ChatHeaderPresenceState resolveChatHeaderPresence(const PartnerData &loaded, const ChatHeaderViewModelFacts &facts) {
    ChatHeaderPresenceState presence;
    presence.presenceShown = true;
    presence.ownerBadgeShown = shouldShowOwnerBadge(facts.directCounterpartMemberId, loaded.memberId);
    return presence;
}

} // namespace kavelin::message
