/*
 * Turns an untyped notification row into a checked event, and that event into a title, body and
 * route. tryParse is the way in: it reads each value from the top level or from `payload_safe`,
 * refuses the row unless its family and three ids pass, and leaves preview and contact empty when
 * the row is confidential. The contact header's rules then build titles, while the route functions
 * write conversation links and rebuild links given as text. The session scope decides whether an
 * event may still be used by the bound user.
 */
#include "notifications/kavelin_notification_event.h"

#include "privacy/kavelin_confidential_client_projection.h"
#include "runtime/text/text.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace kavelin::notifications {

using namespace kavelin::privacy;

namespace {

// Canonical names only: normalizeChannel maps its aliases onto these four, and a built route
// carries no other channel.
const QStringList &knownNotificationChannels() {
    static const QStringList channels{QStringLiteral("whatsapp"), QStringLiteral("messenger"),
                                      QStringLiteral("webvisitor"), QStringLiteral("members")};
    return channels;
}

// Strings, booleans and other JSON values all end as trimmed text, so a numeric id 42 reads as
// "42". Null and blank text both give none, which lets tryParse treat an empty field like a
// missing one.
std::optional<QString> eventText(json::View value) {
    if (value.isNull()) return std::nullopt;
    QString text;
    if (value.isString())
        text = value.string();
    else if (value.isBool())
        text = value.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    else
        text = QString::fromUtf8(json::dump(value.toJson()));
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// The first non-null value of `keys`, each looked up at the top level, then in `payload_safe`.
json::View eventValue(json::View map, json::View payloadSafe, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        // Both places are tried for one key before the next key: with "event_id" and "id", an
        // `event_id` inside `payload_safe` beats a top-level `id`. Only null is passed over; a
        // blank string ends the search.
        if (const json::View top = map.member(key); !top.isNull()) return top;
        if (const json::View inner = payloadSafe.member(key); !inner.isNull()) return inner;
    }
    return {};
}

// A run of breaks and tabs becomes one space, so "a\r\n\tb" gives "a b"; ordinary double spaces
// stay.
QString safeNotificationPreview(const QString &text) {
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\t]+"));
    return QString(text).replace(breaks, QStringLiteral(" ")).trimmed();
}

// Takes canonical names in any letter case: "Messenger" passes as "messenger", but the alias
// "fb_messenger" gives none and must go through normalizeChannel first.
std::optional<QString> safeNotificationChannel(const std::optional<QString> &channel) {
    if (!channel) return std::nullopt;
    const QString value = channel->trimmed().toLower();
    if (knownNotificationChannels().contains(value)) return value;
    return std::nullopt;
}

// `plus` decides whether plus signs go too: canonicalPhone keeps them for its pattern, while title
// drops them to compare bare digits.
QString stripNotificationPhoneMarks(QString text, bool plus) {
    text.remove(QLatin1Char(' ')).remove(QLatin1Char('(')).remove(QLatin1Char(')')).remove(QLatin1Char('.')).remove(
        QLatin1Char('-'));
    if (plus) text.remove(QLatin1Char('+'));
    return text;
}

} // namespace

std::optional<QString> safeNotificationId(const std::optional<QString> &text) {
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // Nothing is trimmed or repaired here: "a b" gives none, and so do 129 characters.
    if (!text || text->isEmpty() || text->size() > 128) return std::nullopt;
    if (!pattern.match(*text).hasMatch()) return std::nullopt;
    return text;
}

std::optional<QString> KavelinNotificationContactHeader::normalizeChannel(const std::optional<QString> &value) {
    if (!value) return std::nullopt;
    const QString text = value->trimmed().toLower();
    if (text == QLatin1String("whatsapp")) return text;
    if (text == QLatin1String("messenger") || text == QLatin1String("facebook_messenger") ||
        text == QLatin1String("fb_messenger") || text == QLatin1String("page_messenger"))
        return QStringLiteral("messenger");
    if (text == QLatin1String("webvisitor") || text == QLatin1String("visitor") || text == QLatin1String("visitors") ||
        text == QLatin1String("lantrevo"))
        return QStringLiteral("webvisitor");
    if (text == QLatin1String("members")) return text;
    return std::nullopt;
}

std::optional<QString> KavelinNotificationContactHeader::canonicalPhone() const {
    // One non-zero digit and 7 to 14 more make 8 to 15 in all. "(+33) 6 12.34-56 78" is stripped
    // to "+33612345678" and passes; "0612345678" starts with a zero and gives none.
    static const QRegularExpression pattern(QStringLiteral("^\\+?[1-9][0-9]{7,14}$"));
    if (!phone) return std::nullopt;
    const QString stripped = stripNotificationPhoneMarks(*phone, false);
    if (!pattern.match(stripped).hasMatch()) return std::nullopt;
    // A number written without the sign gets one, so title can count on "+" at position 0.
    return stripped.startsWith(QLatin1Char('+')) ? stripped : QStringLiteral("+") + stripped;
}

std::optional<QString> KavelinNotificationContactHeader::contactName() const {
    QString text = name.value_or(QString());
    // Control characters and the marks that embed, override or isolate text direction become
    // spaces, which keeps them from breaking the line or reordering the text around the name.
    for (QChar &c : text) {
        const ushort u = c.unicode();
        if (u <= 0x1F || (u >= 0x7F && u <= 0x9F) || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069))
            c = QLatin1Char(' ');
    }
    text = text.trimmed();
    if (text.isEmpty()) return std::nullopt;
    // The cut counts grapheme clusters, not UTF-16 units, so a letter with its accent or a joined
    // emoji is not split at the 120th place.
    const QStringList clusters = text::graphemeClusters(text);
    if (clusters.size() <= 120) return text;
    return clusters.mid(0, 120).join(QString());
}

QString KavelinNotificationContactHeader::title() const {
    const std::optional<QString> normalized = normalizeChannel(channel);
    const std::optional<QString> phoneText = canonicalPhone();
    const std::optional<QString> nameText = contactName();
    const QString channelName = normalized.value_or(QString());
    if (channelName == QLatin1String("whatsapp")) {
        // A contact saved under its own number would show it twice. The name "+33 6 12 34 56 78"
        // becomes "33612345678", equal to the phone after its "+", so the phone stands alone.
        const bool samePhone = phoneText && nameText && stripNotificationPhoneMarks(*nameText, true) == phoneText->mid(1);
        if (phoneText && nameText && !samePhone) return *phoneText + QStringLiteral(" · ") + *nameText;
        if (phoneText) return *phoneText;
        if (nameText) return *nameText;
        return QStringLiteral("Contact WhatsApp");
    }
    // Messenger titles use the name alone and visitor titles the phone alone, even when both are
    // known. "members" and unknown channels fall through to the default title.
    if (channelName == QLatin1String("messenger")) return nameText.value_or(QStringLiteral("Contact Messenger"));
    if (channelName == QLatin1String("webvisitor")) return phoneText.value_or(QStringLiteral("Visiteur"));
    return QString::fromLatin1(kDefaultNotificationTitle);
}

std::optional<QString> KavelinNotificationContactHeader::channelIcon() const {
    const std::optional<QString> normalized = normalizeChannel(channel);
    if (normalized == QStringLiteral("whatsapp")) return QStringLiteral("ic_notification_whatsapp");
    if (normalized == QStringLiteral("messenger")) return QStringLiteral("ic_notification_messenger");
    return std::nullopt;
}

std::optional<KavelinNotificationEvent> KavelinNotificationEvent::tryParse(json::View map, Instant now) {
    if (!map.isObject()) return std::nullopt;
    const json::View safeValue = map.member("payload_safe");
    const json::View payloadSafe = safeValue.isObject() ? safeValue : json::View();
    const auto text = [&](std::initializer_list<const char *> keys) { return eventText(eventValue(map, payloadSafe, keys)); };
    // A missing family compares unequal to the constant, so it refuses the row just as a wrong one
    // does.
    if (text({"family", "type"}) != QString::fromLatin1(kNotificationFamily)) return std::nullopt;
    const auto eventId = safeNotificationId(text({"event_id", "id"}));
    const auto workspaceId = safeNotificationId(text({"workspace_id"}));
    const auto conversationId = safeNotificationId(text({"conversation_id", "conv_id"}));
    // These three are required because route and resolve rest on them. A missing recipient does
    // not refuse the row here, but `allows` later turns such an event down.
    if (!eventId || !workspaceId || !conversationId) return std::nullopt;
    KavelinNotificationEvent event;
    event.eventId = *eventId;
    event.workspaceId = *workspaceId;
    event.conversationId = *conversationId;
    event.channel = KavelinNotificationContactHeader::normalizeChannel(text({"channel"}));
    event.senderUserId = safeNotificationId(text({"sender_user_id"}));
    event.recipientUserId = safeNotificationId(text({"recipient_user_id"}));
    if (const auto product = text({"product"})) event.product = product->toLower();
    // The safe payload's members over the event's own: a map made only when there is one.
    Json merged;
    // This order is the reverse of eventValue's, where the top level wins; here even a null in the
    // safe payload replaces the top-level value.
    if (payloadSafe.exists()) {
        merged = map.toJson();
        for (const json::View::Member member : payloadSafe.members())
            merged[std::string(member.key)] = payloadSafe.member(member.key).toJson();
    }
    // The row is confidential unless the projection says that the workspace matches. This must be
    // settled before the block below copies any preview or contact data.
    event.confidential =
        !KavelinConfidentialClientProjection::fromPayload(payloadSafe.exists() ? json::View(merged) : map, event.workspaceId)
             .workspaceMatches;
    if (!event.confidential) {
        if (const auto preview = text({"preview", "body"})) {
            const QString cleaned = safeNotificationPreview(*preview);
            if (!cleaned.isEmpty()) event.preview = cleaned;
        }
        event.contactPhone = text({"contact_phone"});
        event.contactName = text({"contact_name"});
    }
    // `now` goes in first and only a readable time replaces it, so an unparseable `created_at`
    // leaves it standing. A time without an offset is read as UTC.
    event.createdAt = now;
    if (const auto created = text({"created_at"}))
        if (const auto parsed = Instant::parseIso8601(*created, Instant::MissingOffset::utc)) event.createdAt = *parsed;
    return event;
}

QString KavelinNotificationEvent::title(bool allowPreview) const {
    // Confidentiality overrides the caller: even with allowPreview true, such an event gets the
    // default title.
    if (!allowPreview || confidential) return QString::fromLatin1(kDefaultNotificationTitle);
    return contactHeader().title();
}

QString KavelinNotificationEvent::body(bool allowPreview) const {
    const QString text = preview.value_or(QString()).trimmed();
    if (!allowPreview || text.isEmpty()) return QString::fromLatin1(kDefaultNotificationBody);
    // The limit counts UTF-16 units: 120 pass whole, while 121 become 117 plus three dots, again
    // 120. A confidential event from tryParse has no preview and has already returned the default.
    if (text.size() <= 120) return text;
    return text.left(117) + QStringLiteral("...");
}

QString KavelinNotificationEvent::route() const {
    return KavelinNotificationRoute::conversation(channel, conversationId, workspaceId);
}

QString KavelinNotificationRoute::conversation(const std::optional<QString> &channel, const QString &conversationId,
                                               const QString &workspaceId) {
    const auto encode = [](const QString &value) { return QString::fromLatin1(QUrl::toPercentEncoding(value)); };
    QString route = QStringLiteral("/messages?workspace_id=") + encode(workspaceId) + QStringLiteral("&conversation_id=") +
                    encode(conversationId);
    // An unknown channel is left out rather than failing the route, since the two ids alone name
    // the conversation.
    if (const auto known = safeNotificationChannel(channel)) route += QStringLiteral("&channel=") + encode(*known);
    return route;
}

std::optional<QString> KavelinNotificationRoute::sanitize(const QString &input) {
    static const QRegularExpression idPattern(QStringLiteral("^[A-Za-z0-9_-]{1,128}$"));
    const QString text = input.trimmed();
    // With two 128-character ids and the channel "webvisitor", `conversation` builds 23 + 128 + 17
    // + 128 + 19 = 315 characters, so 512 leaves room for such routes.
    if (text.isEmpty() || text.size() > 512) return std::nullopt;
    // "//host/messages" would parse with a host as its authority, and some URL readers take a
    // backslash for a slash, so both are refused before QUrl sees the text.
    if (!text.startsWith(QLatin1Char('/')) || text.startsWith(QStringLiteral("//")) || text.contains(QLatin1Char('\\')))
        return std::nullopt;
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.hasFragment() || !url.authority().isEmpty() || !url.scheme().isEmpty()) return std::nullopt;
    if (url.path() != QStringLiteral("/messages")) return std::nullopt;
    const QUrlQuery query(url);
    // Values are decoded before they meet the pattern, so "a%2Fb" is tested as "a/b" and refused.
    // An absent item reads as an empty string, which the pattern refuses too.
    const QString conversationId = query.queryItemValue(QStringLiteral("conversation_id"), QUrl::FullyDecoded);
    const QString workspaceId = query.queryItemValue(QStringLiteral("workspace_id"), QUrl::FullyDecoded);
    if (!idPattern.match(conversationId).hasMatch() || !idPattern.match(workspaceId).hasMatch()) return std::nullopt;
    std::optional<QString> channel;
    if (query.hasQueryItem(QStringLiteral("channel")))
        channel = query.queryItemValue(QStringLiteral("channel"), QUrl::FullyDecoded);
    // Other query items are dropped: "/messages?conversation_id=c1&workspace_id=w1&x=2" comes back
    // as "/messages?workspace_id=w1&conversation_id=c1".
    return conversation(channel, conversationId, workspaceId);
}

KavelinNotificationSessionScope::KavelinNotificationSessionScope(std::function<std::optional<QString>()> currentUser)
    : _currentUser(std::move(currentUser)) {}

// Each call starts a new generation, even for the same user and workspaces, so work begun earlier
// no longer passes isCurrent. Ids are trimmed and blank workspace ids skipped.
quint64 KavelinNotificationSessionScope::bind(const std::optional<QString> &userId, const QSet<QString> &workspaceIds) {
    ++_generation;
    _userId = userId ? std::optional<QString>(userId->trimmed()) : std::nullopt;
    _workspaceIds.clear();
    for (const QString &id : workspaceIds)
        if (!id.trimmed().isEmpty()) _workspaceIds.insert(id.trimmed());
    return _generation;
}

// Two things must hold: bind has not run since, and the user the callback reports now still equals
// the bound one. The second catches a user switch before bind is called again. Without a callback
// nothing is current.
bool KavelinNotificationSessionScope::isCurrent(quint64 generation) const {
    if (generation != _generation || !_userId || _userId->isEmpty()) return false;
    return _currentUser && _currentUser() == _userId;
}

bool KavelinNotificationSessionScope::allows(const KavelinNotificationEvent &event, quint64 generation) const {
    // isCurrent comes first because it ensures that _userId is set; otherwise a missing recipient
    // would equal a missing user.
    return isCurrent(generation) && event.product == QString::fromLatin1(kNotificationProduct) &&
           event.recipientUserId == _userId && _workspaceIds.contains(event.workspaceId);
}

Task<std::optional<KavelinNotificationEvent>> KavelinNotificationSessionScope::resolve(
    KavelinNotificationEvent event, std::function<Task<std::optional<KavelinNotificationEvent>>()> loader) {
    // Taken before the wait, so a bind or revoke while the loader runs makes its answer stale. The
    // scope must outlive the task, since its members are read after the wait.
    const quint64 generation = _generation;
    if (!allows(event, generation)) co_return std::nullopt;
    std::optional<KavelinNotificationEvent> answer;
    try {
        answer = co_await loader();
    } catch (const std::exception &) {
        co_return std::nullopt;
    }
    // The loader may return another row, product or recipient, so its answer passes the same
    // checks as the event asked for, against the generation kept from the start.
    if (!answer || answer->eventId != event.eventId || answer->workspaceId != event.workspaceId ||
        answer->conversationId != event.conversationId || !allows(*answer, generation))
        co_return std::nullopt;
    co_return answer;
}

} // namespace kavelin::notifications
