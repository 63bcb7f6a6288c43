#include "workspace_inbox/kavelin_workspace_message.h"

#include "workspace_inbox/kavelin_safe_message_metadata.h"
#include "workspace_inbox/kavelin_workspace_conversation.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_media_url.h"
#include "workspace_inbox/kavelin_workspace_message_row.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"

#include <QMutex>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace kavelin::workspace_inbox {

namespace {

// 8-4-4-4-12 lower-case hex digits, of version 1 to 5 and the standard variant (read once per
// message: checked by hand rather than by a pattern).
bool isCanonicalMessageWorkspaceUuid(const QString &text) {
    if (text.size() != 36) return false;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-') return false;
        } else if (i == 14) {
            if (c < u'1' || c > u'5') return false;
        } else if (i == 19) {
            if (c != u'8' && c != u'9' && c != u'a' && c != u'b') return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) {
            return false;
        }
    }
    return true;
}

// A workspace id as a text of static data, made once for the program: every message holds its
// workspace, and a copy of such a text takes no reference. A session opens few workspaces; past
// kKept of them, ids are ordinary texts.
QString programWorkspaceText(const QString &canonical) {
    static constexpr std::size_t kKept = 64;
    static QMutex mutex;
    static std::vector<QString> *const kept = new std::vector<QString>;
    const QMutexLocker lock(&mutex);
    for (const QString &text : *kept)
        if (text == canonical) return text;
    if (kept->size() >= kKept) return canonical;
    auto *units = new char16_t[std::size_t(canonical.size()) + 1];
    std::memcpy(units, canonical.utf16(), std::size_t(canonical.size() + 1) * sizeof(char16_t));
    kept->push_back(QString::fromRawData(reinterpret_cast<const QChar *>(units), canonical.size()));
    return kept->back();
}

std::optional<QString> canonicalMessageWorkspaceId(const QString &workspaceId) {
    // A page's messages are all read for one workspace: its canonical id is made once and shared.
    thread_local QString lastAsked, lastCanonical;
    if (!lastAsked.isNull() && workspaceId == lastAsked) return lastCanonical;
    const QString canonical = workspaceId.trimmed().toLower();
    if (canonical.isEmpty()) return std::nullopt;
    if (!isCanonicalMessageWorkspaceUuid(canonical))
        throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_ID_INVALID"));
    lastAsked = workspaceId;
    lastCanonical = programWorkspaceText(canonical);
    return lastCanonical;
}

// Whether an ASCII text with nothing to trim names `canonical` (lower-case ASCII) in any case;
// nothing when the text is of another kind, to be compared as its lower-cased text.
std::optional<bool> asciiNamesWorkspace(json::View value, const QString &canonical) {
    if (!value.isString()) return std::nullopt;
    const std::string_view bytes = value.text();
    if (bytes.empty() || std::uint8_t(bytes.front()) <= 0x20 || std::uint8_t(bytes.back()) <= 0x20) return std::nullopt;
    if (qsizetype(bytes.size()) != canonical.size()) {
        for (const char c : bytes)
            if (std::uint8_t(c) >= 0x80) return std::nullopt;
        return false;
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (std::uint8_t(c) >= 0x80) return std::nullopt;
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (char16_t(std::uint8_t(lower)) != canonical.at(qsizetype(i)).unicode()) return false;
    }
    return true;
}

// `matched` are the bytes of the last text found to name the workspace (the page's messages all
// name it alike): the same bytes again are not compared unit by unit.
void verifyPayloadWorkspaceScope(const KavelinMessageRowMembers &row, const std::optional<QString> &workspaceId,
                                 std::string_view &matched) {
    for (const MessageRowKey key : {MessageRowKey::workspace_id, MessageRowKey::kavelin_workspace_id}) {
        const json::View value = row[key];
        if (value.isNull()) continue;
        // Every message names its workspace: compared in place, no text made for it.
        if (workspaceId) {
            const std::string_view bytes = value.text();
            if (value.isString() && !matched.empty() && bytes.size() == matched.size()
                && std::memcmp(bytes.data(), matched.data(), bytes.size()) == 0)
                continue;
            if (const std::optional<bool> names = asciiNamesWorkspace(value, *workspaceId)) {
                if (!*names) throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH"));
                matched = bytes;
                continue;
            }
        }
        const QString named = kavelinNullableText(value).value_or(QString()).toLower();
        if (named.isEmpty()) continue;
        if (!workspaceId || named != *workspaceId)
            throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_WORKSPACE_SCOPE_MISMATCH"));
    }
}

void verifyAuthorIdentity(const KavelinMessageRowMembers &row) {
    const json::View kind = row[MessageRowKey::sender_kind];
    const bool kindIsProfile = kind.isString() && kind.text() == "profile";
    const bool hasProfileKey = !row[MessageRowKey::sender_profile_id].isNull();
    if (!kindIsProfile && !hasProfileKey) return;
    const bool consistent = kindIsProfile && kavelinNullableText(row[MessageRowKey::sender_profile_id])
                            && kavelinNullableText(row[MessageRowKey::sender_user_uid])
                            && !kavelinNullableText(row[MessageRowKey::sender_member_id]);
    if (!consistent) throw KavelinFormatError(QStringLiteral("KAVELIN_MESSAGE_AUTHOR_IDENTITY_INVALID"));
}

std::optional<QString> renderableWorkspaceMediaType(const QString &mediaType) {
    const QString type = mediaType.trimmed().toLower();
    if (type == QLatin1String("image") || type.startsWith(QLatin1String("image/"))) return QStringLiteral("image");
    if (type == QLatin1String("video") || type.startsWith(QLatin1String("video/"))) return QStringLiteral("video");
    if (type == QLatin1String("audio") || type.startsWith(QLatin1String("audio/"))) return QStringLiteral("audio");
    if (type == QLatin1String("file") || type == QLatin1String("document") || type == QLatin1String("application/pdf"))
        return QStringLiteral("document");
    return std::nullopt;
}

QString workspaceMediaAwareType(const QString &rawType, const std::optional<QString> &mediaUrl,
                       const std::optional<QString> &mediaType) {
    if (!mediaUrl || !mediaType) return rawType;
    const QString raw = rawType.trimmed().toLower();
    if (raw == QLatin1String("template") || raw == QLatin1String("whatsapp_template"))
        return renderableWorkspaceMediaType(*mediaType).value_or(rawType);
    if (raw == QLatin1String("message") || raw == QLatin1String("text") || raw == QLatin1String("unknown"))
        return *mediaType;
    return rawType;
}

std::optional<QString> workspaceMessageMediaType(json::View row, const QList<KavelinWorkspaceMediaDescriptor> &media) {
    for (const auto &d : media)
        if (auto type = kavelinFirstText({d.mediaType})) return type;
    for (const auto &d : media)
        if (auto type = kavelinFirstText({d.mimeType})) return type;
    for (const char *key : {"media", "attachments", "attachment", "file", "document", "image", "video", "audio", "voice"})
        if (auto type = kavelinFirstText({resolveKavelinWorkspaceMediaType(json::member(row, key))})) return type;
    return kavelinNullableText(json::member(row, "wa_message_type"));
}

// Whether the value's trimmed text is "location" in any case: an ASCII text compared in place,
// any other as its lower-cased text.
bool isLocationType(json::View value) {
    if (!value.isString()) return false;
    std::string_view bytes = value.text();
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    if (std::any_of(bytes.begin(), bytes.end(), [](char c) { return std::uint8_t(c) >= 0x80; }))
        return kavelinNullableText(value).value_or(QString()).toLower() == QLatin1String("location");
    while (!bytes.empty() && space(bytes.front())) bytes.remove_prefix(1);
    while (!bytes.empty() && space(bytes.back())) bytes.remove_suffix(1);
    constexpr std::string_view word = "location";
    if (bytes.size() != word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if ((bytes[i] >= 'A' && bytes[i] <= 'Z' ? char(bytes[i] - 'A' + 'a') : bytes[i]) != word[i]) return false;
    return true;
}

// The kinds, directions, channels, types and statuses the backend writes, made once for the whole
// program: a message holding one holds a text with no reference count to take or give back.
class KnownWords {
public:
    KnownWords() {
        for (const char *word : {"inbound", "outbound", "whatsapp", "email", "sms", "internal", "text", "image", "video",
                                 "audio", "voice", "document", "file", "sticker", "location", "template",
                                 "whatsapp_template", "interactive", "button", "reaction", "contacts", "unknown",
                                 "message", "system", "note", "sent", "delivered", "read", "failed", "pending", "queued",
                                 "received", "accepted", "sending", "error", "profile", "member", "contact", "customer",
                                 "agent", "bot", "automation"}) {
            const std::string_view bytes(word);
            std::size_t at = slotOf(bytes);
            while (_slots[at].text) at = (at + 1) % kSlots;
            // Texts of static data: a copy of one takes no reference.
            _slots[at] = {Probe::of(bytes), new QString(QString::fromRawData(
                                                 reinterpret_cast<const QChar *>(utf16Of(bytes)), qsizetype(bytes.size())))};
        }
    }
    const QString *find(std::string_view bytes) const {
        if (bytes.size() < kShortest || bytes.size() > kLongest) return nullptr;
        const Probe probe = Probe::of(bytes);
        for (std::size_t at = slotOf(bytes); _slots[at].text; at = (at + 1) % kSlots)
            if (_slots[at].probe == probe) return _slots[at].text;
        return nullptr;
    }

private:
    static constexpr std::size_t kSlots = 128, kShortest = 3, kLongest = 24;
    // A text of 3 to 24 bytes as fixed-size loads that cover every byte (overlapping), with its size.
    struct Probe {
        std::size_t size = 0;
        std::uint64_t head = 0, middle = 0, tail = 0;
        static Probe of(std::string_view bytes) {
            Probe probe;
            const char *p = bytes.data();
            probe.size = bytes.size();
            if (probe.size >= 8) {
                std::memcpy(&probe.head, p, 8);
                std::memcpy(&probe.tail, p + probe.size - 8, 8);
                if (probe.size > 16) std::memcpy(&probe.middle, p + 8, 8);
            } else if (probe.size >= 4) {
                std::memcpy(&probe.head, p, 4);
                std::memcpy(&probe.tail, p + probe.size - 4, 4);
            } else {
                std::memcpy(&probe.head, p, 2);
                std::memcpy(&probe.tail, p + probe.size - 2, 2);
            }
            return probe;
        }
        bool operator==(const Probe &) const = default;
    };
    static std::size_t slotOf(std::string_view bytes) {
        return (bytes.size() * 31 + std::uint8_t(bytes.front()) * 7 + std::uint8_t(bytes.back())) % kSlots;
    }
    static const char16_t *utf16Of(std::string_view bytes) {
        auto *units = new char16_t[bytes.size() + 1];
        for (std::size_t i = 0; i < bytes.size(); ++i) units[i] = char16_t(bytes[i]);
        units[bytes.size()] = 0;
        return units;
    }
    struct Slot {
        Probe probe;
        const QString *text = nullptr;
    };
    Slot _slots[kSlots];
};

const QString *knownWord(std::string_view bytes) {
    static const KnownWords *const words = new KnownWords;
    return words->find(bytes);
}

// Two ASCII digits at `at`, or -1.
int twoDigitsAt(std::string_view bytes, std::size_t at) {
    const unsigned tens = unsigned(std::uint8_t(bytes[at])) - '0', units = unsigned(std::uint8_t(bytes[at + 1])) - '0';
    return tens <= 9 && units <= 9 ? int(tens * 10 + units) : -1;
}

// The microseconds of "THH:MM:SS[.fraction]" then "Z" or "+00:00" after a text's first ten bytes,
// as kavelinDate reads them; nothing for any other shape.
std::optional<qint64> utcTimeOfDayMicros(std::string_view bytes) {
    if (bytes.size() < 20 || bytes[10] != 'T' || bytes[13] != ':' || bytes[16] != ':') return std::nullopt;
    const int hour = twoDigitsAt(bytes, 11), minute = twoDigitsAt(bytes, 14), second = twoDigitsAt(bytes, 17);
    if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    std::size_t at = 19;
    qint64 fraction = 0;
    if (at + 1 < bytes.size() && bytes[at] == '.' && unsigned(std::uint8_t(bytes[at + 1])) - '0' <= 9) {
        std::size_t end = at + 1;
        while (end < bytes.size() && unsigned(std::uint8_t(bytes[end])) - '0' <= 9) ++end;
        if (end - at - 1 > 12) return std::nullopt;
        qint64 scale = 100'000;
        for (std::size_t i = at + 1; i < end && scale > 0; ++i, scale /= 10) fraction += (bytes[i] - '0') * scale;
        at = end;
    }
    const std::string_view zone = bytes.substr(at);
    if (zone != "Z" && zone != "z" && zone != "+00:00") return std::nullopt;
    return ((hour * 60LL + minute) * 60LL + second) * 1'000'000LL + fraction;
}

// A message's time. The backend writes a page's times alike and most of them on a few days: the
// day of the last text read whole is kept (per thread), and a text on that day in UTC with a time
// of the usual shape is read from its time alone; any other text as kavelinDate reads it.
std::optional<Instant> pageDate(json::View value) {
    struct Day {
        char bytes[10] = {};
        qint64 micros = 0;
        bool known = false;
    };
    thread_local Day day;
    if (value.isNull()) return std::nullopt; // as kavelinDate reads it, without the call
    if (!value.isString()) return kavelinDate(value);
    const std::string_view bytes = value.text();
    const std::optional<qint64> time = utcTimeOfDayMicros(bytes);
    if (!time) return kavelinDate(value);
    if (day.known && std::memcmp(bytes.data(), day.bytes, sizeof day.bytes) == 0)
        return Instant::fromMicros(day.micros + *time);
    const std::optional<Instant> whole = kavelinDate(value);
    if (whole) {
        std::memcpy(day.bytes, bytes.data(), sizeof day.bytes);
        day.micros = whole->micros() - *time;
        day.known = true;
    }
    return whole;
}

} // namespace

std::optional<QString> KavelinMessagePageTexts::shared(int slot, json::View value) {
    Last &last = _last[slot];
    if (value.isString() && !last.text.isNull()) {
        const std::string_view bytes = value.text();
        if (bytes.size() == last.bytes.size() && std::memcmp(bytes.data(), last.bytes.data(), bytes.size()) == 0)
            return last.text;
    }
    std::optional<QString> text = kavelinSharedShortText(value);
    if (text) last = {value.text(), *text};
    return text;
}

const std::optional<QString> &KavelinMessagePageTexts::canonicalWorkspace(const QString &workspaceId) {
    if (!_canonicalWorkspace) _canonicalWorkspace = canonicalMessageWorkspaceId(workspaceId);
    return *_canonicalWorkspace;
}

const KavelinConfidentialClientProjection &KavelinMessagePageTexts::projection(
    const KavelinConfidentialClientProjection &given) {
    if (!_projection || _projectionOf != &given) {
        _projection = given;
        _projectionOf = &given;
        // The workspace id as the messages hold it (a text of the program, no reference to take).
        if (_canonicalWorkspace && *_canonicalWorkspace && given.workspaceId && *given.workspaceId == **_canonicalWorkspace)
            _projection->workspaceId = **_canonicalWorkspace;
    }
    return *_projection;
}

KavelinWorkspaceMessage KavelinWorkspaceMessage::fromMap(json::View payload, const QString &workspaceId,
                                                         const KavelinConfidentialClientProjection &projection) {
    KavelinWorkspaceMessage m;
    KavelinMessagePageTexts page;
    readInto(m, payload, workspaceId, projection, page);
    return m;
}

void KavelinWorkspaceMessage::readInto(KavelinWorkspaceMessage &m, json::View payload, const QString &workspaceId,
                                       const KavelinConfidentialClientProjection &projection, KavelinMessagePageTexts &page) {
    const std::optional<QString> &canonicalWorkspace = page.canonicalWorkspace(workspaceId);
    // Every member the readers ask of the row is found in one walk over it.
    const KavelinMessageRowMembers row(payload, &page.rowOrder);
    const KavelinMessageRowMembers metadata(kavelinMetadataMapOf(row), &page.metadataOrder);
    using Key = MessageRowKey;
    verifyPayloadWorkspaceScope(row, canonicalWorkspace, page.namedWorkspace);
    m.confidentialProjection =
        page.projection(projection).withMessagePayload(payload, row.holdsHidingKeys() || metadata.holdsHidingKeys());
    const bool masked = m.isMasked();
    if (!masked) verifyAuthorIdentity(row);
    json::TextStore *const texts = page.sliced ? &page.store : nullptr;
    const auto text = [&row, texts](Key key) { return kavelinNullableText(row[key], texts); };
    // The texts a page repeats (its conversation, kinds, statuses, senders) are made once; `slot`
    // is the member's place among them.
    const auto shared = [&row, &page](Key key, int slot, const QString &fallback = QString()) {
        if (const QString *same = page.same(slot, row[key])) return *same;
        if (auto same = page.shared(slot, row[key])) return *same;
        return kavelinText(row[key], fallback);
    };
    const auto sharedNullable = [&row, &page](Key key, int slot) -> std::optional<QString> {
        if (const QString *same = page.same(slot, row[key])) return *same;
        if (auto same = page.shared(slot, row[key])) return same;
        return kavelinNullableText(row[key]);
    };
    // A word the last message held alike is its text again; a word the backend writes, the
    // program's text of it.
    const auto knownOrSame = [&row, &page](Key key, int slot) -> const QString * {
        const json::View value = row[key];
        if (const QString *same = page.same(slot, value)) return same;
        if (!value.isString()) return nullptr;
        const QString *known = knownWord(value.text());
        if (known) page.remember(slot, value.text(), *known);
        return known;
    };
    const auto word = [&knownOrSame, &shared](Key key, int slot, const QString &fallback) {
        if (const QString *known = knownOrSame(key, slot)) return *known;
        return shared(key, slot, fallback);
    };
    const auto nullableWord = [&knownOrSame, &sharedNullable](Key key, int slot) -> std::optional<QString> {
        if (const QString *known = knownOrSame(key, slot)) return *known;
        return sharedNullable(key, slot);
    };

    const QString rawType = word(Key::type, 0, QStringLiteral("text"));
    m.id = kavelinNullableText(row[Key::id], texts).value_or(QString());
    m.workspaceId = canonicalWorkspace;
    m.conversationId = shared(Key::conversation_id, 1);
    m.senderKind = nullableWord(Key::sender_kind, 2);
    m.direction = word(Key::direction, 3, QStringLiteral("inbound"));
    m.channel = word(Key::channel, 4, QStringLiteral("whatsapp"));
    m.status = nullableWord(Key::status, 5);
    m.authoredByCurrentActor = kavelinFlag(row[Key::authored_by_current_actor]);
    // The message's own texts, all of them as UTF-8 in one of the page's blocks.
    using Own = KavelinMessageOwnTexts;
    std::array<std::string_view, Own::kFields> own;
    std::array<QByteArray, Own::kFields> spill;
    const auto ownText = [&](Own::Field field, Key key) { own[field] = Own::nullableUtf8(row[key], spill[field]); };
    ownText(Own::externalMessageId, Key::external_message_id);
    ownText(Own::clientMessageId, Key::client_message_id);
    m.deliveredAt = pageDate(row[Key::delivered_at]);
    m.readAt = pageDate(row[Key::read_at]);
    m.createdAt = pageDate(row[Key::created_at]);
    if (masked) {
        page.ownTexts.fill(m.ownTexts, own);
        m.type = QStringLiteral("confidential_hidden");
        m.senderDisplayName = masks::confidentialClient;
        return;
    }
    m.metadata = readKavelinSafeMessageMetadata(row, metadata);
    // Without any media column, every media reader answers nothing.
    const bool mediaColumns = row.holdsMediaColumns();
    if (mediaColumns) m.media = KavelinWorkspaceMediaDescriptor::fromRow(payload);
    KavelinMessageRareTexts::Texts rare;
    // Read as const: a list that holds nothing would otherwise take a block of its own to be read.
    for (const auto &d : std::as_const(m.media))
        if (auto url = d.displayUrl()) {
            rare.mediaUrl = url;
            break;
        }
    if (!rare.mediaUrl && mediaColumns) rare.mediaUrl = kavelinFirstText({resolveKavelinWorkspaceMediaUrl(payload, rawType)});
    const auto mediaType = mediaColumns ? workspaceMessageMediaType(payload, m.media) : std::nullopt;
    const bool location = isLocationType(row[Key::wa_message_type]) || m.metadata.hasLocation();
    m.type = location ? QStringLiteral("location") : workspaceMediaAwareType(rawType, rare.mediaUrl, mediaType);
    ownText(Own::body, Key::body);
    ownText(Own::text, Key::text);
    ownText(Own::senderMemberId, Key::sender_member_id);
    page.ownTexts.fill(m.ownTexts, own);
    m.senderDisplayName = sharedNullable(Key::sender_display_name, 6);
    rare.senderRoleLabel = sharedNullable(Key::sender_role_label, 7);
    rare.senderProfileId = text(Key::sender_profile_id);
    rare.senderUserUid = text(Key::sender_user_uid);
    rare.buttonText = text(Key::button_text);
    if (!rare.mediaUrl && !rare.senderRoleLabel && !rare.senderProfileId && !rare.senderUserUid && !rare.buttonText) return;
    // An author's messages hold the same texts: the last message's are shared when alike.
    if (!page.lastRare || !(*page.lastRare == rare)) page.lastRare = std::make_shared<const KavelinMessageRareTexts::Texts>(std::move(rare));
    m.rare.share(page.lastRare);
}

QString KavelinWorkspaceMessage::displayText() const {
    if (isMasked()) return {};
    if (const QString t = text().value_or(QString()).trimmed(); !t.isEmpty()) return t;
    if (const QString b = body().value_or(QString()).trimmed(); !b.isEmpty()) return b;
    if (type == QLatin1String("text")) return QStringLiteral("Message vide");
    return QStringLiteral("Message ") + type;
}

std::optional<QString> KavelinWorkspaceMessage::copyText() const {
    if (isMasked()) return std::nullopt;
    if (const QString t = text().value_or(QString()).trimmed(); !t.isEmpty()) return t;
    if (const QString b = body().value_or(QString()).trimmed(); !b.isEmpty()) return b;
    return std::nullopt;
}

} // namespace kavelin::workspace_inbox
