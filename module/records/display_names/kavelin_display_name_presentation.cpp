/*
 * Chooses the text, tooltip and source label for one row by running prioritised candidate lists
 * through small filters. Each filter walks its list in order and returns the first candidate that
 * passes; the filters differ in what they test and which form of the text they hand back. The main
 * function first derives phone, country and member candidate, then takes either the customer path,
 * which builds name and tooltip separately, or the member path, which uses one text for both. The
 * order inside each list is the priority rule, so reordering entries changes the visible name.
 */
#include "display_names/kavelin_display_name_presentation.h"

#include "chat_rules/phone_country_utils.h"
#include "inbox_rules/kavelin_display_name_rules.h"
#include "inbox_rules/kavelin_ecma_pattern.h"

#include <QList>
#include <QStringList>

namespace kavelin::message {

namespace display_name_presentation {

using Candidates = QList<std::optional<QString>>;

const QString kContactSupport = QStringLiteral("Contact support");

// Blank text counts as absent, so a candidate made of spaces lets the search move on instead of
// ending it.
std::optional<QString> nonBlank(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Tests the cleaned form but returns the uncleaned one, with only country text and whitespace
// normalised, so the tooltip can show what cleaning removed. Invoice-only names are not skipped
// here, unlike in firstCleanValid.
std::optional<QString> firstRawValid(const Candidates &candidates) {
    for (const auto &candidate : candidates) {
        const auto value = nonBlank(candidate);
        if (!value) continue;
        if (firstValidDisplayCandidate({cleanKavelinDisplayName(*value)}))
            return normalizeKavelinCountryDisplayText(*value).simplified();
    }
    return std::nullopt;
}

// Tests and returns the cleaned form. The invoice check runs after cleaning, so a name that is
// reduced to an invoice reference is passed over too.
std::optional<QString> firstCleanValid(const Candidates &candidates) {
    for (const auto &candidate : candidates) {
        const auto value = nonBlank(candidate);
        if (!value) continue;
        const QString cleaned = cleanKavelinDisplayName(*value);
        if (isInvoiceOnlyDisplayName(cleaned)) continue;
        if (const auto valid = firstValidDisplayCandidate({cleaned})) return cleaned;
    }
    return std::nullopt;
}

// Returns the canonical form itself, whereas firstMemberCanonical uses that form as a test and
// returns the normalised text.
std::optional<QString> firstMemberValid(const Candidates &candidates) {
    for (const auto &candidate : candidates) {
        const auto value = nonBlank(candidate);
        if (!value) continue;
        const std::optional<QString> canonical = canonicalKavelinMemberName(*value);
        if (canonical && !isInvoiceOnlyDisplayName(*canonical)) return canonical;
    }
    return std::nullopt;
}

std::optional<QString> firstMemberCanonical(const Candidates &candidates) {
    for (const auto &candidate : candidates) {
        const auto value = nonBlank(candidate);
        if (!value) continue;
        const QString normalized = normalizeKavelinCountryDisplayText(*value).simplified();
        if (normalized.isEmpty() || isInvoiceOnlyDisplayName(normalized)) continue;
        if (canonicalKavelinMemberName(normalized)) return normalized;
    }
    return std::nullopt;
}

// A value the row gives: absent when blank or the word null.
std::optional<QString> given(const std::optional<QString> &value) {
    const auto trimmed = nonBlank(value);
    if (!trimmed || trimmed->compare(QLatin1String("null"), Qt::CaseInsensitive) == 0) return std::nullopt;
    return trimmed;
}

// Applies the same trimming and cleaning as firstCleanValid, so that its result can be compared
// with the chosen name to find the source. Both must change together.
std::optional<QString> cleaned(const std::optional<QString> &value) {
    const auto trimmed = nonBlank(value);
    if (!trimmed) return std::nullopt;
    return cleanKavelinDisplayName(*trimmed);
}

} // namespace display_name_presentation

KavelinPresentedName presentKavelinDisplayName(const KavelinDisplayNameInputs &in) {
    using namespace display_name_presentation;
    const std::optional<QString> phoneCandidate = firstValidDisplayCandidate({in.phone, in.phoneNorm});
    std::optional<QString> country = isoFromPhone(phoneCandidate, in.countryIso);
    // Anything but two letters after trimming and upper-casing is dropped: " fr" becomes "FR",
    // while "FRA" leaves the tooltip without a country line.
    if (country) {
        *country = country->trimmed().toUpper();
        static const QRegularExpression twoLetters(QStringLiteral("^[A-Z]{2}$"));
        if (!twoLetters.match(*country).hasMatch()) country.reset();
    }
    const QString kind = in.profileKind.value_or(QString()).trimmed().toLower();
    const bool kindMember = kind == QLatin1String("member");
    // Stays empty outside the "members" channel. Inside it, the computed and display names may
    // also serve as member names, even when the row is not marked as resolved.
    std::optional<QString> channelMember;
    if (in.channel.value_or(QString()).trimmed().toLower() == QLatin1String("members"))
        channelMember = firstMemberValid({in.memberDisplayName, in.computedDisplayName, in.displayName});
    // The computed name counts as a member name when the profile kind or the resolved flag says
    // so; otherwise its slot holds nothing and the search falls to channelMember.
    const std::optional<QString> memberCandidate = [&] {
        const auto found = firstMemberValid({in.memberDisplayName, kindMember ? in.computedDisplayName : std::nullopt,
                                             in.isMemberResolved ? in.computedDisplayName : std::nullopt});
        return found ? found : channelMember;
    }();

    // All three conditions must hold. A resolved member without a usable name still goes down the
    // member path, while a "members" row with no valid member name, no member kind and no resolved
    // flag is presented as a customer.
    if (!memberCandidate && !kindMember && !in.isMemberResolved) {
        const QString primary = firstCleanValid({in.unknownContactDisplayName, in.rawWhatsappDisplayName,
                                                 in.computedDisplayName, in.displayName, phoneCandidate})
                                    .value_or(kContactSupport);
        // Searched separately from the primary name, so the two can come from different
        // candidates: an invoice-only contact name can be the raw text while the primary comes
        // from the next valid source.
        const QString raw = firstRawValid({in.unknownContactDisplayName, in.rawWhatsappDisplayName, in.computedDisplayName,
                                           in.displayName})
                                .value_or(primary);
        std::optional<QString> age = given(in.contactAgeLabel);
        if (!age) {
            static const QRegularExpression trailingAge =
                kavelinEcmaPattern(QStringLiteral("\\s+([+-]?\\d{1,3}\\s*[DWMY])$"), true);
            // Used when the row gives no age label. A raw name "Awa 12 D" captures "12 D", which
            // becomes "12D" once inner spaces are removed.
            const QRegularExpressionMatch match = trailingAge.match(raw.trimmed());
            if (match.hasMatch()) {
                QString label = match.captured(1);
                label.removeIf([](QChar c) { return c.isSpace(); });
                age = label.toUpper();
            }
        }
        QStringList lines{raw};
        // The primary name gets its own line when cleaning the raw text does not already produce
        // it, which avoids showing the same name twice.
        if (cleanKavelinDisplayName(raw) != primary) lines << primary;
        if (phoneCandidate) lines << *phoneCandidate;
        if (country) lines << QStringLiteral("Pays : ") + *country;
        if (age) lines << QStringLiteral("Age conversation : ") + *age;
        // The checks below follow the priority order of the primary search, so when two sources
        // clean to the same name the earlier one is reported. An absent input never equals the
        // primary name.
        QString source = QStringLiteral("fallback");
        if (cleaned(in.unknownContactDisplayName) == primary) source = QStringLiteral("unknown_contact");
        else if (cleaned(in.rawWhatsappDisplayName) == primary) source = QStringLiteral("raw_whatsapp");
        else if (cleaned(in.computedDisplayName) == primary) source = QStringLiteral("computed");
        else if (cleaned(in.displayName) == primary) source = QStringLiteral("display");
        else if (phoneCandidate == primary) source = QStringLiteral("phone");
        return {primary, lines.join(QStringLiteral(" | ")), false, source};
    }

    // Member sources come before the display name and phone, which are last resorts here. The
    // result is normalised text that passed the member test, and it feeds the tooltip function
    // next.
    const QString canonical =
        firstMemberCanonical({in.memberDisplayName, kindMember ? in.computedDisplayName : std::nullopt,
                              in.isMemberResolved ? in.computedDisplayName : std::nullopt, channelMember, in.displayName,
                              phoneCandidate})
            .value_or(kContactSupport);
    QString shown = memberTooltipFromCanonicalIdentity(canonical);
    if (shown.isEmpty())
        shown = firstMemberValid({memberCandidate, in.computedDisplayName, in.displayName, phoneCandidate}).value_or(canonical);
    // The source depends on whether a member candidate was found, not on which text ended up
    // shown.
    return {shown, shown, true, memberCandidate ? QStringLiteral("member") : QStringLiteral("member_fallback")};
}

} // namespace kavelin::message
