/*
 * Reduces a draft about to be sent, or an entry already stored, to one normalized text, so that
 * two of them can be compared for equality. Requests and entries pass through the same joining
 * helpers; field order, separators and normalization must stay identical for both, or equal
 * content would stop matching. The text is built as a head and a tail around the sender context,
 * which lets one reading of an entry serve several contexts. Two further functions classify a
 * sender context as customer or as staff by the words it contains.
 */
#include "outbox/outbox_draft_fingerprint.h"

#include "outbox_records/outbox_delivery_type.h"

#include <QRegularExpression>
#include <QStringList>

namespace kavelin::message {

namespace {

const QStringList &customerWords() {
    static const QStringList words{QStringLiteral("visitor"), QStringLiteral("customer"), QStringLiteral("client"),
                                   QStringLiteral("external")};
    return words;
}

// Matches parts of words too: "webvisitor" contains "visitor".
bool fingerprintContainsAny(const QString &text, const QStringList &words) {
    for (const QString &word : words)
        if (text.contains(word)) return true;
    return false;
}

// An absent value and a blank one give the same empty text, so they do not tell two drafts apart.
QString fingerprintTrimmed(const std::optional<QString> &value) { return value ? value->trimmed() : QString(); }

// Ten fields in a fixed order, with empty ones keeping their place. Kind " Image ", MIME type
// "image/jpeg", name "A.JPG", 10 bytes and nothing else give "image#image/jpeg#a.jpg#10#0#####".
// An unknown size or duration equals 0. Bucket, paths, URL and version keep their case, so a
// change of case there gives a different fingerprint.
QString joinAttachmentParts(const QString &kind, const QString &mime, const QString &fileName,
                            std::optional<qint64> bytes, std::optional<qint64> durationMs,
                            const std::optional<QString> &bucket, const std::optional<QString> &remotePath,
                            const std::optional<QString> &remoteUrl, const std::optional<QString> &manifestVersion,
                            const std::optional<QString> &sendPath) {
    return QStringList{kind.trimmed().toLower(),
                       mime.trimmed().toLower(),
                       fileName.trimmed().toLower(),
                       QString::number(bytes.value_or(0)),
                       QString::number(durationMs.value_or(0)),
                       fingerprintTrimmed(bucket),
                       fingerprintTrimmed(remotePath),
                       fingerprintTrimmed(remoteUrl),
                       fingerprintTrimmed(manifestVersion),
                       fingerprintTrimmed(sendPath)}
        .join(QLatin1Char('#'));
}

// Values other than text, null and whole numbers are compared by their JSON form.
QString fingerprintTextOf(const Json &value) {
    if (value.is_string()) return QString::fromStdString(value.get<std::string>());
    if (value.is_null()) return {};
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return QString::fromUtf8(json::dump(value));
}

// The first key with a non-null value wins even when its text is empty: {"type": "", "kind":
// "image"} gives empty text for type, media_type, kind.
QString fingerprintFirstText(const Json &map, std::initializer_list<const char *> keys) {
    for (const char *key : keys) {
        auto it = map.find(key);
        if (it != map.end() && !it->is_null()) return fingerprintTextOf(*it);
    }
    return {};
}

// Names a medium by type, MIME type, location, bucket and duration. {"type": "Image", "mime":
// "image/png", "url": "u1"} gives "image#image/png#u1##0". A value that is no map gives empty
// text.
QString mediaIdentity(const Json &media) {
    if (!media.is_object()) return {};
    QString path;
    // The order is the priority, with file names as the last resort. Blank values are passed over
    // here, unlike in fingerprintFirstText: {"path": " ", "url": "u1"} is located by "u1".
    for (const char *key : {"path", "remotePath", "remote_path", "url", "public_url", "signed_url", "name", "file_name"}) {
        auto it = media.find(key);
        if (it == media.end() || it->is_null()) continue;
        const QString candidate = fingerprintTextOf(*it).trimmed();
        if (!candidate.isEmpty()) {
            path = candidate;
            break;
        }
    }
    QString duration = fingerprintFirstText(media, {"durationMs", "duration_ms"});
    // Makes a missing duration equal to a stored 0.
    if (duration.isEmpty()) duration = QStringLiteral("0");
    return QStringList{fingerprintFirstText(media, {"type", "media_type", "kind"}).trimmed().toLower(),
                       fingerprintFirstText(media, {"mime", "media_type"}).trimmed().toLower(), path,
                       fingerprintFirstText(media, {"bucket"}).trimmed(), duration}
        .join(QLatin1Char('#'));
}

// The order of the media counts: the same two media swapped give another text. An empty list gives
// empty text.
QString mediaIdentityList(const QList<Json> &media) {
    QStringList parts;
    parts.reserve(media.size());
    for (const Json &item : media)
        parts.append(mediaIdentity(item));
    return parts.join(QStringLiteral("||"));
}

// Everything of a fingerprint but the sender context, read once.
struct FingerprintParts {
    QString head; // conversation|chat context|
    QString tail; // |type|subtype|text|attachments|media
    // The context is normalized here, so " Member" and "member" give the same fingerprint.
    QString join(const QString &senderContext) const { return head + senderContext.trimmed().toLower() + tail; }
};

FingerprintParts fingerprintParts(const QString &conversationId, const QString &chatContext, const QString &type,
                                  const std::optional<QString> &subtype, const std::optional<QString> &text,
                                  const QString &attachments, const QString &media) {
    FingerprintParts parts;
    parts.head = conversationId.trimmed() + QLatin1Char('|') + chatContext.trimmed().toLower() + QLatin1Char('|');
    // The leading empty element makes the tail begin with "|", which closes the sender context.
    // Conversation "c1", context "chat", sender "member", type "text", an empty subtype and the
    // text "Hi  there" give "c1|chat|member|text||hi there||".
    parts.tail = QStringList{QString(), type.trimmed().toLower(),
                             normalizeOutboxDeliverySubtype(subtype).value_or(QString()), normalizeOutboxDraftText(text),
                             attachments, media}
                     .join(QLatin1Char('|'));
    return parts;
}

QString joinFingerprintParts(const QString &conversationId, const QString &chatContext, const QString &senderContext,
                             const QString &type, const std::optional<QString> &subtype,
                             const std::optional<QString> &text, const QString &attachments, const QString &media) {
    return fingerprintParts(conversationId, chatContext, type, subtype, text, attachments, media).join(senderContext);
}

FingerprintParts entryFingerprintParts(const OutboxEntry &entry) {
    const OutboxMessage &m = entry.message;
    QStringList attachments;
    for (const OutboxAttachment &a : entry.attachments)
        attachments.append(joinAttachmentParts(a.kind, a.mimeType, a.fileName, a.bytesLength, a.durationMs,
                                               a.remoteBucket, a.remotePath, a.remoteUrl, a.manifestVersion,
                                               a.sendPath));
    // A message without stored media needs no JSON reading.
    const bool noMedia = !m.mediaJson || m.mediaJson->trimmed().isEmpty();
    // Media JSON that yields no list counts as no media, which gives the same empty text as a
    // request without prebuilt media.
    return fingerprintParts(m.conversationId, m.chatContext, m.type, m.normalizedDeliverySubtype(), m.bodyText,
                            attachments.join(QStringLiteral("||")),
                            noMedia ? QString() : mediaIdentityList(m.parsedMedia().value_or(QList<Json>())));
}

// The white space a "\\s" of the pattern engine matches (ASCII only).
bool isPatternSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == 0x0B || u == '\f' || u == '\r';
}

} // namespace

bool outboxSenderContextIsCustomer(const QString &senderContext) {
    const QString s = senderContext.trimmed().toLower();
    return s == QLatin1String("webvisitor") || fingerprintContainsAny(s, customerWords());
}

// The customer test comes first and wins: "client_support" gives false although it contains
// "support".
bool outboxSenderContextRequiresCustomerReply(const QString &senderContext) {
    const QString s = senderContext.trimmed().toLower();
    if (s.isEmpty() || outboxSenderContextIsCustomer(s)) return false;
    // "owner" and "kavelin" are accepted only as the whole context, since the list of contained
    // words leaves them out: "owner" gives true, "page_owner" false. The other words also match
    // inside a longer context, as in "team_member".
    static const QStringList exact{QStringLiteral("member"), QStringLiteral("assistant"), QStringLiteral("support"),
                                   QStringLiteral("owner"),  QStringLiteral("kavelin"),   QStringLiteral("seller"),
                                   QStringLiteral("agent"),  QStringLiteral("admin")};
    static const QStringList contained{QStringLiteral("member"), QStringLiteral("assistant"), QStringLiteral("support"),
                                       QStringLiteral("seller"), QStringLiteral("agent"),     QStringLiteral("admin")};
    return exact.contains(s) || fingerprintContainsAny(s, contained);
}

QString normalizeOutboxDraftText(const std::optional<QString> &text) {
    if (!text) return {};
    // Each run of white space as one space, without a pattern: this runs for every stored
    // entry at start.
    const QString trimmed = text->trimmed();
    // A run of white space is remembered and written as one space just before the next visible
    // character. "  Hello \n World " gives "hello world".
    QString out;
    out.reserve(trimmed.size());
    bool inSpace = false;
    for (const QChar c : trimmed) {
        if (isPatternSpace(c)) {
            inSpace = true;
            continue;
        }
        if (inSpace) out.append(QLatin1Char(' '));
        inSpace = false;
        out.append(c);
    }
    // Lower case makes texts that differ only in capitals count as the same draft.
    return out.toLower();
}

// An override replaces the request's sender context even when it is empty text. The subtype is
// inferred from the type here, while an entry supplies its own, so the two match only when both
// lead to the same subtype.
QString outboxDraftFingerprintForRequest(const OutboxDraftFingerprintInput &request,
                                         const std::optional<QString> &senderContextOverride) {
    QStringList attachments;
    for (const OutboxAttachmentDraft &draft : request.attachments)
        attachments.append(joinAttachmentParts(draft.kind, draft.mimeType, draft.fileName, draft.bytesLength,
                                               draft.durationMs, draft.remoteBucket, draft.remotePath, draft.remoteUrl,
                                               draft.manifestVersion, draft.sendPath));
    return joinFingerprintParts(request.conversationId, request.chatContext,
                                senderContextOverride.value_or(request.senderContext), request.type,
                                inferOutboxDeliverySubtype(request.type), request.text,
                                attachments.join(QStringLiteral("||")), mediaIdentityList(request.prebuiltMedia));
}

// Comparable with a request's fingerprint because both end in fingerprintParts.
QString outboxDraftFingerprintForEntry(const OutboxEntry &entry, const std::optional<QString> &senderContextOverride) {
    return entryFingerprintParts(entry).join(senderContextOverride.value_or(entry.message.senderContext));
}

// Gives the fingerprint under the entry's own sender context first, then under the other one. The
// results equal two calls of outboxDraftFingerprintForEntry, but attachments and media JSON are
// read once.
std::pair<QString, QString> outboxDraftFingerprintsForEntry(const OutboxEntry &entry, const QString &other) {
    const FingerprintParts parts = entryFingerprintParts(entry);
    return {parts.join(entry.message.senderContext), parts.join(other)};
}

} // namespace kavelin::message
