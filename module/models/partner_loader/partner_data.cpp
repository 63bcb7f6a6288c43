/*
 * Classifies conversations, picks the person to show for them and turns a support-inbox row into
 * PartnerData; the rest are small parsing and date rules that share no state. The resolver applies
 * them to the rows it has read, and a start date ends as a signed label through addSixMonths and
 * elapsedLabel. A rule that returns an optional gives none when its input holds nothing usable, so
 * callers can try their next source. Dates without a time are placed at midnight in the
 * workspace's zone, and resolveMemberSince needs that same zone to recognise them.
 */
#include "partner_loader/partner_data.h"

#include "support_inbox/kavelin_timezone_contract.h"
#include "chat_values/phone_country_rules.h"
#include "chat_values/support_visible_identity.h"
#include "display_names/kavelin_display_name_presentation.h"
#include "runtime/json/json_lenient.h"
#include "text_rules/display_name_rules.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <cmath>

namespace kavelin::message {

using namespace kavelin::utils;

namespace {

bool nonEmpty(const std::optional<QString> &text) { return text && !text->trimmed().isEmpty(); }

// An unknown zone name falls back to the machine's zone, so date arithmetic still has a valid zone
// to work in.
QTimeZone workspaceZone() {
    const QTimeZone zone(KavelinTimezoneContract::instance().currentName().toUtf8());
    return zone.isValid() ? zone : QTimeZone::systemTimeZone();
}

} // namespace

bool PartnerConversationInfo::isSupport() const { return kind && kind->toLower() == QLatin1String("support"); }

// The members channel is ruled out before the contact id is looked at, so an external contact id
// cannot turn it into an inbox conversation. A channel not listed here counts only when such an id
// is present.
bool PartnerConversationInfo::isSupportInbox() const {
    if (!isSupport()) return false;
    const QString lower = channel.value_or(QString()).toLower();
    if (lower == QLatin1String("members")) return false;
    return nonEmpty(externalContactId) || lower.isEmpty() || lower == QLatin1String("visitors")
           || lower == QLatin1String("webvisitor") || lower == QLatin1String("whatsapp");
}

std::optional<QString> PartnerConversationInfo::pickCounterpart() const {
    for (const auto &id : {directMemberA, directMemberB})
        if (nonEmpty(id)) return id->trimmed();
    for (const QString &id : memberIds)
        if (!id.trimmed().isEmpty()) return id.trimmed();
    for (const auto &id : {requesterMemberId, creatorMemberId})
        if (nonEmpty(id)) return id->trimmed();
    return std::nullopt;
}

// The name passes through two stages: the candidates are first resolved to one visible name, which
// then feeds the presentation step together with the same raw fields. Billing and presence fields
// stay unset here.
PartnerData PartnerSupportSummary::toPartnerData() const {
    const QString normalised = normalizePhone(phone);
    const auto iso = isoFromPhone(normalised, countryIso);
    const QString lowerChannel = channel.value_or(QString()).trimmed().toLower();
    const QString fallback = lowerChannel == QLatin1String("webvisitor") || lowerChannel == QLatin1String("visitors")
                                 ? QStringLiteral("Visiteur")
                                 : QStringLiteral("Contact support");
    const QString visible = resolveEffectiveSupportDisplayName(
        channel.value_or(QString()), fallback, true, normalised,
        SupportDisplayNameCandidates{.computedDisplayName = computedDisplayName,
                                     .memberDisplayName = memberDisplayName,
                                     .unknownContactDisplayName = unknownContactDisplayName,
                                     .rawWhatsappDisplayName = rawWhatsappDisplayName,
                                     .fallbackDisplayName = displayName,
                                     .phoneNorm = phoneNorm,
                                     .contactAgeLabel = contactAgeLabel,
                                     .profileKind = profileKind,
                                     .isMemberResolved = isMemberResolved});
    KavelinDisplayNameInputs inputs;
    inputs.channel = channel;
    inputs.computedDisplayName = computedDisplayName;
    inputs.contactAgeLabel = contactAgeLabel;
    inputs.countryIso = iso;
    inputs.displayName = visible;
    inputs.isMemberResolved = isMemberResolved;
    inputs.memberDisplayName = memberDisplayName;
    // Presentation still gets the raw phone when normalising leaves nothing, whereas the partner's
    // own phone is set only from a normalised number.
    inputs.phone = normalised.isEmpty() ? phone : std::optional<QString>(normalised);
    inputs.phoneNorm = phoneNorm;
    inputs.profileKind = profileKind;
    inputs.rawWhatsappDisplayName = rawWhatsappDisplayName;
    inputs.unknownContactDisplayName = unknownContactDisplayName;

    PartnerData p;
    p.name = presentKavelinDisplayName(inputs).text;
    if (nonEmpty(requesterMemberId)) p.memberId = requesterMemberId;
    p.avatarUrl = avatarUrl;
    if (!normalised.isEmpty()) p.phone = normalised;
    p.phoneNorm = phoneNorm;
    p.countryIso = iso;
    p.countryName = countryName;
    p.contactAgeLabel = contactAgeLabel;
    p.memberDisplayName = memberDisplayName;
    p.unknownContactDisplayName = unknownContactDisplayName;
    p.rawWhatsappDisplayName = rawWhatsappDisplayName;
    p.profileKind = profileKind;
    p.isMemberResolved = isMemberResolved;
    p.isBlocked = isBlocked;
    p.blockedAt = blockedAt;
    p.blockedReason = blockedReason;
    p.computedDisplayName = computedDisplayName ? computedDisplayName : std::optional<QString>(displayName);
    p.externalContactId = externalContactId;
    p.provider = channel;
    return p;
}

namespace partner_rules {

std::optional<QString> safeBill(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Text shaped like a date but naming no real day, such as 2024-02-31, gives none instead of
// reaching the date-time parser.
std::optional<Instant> parseDate(json::View value) {
    if (value.isNull()) return std::nullopt;
    const QString text = json::lenient::text(value).trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(text).hasMatch()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        if (!date.isValid()) return std::nullopt;
        return Instant::fromMicros(QDateTime(date, QTime(0, 0), workspaceZone()).toMSecsSinceEpoch() * 1000);
    }
    return Instant::parseIso8601(text, Instant::MissingOffset::local);
}

// Text is true only when it spells "true" in any letter case; the text "1" is false, while the
// number 1 is true.
bool parseBool(json::View value) {
    if (value.isNull()) return false;
    if (value.isBool()) return value.boolean();
    if (value.isNumber()) return value.number() != 0;
    return json::lenient::text(value).toLower() == QLatin1String("true");
}

// Only the first element is examined: a list that starts with null gives none even if a map
// follows.
std::optional<json::View> maybeSingleRow(json::View answer) {
    if (answer.isArray()) {
        if (!answer.empty() && (*answer.items().begin()).isObject()) return *answer.items().begin();
        return std::nullopt;
    }
    if (answer.isObject()) return answer;
    return std::nullopt;
}

// A declared 10 March at midnight with a creation at 14:25 that day is 14 whole hours apart, so
// the creation time is returned. Division drops the minutes, so 30 h 59 min still counts as 30. A
// declared date that already has a time of day is kept.
std::optional<Instant> resolveMemberSince(const std::optional<Instant> &date, const std::optional<Instant> &createdAt) {
    if (!date) return createdAt;
    if (!createdAt) return date;
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(date->millis(), workspaceZone());
    if (local.time() != QTime(0, 0)) return date;
    const qint64 hours = createdAt->microsSince(*date) / 3'600'000'000LL;
    return hours >= -30 && hours <= 30 ? createdAt : date;
}

// The first word must mix a digit and an ASCII letter and be at most 14 characters long, brackets
// included. "(AB12)" passes with 6 and loses its brackets; "Jean" has no digit and gives none.
std::optional<QString> extractBillRef(const QString &name) {
    static const QRegularExpression blank(QStringLiteral("\\s+"));
    const QStringList parts = name.trimmed().split(blank, Qt::SkipEmptyParts);
    if (parts.isEmpty()) return std::nullopt;
    const QString first = parts.first();
    static const QRegularExpression digit(QStringLiteral("\\d")), letter(QStringLiteral("[A-Za-z]"));
    if (!first.contains(digit) || !first.contains(letter) || first.size() > 14) return std::nullopt;
    static const QRegularExpression wrap(QStringLiteral("^[\\[\\(]+|[\\]\\)]$"));
    QString ref = first;
    ref.remove(wrap);
    return ref;
}

std::optional<QString> extractStatus(const QString &name) {
    static const QRegularExpression pattern(QStringLiteral("\\[([^\\]]+)\\]\\s*$"));
    const auto match = pattern.match(name);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).trimmed();
}

// The tag removed here is the one extractStatus reads, so a status must be taken from the name
// before it is decorated.
QString decorateName(const QString &name) {
    static const QRegularExpression tag(QStringLiteral("\\s*\\[[^\\]]*\\]\\s*$"));
    QString cleaned = name;
    cleaned.remove(tag);
    return stripTitlePrefix(cleaned.trimmed(), true);
}

// Months are counted from zero to carry the year: 31 August 2024 gives index 7 + 6 = 13, hence
// year 2025 and month 2, and day 31 is cut to 28.
QDate addSixMonths(const QDate &date) {
    const int index = (date.month() - 1) + 6;
    const int year = date.year() + index / 12;
    const int month = index % 12 + 1;
    const int day = std::min(date.day(), QDate(year, month, 1).daysInMonth());
    return QDate(year, month, day);
}

// Units round up, so a started week, month or year counts whole: 13 days give 2W, 31 days give 2M
// and 366 days give 2Y. The size is computed without the sign, which is put back at the end.
QString elapsedLabel(qint64 days) {
    if (days == 0) return QStringLiteral("0D");
    const qint64 m = std::abs(days);
    const auto up = [m](qint64 unit) { return (m + unit - 1) / unit; };
    QString label;
    if (m < 7) label = QString::number(m) + QLatin1Char('D');
    else if (m < 30) label = QString::number(up(7)) + QLatin1Char('W');
    else if (m < 365) label = QString::number(up(30)) + QLatin1Char('M');
    else label = QString::number(up(365)) + QLatin1Char('Y');
    return days < 0 ? QLatin1Char('-') + label : label;
}

std::optional<QString> remainingSupportLabel(const std::optional<QDate> &start, const QDate &today) {
    if (!start || !start->isValid()) return std::nullopt;
    return elapsedLabel(today.daysTo(addSixMonths(*start)));
}

} // namespace partner_rules

} // namespace kavelin::message
