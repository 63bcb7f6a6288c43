/*
 * Turns the raw fields of a conversation tile into what a list row displays: name, phone or page
 * line, chips, badges, assignee and date text. The builders keep no state and work from the values
 * passed in, so equal inputs can be presented again at any time. The channel is examined first in
 * several of them, because Messenger conversations are described by contact and page rather than
 * by phone. Blank strings are mostly turned into absent optionals before they reach the naming
 * helpers. Tile equality covers the same raw fields, with labels compared separately.
 */
#include "conversation_list/conversation_tile.h"

#include "inbox_rules/kavelin_compact_public_name.h"
#include "chat_rules/messenger_visible_identity.h"
#include "chat_rules/phone_country_utils.h"
#include "chat_rules/support_channel.h"
#include "chat_values/support_visible_identity.h"
#include "inbox_rules/relance_date_only.h"
#include "theme/kavelin_theme.h"

#include <QLocale>
#include <QSet>
#include <tuple>

namespace kavelin::message {

namespace conversation_tile {

std::optional<QString> textOrNone(const QString &text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    return t;
}

} // namespace conversation_tile

namespace conversation_tile {
// Ties references rather than copies, so the tuple is only valid while the tile lives. A field
// added to the tile must be added here too, otherwise two tiles differing only in that field
// compare equal.
auto tileFields(const ConversationTile &t) {
    return std::tie(t.conversationId, t.channel, t.title, t.memberTitle, t.contactTitle, t.phone, t.pageName, t.secondPhone,
                    t.countryIso, t.avatarUrl, t.profileKind, t.isMemberIdentity, t.assignedDisplayName, t.previewText,
                    t.lastMessageType, t.deliveryStatus, t.voiceDurationMs, t.lastMessageTime, t.lastFromCustomer,
                    t.unreadCount, t.agentLabel, t.agentColorHex, t.senderBadgeCode, t.senderLabel, t.tintMode,
                    t.assignedToMe, t.unassigned, t.status, t.blocked, t.blacklisted, t.selected, t.scale, t.canMarkUnread);
}
} // namespace conversation_tile

bool ConversationTile::operator==(const ConversationTile &other) const {
    if (conversation_tile::tileFields(*this) != conversation_tile::tileFields(other)) return false;
    // Equal sizes keep the index into the other list within range. Labels are compared position by
    // position, so the same labels in another order make the tiles unequal.
    if (labels.size() != other.labels.size()) return false;
    for (int i = 0; i < labels.size(); ++i) {
        const LabelChipData &a = labels[i];
        const LabelChipData &b = other.labels[i];
        if (a.id != b.id || a.name != b.name || a.colorHex != b.colorHex || a.helpText != b.helpText) return false;
    }
    return true;
}

// The literal word "null" counts as blank in any letter case, so " NULL " gives true just as an
// empty string does.
bool isBlankAssignmentText(const QString &text) {
    const QString t = text.trimmed();
    return t.isEmpty() || t.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0;
}

namespace ConversationTileIdentityBuilder {

KavelinPresentedName presentedName(const ConversationTile &tile) {
    using conversation_tile::textOrNone;
    // Messenger leaves early with only the contact title and the title as candidates; phone and
    // member fields play no part in its name.
    if (isMessengerSupportChannel(tile.channel)) {
        const QString name = messengerContactDisplayName({textOrNone(tile.contactTitle), textOrNone(tile.title)});
        return {name, name, false, QStringLiteral("fallback")};
    }
    const QString channel = tile.channel.trimmed().toLower();
    const QString profileKind = tile.profileKind.trimmed().toLower();
    // The three listed channels always count as support; another channel does so only when the
    // member identity check accepts it. The result selects the fallback label and decides whether
    // the name goes through the final presentation step below.
    const bool support = channel == QLatin1String("whatsapp") || channel == QLatin1String("webvisitor") ||
                         channel == QLatin1String("visitors") ||
                         hasSupportResolvedMemberIdentity(channel, tile.isMemberIdentity, textOrNone(tile.memberTitle),
                                                          textOrNone(profileKind));
    const QString fallbackLabel = supportVisibleFallbackName(channel, support);
    const QString phoneNorm = normalizePhone(tile.phone);
    SupportDisplayNameCandidates candidates;
    candidates.memberDisplayName = textOrNone(tile.memberTitle);
    candidates.unknownContactDisplayName = textOrNone(tile.contactTitle);
    candidates.fallbackDisplayName = textOrNone(tile.title);
    // This candidate carries the second phone; the normalized main phone travels as a separate
    // argument of the resolver.
    candidates.phoneNorm = textOrNone(tile.secondPhone);
    candidates.profileKind = textOrNone(profileKind);
    candidates.isMemberResolved = tile.isMemberIdentity;
    candidates.stripContactAgeLabel = true;
    const QString name = resolveEffectiveSupportDisplayName(channel, fallbackLabel, support, phoneNorm, candidates);
    if (!support) return {name, name, false, QStringLiteral("fallback")};

    KavelinDisplayNameInputs inputs;
    inputs.channel = channel;
    inputs.computedDisplayName = textOrNone(tile.title);
    inputs.countryIso = textOrNone(tile.countryIso);
    inputs.displayName = name;
    inputs.isMemberResolved = tile.isMemberIdentity;
    inputs.memberDisplayName = textOrNone(tile.memberTitle);
    // When normalization yields nothing, the raw phone is passed on instead, so the presenter
    // still receives what the tile holds.
    inputs.phone = textOrNone(phoneNorm.isEmpty() ? tile.phone : phoneNorm);
    inputs.phoneNorm = textOrNone(tile.secondPhone);
    inputs.profileKind = textOrNone(profileKind);
    inputs.unknownContactDisplayName = textOrNone(tile.contactTitle);
    return presentKavelinDisplayName(inputs);
}

// Returns nothing when there is no page name or no usable number, so the caller must handle an
// absent row. The last member is true only for the Messenger page line.
std::optional<PhoneRow> phoneRow(const ConversationTile &tile) {
    if (isMessengerSupportChannel(tile.channel)) {
        const auto page = messengerPageDisplayName(conversation_tile::textOrNone(tile.pageName));
        if (!page) return std::nullopt;
        return PhoneRow{QStringLiteral("Page : ") + *page, QString(), true};
    }
    const QString p = normalizePhone(tile.phone);
    if (p.isEmpty()) return std::nullopt;
    const QString iso = isoFromPhone(p, conversation_tile::textOrNone(tile.countryIso)).value_or(QString()).trimmed().toUpper();
    // Without a country the bare number is shown; with "FR" the text becomes "FR ", then the
    // number, and the code is also returned on its own.
    if (iso.isEmpty()) return PhoneRow{p, QString(), false};
    return PhoneRow{iso + QLatin1Char(' ') + p, iso, false};
}

// Outside the members and Messenger channels, a photo address is given only for a presented
// member; otherwise the result is empty even if the tile has one.
QString avatarPhotoUrl(const ConversationTile &tile, bool presentedIsMember) {
    const QString channel = tile.channel.trimmed().toLower();
    if (channel == QLatin1String("members") || presentedIsMember || isMessengerSupportChannel(channel))
        return tile.avatarUrl.trimmed();
    return {};
}

QList<Chip> labelChips(const ConversationTile &tile) {
    QList<Chip> chips;
    // At most one state chip is added, ahead of the labels: a tile both blacklisted and blocked
    // shows only the blacklist chip.
    if (tile.blacklisted) chips.append({QStringLiteral("Liste noire"), QColor(0xC6, 0x28, 0x28), QString()});
    else if (tile.blocked) chips.append({QStringLiteral("Bloqué"), QColor(0xD3, 0x2F, 0x2F), QString()});
    QSet<QString> seen;
    for (const LabelChipData &label : tile.labels) {
        // Duplicates are judged by id and the first one wins; two labels sharing a name but not an
        // id both appear.
        if (seen.contains(label.id)) continue;
        seen.insert(label.id);
        chips.append({label.name, colorFromHex(label.colorHex).value_or(QColor(0x54, 0x6E, 0x7A)), label.helpText.trimmed()});
    }
    return chips;
}

} // namespace ConversationTileIdentityBuilder

namespace ConversationTileBadgeBuilder {

std::optional<Badge> channelBadge(const QString &rawChannel, bool senderBadgeShown) {
    const QString channel = rawChannel.trimmed().toLower();
    if (channel == QLatin1String("whatsapp")) {
        // The generic WhatsApp badge gives way to a sender badge; the other channels ignore that
        // flag.
        if (senderBadgeShown) return std::nullopt;
        return Badge{QStringLiteral("WA"), QColor(0x1D, 0x9D, 0x53), QString()};
    }
    if (channel == QLatin1String("messenger")) return Badge{QStringLiteral("MSG"), QColor(0x18, 0x77, 0xF2), QString()};
    if (channel == QLatin1String("webvisitor") || channel == QLatin1String("visitors"))
        return Badge{QStringLiteral("WEB"), QColor(0x2A, 0xA9, 0xE0), QString()};
    return std::nullopt;
}

std::optional<Badge> senderBadge(const ConversationTile &tile) {
    const QString code = normalizeSenderBadgeCode(tile.senderBadgeCode);
    if (code.isEmpty()) return std::nullopt;
    return Badge{code, senderBadgeColor(code), tile.senderLabel.trimmed()};
}

std::optional<QString> assigneeName(const ConversationTile &tile) {
    if (tile.unassigned) return std::nullopt;
    const QString label = tile.agentLabel.trimmed();
    // The agent label wins unless it is blank or "null": with "null" and an assigned name "Ana",
    // the source is "Ana". The next check covers the case where both are blank.
    const QString source = isBlankAssignmentText(label) ? tile.assignedDisplayName.trimmed() : label;
    if (isBlankAssignmentText(source)) return std::nullopt;
    const auto name = kavelinCompactPublicName(source);
    if (!name || name->isEmpty()) return std::nullopt;
    return name;
}

QString assigneeTooltip(const QString &name, const QString &assignedDisplayName) {
    const QString full = assignedDisplayName.trimmed();
    // The full name is appended only if it adds something: "Ana" with "ANA" stays "Ana", while
    // "Ana" with "Ana B" gives "Ana — Ana B".
    if (full.isEmpty() || full.compare(name, Qt::CaseInsensitive) == 0) return name;
    return name + QStringLiteral(" — ") + full;
}

QColor themeAwareAssignmentColor(const QColor &color, bool darkTheme) {
    // Moves the colour 24% towards white on a dark theme and 12% towards black on a light one: a
    // channel of 100 becomes about 137 or 88.
    return darkTheme ? colors::lerp(color, QColor(Qt::white), 0.24) : colors::lerp(color, QColor(Qt::black), 0.12);
}

std::optional<QColor> assigneeColor(const ConversationTile &tile, const KavelinTheme &theme) {
    // Follows the name's own rules, so a colour never exists without an assignee to show.
    if (!assigneeName(tile)) return std::nullopt;
    const QColor base = colorFromHex(tile.agentColorHex).value_or(theme.scheme.secondary);
    return themeAwareAssignmentColor(base, theme.isDark());
}

} // namespace ConversationTileBadgeBuilder

QString capitalizeFirst(const QString &text) {
    if (text.isEmpty()) return text;
    return text.left(1).toUpper() + text.mid(1);
}

QString formatDate(const std::optional<Instant> &time, const Instant &now, const QTimeZone &zone) {
    if (!time) return {};
    // Both instants are converted to the same zone first, so "today" and "yesterday" change at
    // midnight in that zone.
    const QDateTime local = time->toZone(zone);
    const QDateTime today = now.toZone(zone);
    const QString hm = local.time().toString(QStringLiteral("HH:mm"));
    // Whole calendar days, so a 23-hour day of a clock change still counts as one.
    const qint64 d = relanceDateOnly(local).date().daysTo(relanceDateOnly(today).date());
    // A time on a later day gives a negative difference and is shown like today's, as hour and
    // minute only.
    if (d <= 0) return hm;
    if (d == 1) return capitalizeFirst(QStringLiteral("hier")) + QLatin1Char(' ') + hm;
    if (d == 2) return capitalizeFirst(QStringLiteral("avant-hier")) + QLatin1Char(' ') + hm;
    const QLocale fr(QLocale::French, QLocale::France);
    // Weekday names stop at six days because the seventh would repeat today's name. Seen on
    // Wednesday the 12th, a message of Sunday the 9th has a difference of 3 and reads "Dimanche
    // 18:05".
    if (d <= 6) return capitalizeFirst(fr.dayName(local.date().dayOfWeek(), QLocale::LongFormat)) + QLatin1Char(' ') + hm;
    const QDate date = local.date();
    QString day = QString::number(date.day()) + QLatin1Char(' ') + fr.monthName(date.month(), QLocale::LongFormat);
    // The year appears only when it differs from the current one: on 3 January 2025, a message of
    // 20 December 2024 reads "20 décembre 2024 09:30".
    if (date.year() != today.date().year()) day += QLatin1Char(' ') + QString::number(date.year());
    return capitalizeFirst(day) + QLatin1Char(' ') + hm;
}

} // namespace kavelin::message
