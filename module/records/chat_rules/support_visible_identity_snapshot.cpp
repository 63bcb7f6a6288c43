/*
 * Ranks versions of a support customer's identity and decides whether a newer one should replace
 * the one shown. Each snapshot is reduced to a display name, a usable phone, a country code and a
 * name tier. The score puts the tier first and uses phone and country as smaller bonuses. The
 * replacement test works on these same values, and lets a gained phone or country count only when
 * it does not lower the tier of a credible name.
 */
#include "chat_rules/support_visible_identity_snapshot.h"

#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"

namespace kavelin::message {

namespace identity_snapshot_detail {

QString snapshotPhone(const SupportVisibleIdentitySnapshot &s) {
    // Normalization only tests whether the phone is usable; the text is returned as received. A
    // phone that normalizes to nothing gives way to phoneNorm.
    if (s.phone && !normalizePhone(*s.phone).isEmpty()) return *s.phone;
    if (s.phoneNorm && !normalizePhone(*s.phoneNorm).isEmpty()) return *s.phoneNorm;
    return {};
}

bool resolvedMember(const SupportVisibleIdentitySnapshot &s) {
    return isResolvedSupportMemberProfile(s.isMemberResolved, s.profileKind);
}

bool passes(const SupportVisibleIdentitySnapshot &s, const std::optional<QString> &name, bool allowStructured) {
    // Only whether the name survives the filter matters here; the resulting text is discarded.
    return supportCandidateVisibleName(name, s.channel, s.supportConversation, allowStructured).has_value();
}

std::optional<QString> isoHint(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString clean = value->trimmed();
    if (!isTwoAsciiLetters(clean)) return std::nullopt;
    return clean.toUpper();
}

QString resolvedCountryIso(const SupportVisibleIdentitySnapshot &s) {
    auto hint = isoHint(s.countryIso);
    // The country field is tried only when countryIso is not two letters: countryIso "237" with
    // country "cm" gives the hint "CM".
    if (!hint) hint = isoHint(s.country);
    return isoFromPhone(snapshotPhone(s), hint.value_or(QString())).value_or(QString());
}

// Keeps only ASCII letters and digits after lower-casing, so "Jean-Paul" and "jean paul" share the
// key "jeanpaul" and do not count as a change of name.
QString compareKey(const QString &name) {
    QString key;
    for (const QChar c : name.toLower())
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9')))
            key.append(c);
    return key;
}

} // namespace identity_snapshot_detail

QString resolveEffectiveSupportDisplayNameFromSnapshot(const SupportVisibleIdentitySnapshot &s) {
    return resolveEffectiveSupportDisplayName(s.channel, s.fallbackLabel, s.supportConversation,
                                              identity_snapshot_detail::snapshotPhone(s),
                                              SupportDisplayNameCandidates{
                                                  .computedDisplayName = s.computedDisplayName,
                                                  .memberDisplayName = s.memberDisplayName,
                                                  .unknownContactDisplayName = s.unknownContactDisplayName,
                                                  .rawWhatsappDisplayName = s.rawWhatsappDisplayName,
                                                  .fallbackDisplayName = s.fallbackDisplayName,
                                                  .phoneNorm = s.phoneNorm,
                                                  .contactAgeLabel = s.contactAgeLabel,
                                                  .profileKind = s.profileKind,
                                                  .isMemberResolved = s.isMemberResolved,
                                              });
}

// The tests run from the strongest source to the weakest and the first match decides, so their
// order is the ranking itself.
int supportVisibleIdentityTier(const SupportVisibleIdentitySnapshot &s) {
    namespace d = identity_snapshot_detail;
    const bool member = d::resolvedMember(s);
    // A usable member name reaches the top tier even when the profile is not marked as resolved.
    if (d::passes(s, s.memberDisplayName, true)) return 7;
    if (member && d::passes(s, s.computedDisplayName, true)) return 6;
    // A contact age label alone marks the profile as unknown. A computed name then counts for tier
    // 5; with neither a resolved member nor an unknown profile it earns no tier.
    const bool unknownProfile = normalizeSupportProfileKind(s.profileKind) == QStringLiteral("unknown_whatsapp")
                                || supportIdentityTextOrNull(s.contactAgeLabel).has_value();
    if (d::passes(s, s.unknownContactDisplayName, false) || d::passes(s, s.rawWhatsappDisplayName, false)
        || (unknownProfile && d::passes(s, s.computedDisplayName, false)))
        return 5;
    // A usable phone outranks the fallback name and label: a snapshot with both a phone and a
    // fallback name gets 3, not 2.
    if (!d::snapshotPhone(s).isEmpty()) return 3;
    if (d::passes(s, s.fallbackDisplayName, member)) return 2;
    const auto label = supportIdentityTextOrNull(s.fallbackLabel);
    if (label && !isInvalidPlaceholderName(label, s.channel, s.supportConversation)) return 1;
    return 0;
}

int supportVisibleIdentityScore(const SupportVisibleIdentitySnapshot &s) {
    namespace d = identity_snapshot_detail;
    // The bonuses add at most 4, less than one tier step of 10, so they only separate equal tiers:
    // tier 3 with phone and country scores 34, tier 5 with neither scores 50.
    return supportVisibleIdentityTier(s) * 10 + (d::snapshotPhone(s).isEmpty() ? 0 : 3)
           + (d::resolvedCountryIso(s).isEmpty() ? 0 : 1);
}

bool hasImprovedVisibleIdentity(const SupportVisibleIdentitySnapshot &current, const SupportVisibleIdentitySnapshot &incoming) {
    namespace d = identity_snapshot_detail;
    const QString phoneC = d::snapshotPhone(current);
    const QString phoneI = d::snapshotPhone(incoming);
    const QString nameC = resolveEffectiveSupportDisplayNameFromSnapshot(current);
    const QString nameI = resolveEffectiveSupportDisplayNameFromSnapshot(incoming);
    const int tierC = supportVisibleIdentityTier(current);
    const int tierI = supportVisibleIdentityTier(incoming);
    const QString isoC = d::resolvedCountryIso(current);
    const QString isoI = d::resolvedCountryIso(incoming);

    // Each name is judged against its own snapshot, whose member status decides whether structured
    // names are allowed.
    const bool credibleC = d::passes(current, nameC, d::resolvedMember(current));
    const bool credibleI = d::passes(incoming, nameI, d::resolvedMember(incoming));
    // Both names must be credible before their keys are compared, so two rejected names never
    // count as the same name.
    const bool sameName = credibleC && credibleI && d::compareKey(nameC) == d::compareKey(nameI);
    // The name improves through a higher tier, or when a credible and different name replaces one
    // that was not credible.
    const bool nameImproved = tierC < tierI || (credibleI && !credibleC && nameC != nameI);
    const bool phoneGained = phoneC.isEmpty() && !phoneI.isEmpty();
    const bool countryGained = isoC.isEmpty() && !isoI.isEmpty();
    const bool gained = phoneGained || countryGained;

    // The same name from an equal or weaker source, with no phone or country gained, is no reason
    // to replace.
    if (sameName && !gained && tierC >= tierI) return false;
    // Protects a credible name: if the current one is tier 5 without a phone and the incoming one
    // is tier 3 with a phone, the current snapshot stays.
    if (gained && credibleC && tierI < tierC) return false;
    // The scores (supportVisibleIdentityScore) from the tiers, phones and countries worked out above.
    const auto score = [](int tier, const QString &phone, const QString &iso) {
        // These weights must match supportVisibleIdentityScore, or the two rankings would
        // disagree.
        return tier * 10 + (phone.isEmpty() ? 0 : 3) + (iso.isEmpty() ? 0 : 1);
    };
    if (!nameImproved && !gained) return score(tierC, phoneC, isoC) < score(tierI, phoneI, isoI);
    // Reached with a better name or a gain that was not refused above: at equal tiers and with the
    // same name, a newly known country is enough.
    return true;
}

} // namespace kavelin::message
