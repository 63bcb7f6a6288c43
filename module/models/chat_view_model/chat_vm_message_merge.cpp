/*
 * Turns stored rows and outbox entries into one Message shape and reconciles the copies of a
 * message that come from the two sides. Copies sharing a key are merged field by field; copies of
 * one outgoing send whose keys differ are recognised by content and time and folded together. A
 * rebuild joins both lists, sorts, folds and then hides, while the upsert and extend functions
 * update existing lists in place. Folding relies on messageLess order, so sorting comes before it.
 * Lists, key sets and the current time are passed in by the caller.
 */
#include "chat_view_model/chat_vm_message_merge.h"

#include "chat_models/message_placeholders.h"
#include "chat_models/message_status.h"
#include "chat_models/message_status_merge.h"

#include <QRegularExpression>
#include <algorithm>

namespace kavelin::message {

namespace {

// Both limits are in microseconds: 10 seconds for an ordinary pair, 300 seconds (five minutes)
// when either copy carries a suppression error. The longer one also bounds how far back the
// folding scan looks.
constexpr qint64 kCollapseMicros = 10'000'000;
constexpr qint64 kSuppressedCollapseMicros = 300'000'000;

template<typename T>
int compareValues(const T &a, const T &b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

QString trimmedOr(const std::optional<QString> &text) { return text ? text->trimmed() : QString(); }

bool blank(const std::optional<QString> &text) { return !text || text->trimmed().isEmpty(); }
bool blank(const QString &text) { return text.trimmed().isEmpty(); }

// Whitespace counts as missing, so a = "  " and b = "x" gives "x". When both are blank, a present
// value still beats nullopt, with a preferred.
std::optional<QString> pick(const std::optional<QString> &a, const std::optional<QString> &b) {
    if (!blank(a)) return a;
    if (!blank(b)) return b;
    return a ? a : b;
}

QString pick(const QString &a, const QString &b) {
    if (!blank(a)) return a;
    if (!blank(b)) return b;
    return a;
}

int rankOf(const Message &m) { return deliveryStatusRank(m.effectiveDeliveryStatus()); }

// Tests that the flag is present as a boolean, not that it is true: a stored false counts as well.
bool hasBatchFlag(const Message &m) { return json::member(m.metadata(), "wa_batch_complete").is_boolean(); }

// Tie-breakers in order: higher delivery rank, then higher completeness, then, for two copies from
// the same side, the later one in sort order, with b taken on a tie. For an outbox copy against a
// server copy, the server wins once the merged status has reached sent, and the outbox copy wins
// before that. The result refers to one of the arguments, which the caller relies on to identify
// the loser by address.
const Message &pickWinner(const Message &a, int rankA, const Message &b, int rankB, DeliveryStatus merged) {
    if (rankA != rankB) return rankA > rankB ? a : b;
    const int scoreA = chatVmCompletenessScore(a), scoreB = chatVmCompletenessScore(b);
    if (scoreA != scoreB) return scoreA > scoreB ? a : b;
    if (a.isOutbox() == b.isOutbox()) return chat_vm_order::compareMessages(a, b) <= 0 ? b : a;
    const bool serverWins = isAtLeastSent(merged);
    if (serverWins) return a.isOutbox() ? b : a;
    return a.isOutbox() ? a : b;
}

template<typename T>
std::optional<T> earlierOf(const std::optional<T> &a, const std::optional<T> &b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? a : b;
}

bool isSuppressed(const Message &m) {
    if (!m.lastError() || m.lastError()->isEmpty()) return false; // most messages: no text to upper-case
    const QString error = m.lastError()->toUpper();
    return error.contains(QLatin1String("DUPLICATE_DRAFT_SUPPRESSED"))
           || error.contains(QLatin1String("DUPLICATE_CONSECUTIVE_MESSAGE_BLOCKED"));
}

// "media/2/Photo.JPG" gives "photo.jpg", so the same file compares equal under different folders
// or hosts. Empty input is fine: split then still returns one empty element for last() to read.
QString lastSegment(const QString &path) { return path.trimmed().split(QLatin1Char('/')).last().toLower(); }

// Content fingerprint for matching copies that share no id. Case and runs of whitespace are
// ignored, so "Hello   World " equals "hello world", and a missing duration equals 0. Media order
// matters, since the items are joined in list order.
QString outgoingSignature(const Message &m) {
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QStringList media;
    for (const MessageMedia &item : m.media()) {
        // The local path is preferred because its file name is used for the comparison whenever
        // one is known; the stored path is the fallback.
        const QString local = item.localPath.value_or(QString()).trimmed();
        media.append(QStringList{item.mime.trimmed().toLower(), item.name.value_or(QString()).trimmed().toLower(),
                                 QString::number(item.durationMs.value_or(0)),
                                 lastSegment(local.isEmpty() ? item.path : local)}
                         .join(QLatin1Char('#')));
    }
    return QStringList{m.text().trimmed().replace(spaces, QStringLiteral(" ")).toLower(), m.type().trimmed().toLower(),
                       m.mimeType().value_or(QString()).trimmed().toLower(), QString::number(m.durationMs().value_or(0)),
                       m.fileUrl() ? lastSegment(*m.fileUrl()) : QString(), media.join(QStringLiteral("||"))}
        .join(QLatin1Char('|'));
}

// A copy the business sent: an outbox copy, or a server copy written by an agent.
bool isOutgoingCopy(const Message &m) {
    if (m.isOutbox() || m.fromUser()) return true;
    // An explicit direction outranks the assistant id and the role checks below. Any other text in
    // it decides nothing and falls through to them.
    const Json &direction = json::member(m.metadata(), "direction");
    if (direction.is_string()) {
        const QString text = json::string(direction).trimmed().toLower();
        if (text == QLatin1String("outbound")) return true;
        if (text == QLatin1String("inbound")) return false;
    }
    if (!blank(m.assistantId())) return true;
    const QString role = m.senderRole().trimmed().toLower();
    return role == QLatin1String("member") || role.contains(QLatin1String("assistant"))
           || role.contains(QLatin1String("agent")) || role.contains(QLatin1String("seller"))
           || role.contains(QLatin1String("vendor"));
}

} // namespace


// The client id comes first because an outbox copy carries its local id there, so a server row
// with the same client id lands on the same key. The message id is used when the client id is
// missing or blank.
QString chatVmMessageKey(const Message &m) {
    const QString client = trimmedOr(m.clientMessageId());
    return client.isEmpty() ? m.id().trimmed() : client;
}

// A row without a creation time is stamped with now, so its place in the order then depends on
// when it was converted. Outbox-related fields such as isOutbox and lastError are not set here and
// keep their defaults.
Message chatVmRowToMessage(const ChatMessageLocal &row, Instant now) {
    return Message(MessageFields{
        .id = row.id,
        .convId = row.convId,
        .channel = row.channel,
        .clientMessageId = row.clientMessageId,
        .externalMessageId = row.externalMessageId,
        .clientEnqueueOrder = row.clientEnqueueOrder,
        .clientQueuedAt = row.clientQueuedAt,
        .text = row.text.value_or(QString()),
        .type = row.type,
        .fileUrl = row.fileUrl,
        .media = row.media,
        .durationMs = row.duration,
        .senderName = row.firstName ? row.firstName : std::optional<QString>(row.sender),
        .metadata = row.metadata,
        .sender = row.sender,
        .senderRole = row.senderRole,
        .visitorId = row.visitorId,
        .memberId = row.memberId,
        .assistantId = row.assistantId,
        .blockerMemberIds = row.blockerMemberIds,
        .timestamp = row.createdAt.value_or(now),
        .deliveredAt = row.deliveredAt,
        .readAt = row.readAt,
        .editedAt = row.editedAt,
        .deletedAt = row.deletedAt,
        .status = deliveryStatusText(row.status),
    });
}

// Weighs how much a copy carries, to choose between copies of equal rank. Text is worth 3 and
// media 4, hence 7 together. A text with an external id and an author scores 3 + 2 + 1 = 6, the
// same as bare media with a file URL, 4 + 2. The weights matter only relative to each other.
int chatVmCompletenessScore(const Message &m) {
    const bool text = !blank(m.text());
    const bool media = !m.media().isEmpty();
    int score = text && media ? 7 : (media ? 4 : (text ? 3 : 0));
    if (!blank(m.fileUrl())) score += 2;
    if (!blank(m.localPath())) score += 2;
    if (!blank(m.externalMessageId())) score += 2;
    if (m.durationMs()) score += 1;
    if (m.metadata().is_object() && !m.metadata().empty()) score += 1;
    const std::optional<QString> &author = m.memberId() ? m.memberId() : (m.visitorId() ? m.visitorId() : m.assistantId());
    if (!blank(author)) score += 1;
    return score;
}

// Merges two copies of one message into a new one. A redaction result takes precedence and skips
// everything else. Otherwise status, receipts and external id come from the status merge, while
// the remaining fields start from a winning copy and have their gaps filled from the loser.
// Argument order matters only where a tie is broken by position.
Message mergeMessageCollision(const Message &a, const Message &b) {
    if (auto redacted = mergeRedactedMessage(a, b)) return *redacted;
    const MergedMessageStatusFields merged =
        mergeMessageStatusFields(MessageStatusSnapshot::of(a), MessageStatusSnapshot::of(b));
    const int rankA = rankOf(a), rankB = rankOf(b);
    const bool batchA = hasBatchFlag(a), batchB = hasBatchFlag(b);
    // A copy that has the batch flag beats one that lacks it, whatever their ranks; the usual
    // ranking applies when both or neither have it.
    const Message &winner = batchA != batchB ? (batchA ? a : b) : pickWinner(a, rankA, b, rankB, merged.status);
    const Message &loser = &winner == &a ? b : a;
    const MessageFields &w = winner.fields();
    const MessageFields &l = loser.fields();
    const bool atLeastSent = isAtLeastSent(merged.status);

    // Starting from the winner means that fields not assigned below, such as id, timestamp and
    // isOutbox, are the winner's. The merged message can therefore take a new place in the sort
    // order.
    MessageFields f = w;
    f.convId = pick(w.convId, l.convId);
    f.channel = pick(w.channel, l.channel);
    f.clientMessageId = pick(w.clientMessageId, l.clientMessageId);
    f.text = pick(w.text, l.text);
    f.localPath = pick(w.localPath, l.localPath);
    f.fileName = pick(w.fileName, l.fileName);
    f.mimeType = pick(w.mimeType, l.mimeType);
    f.senderName = pick(w.senderName, l.senderName);
    f.buttonText = pick(w.buttonText, l.buttonText);
    f.waMessageType = pick(w.waMessageType, l.waMessageType);
    f.sender = pick(w.sender, l.sender);
    f.visitorId = pick(w.visitorId, l.visitorId);
    f.memberId = pick(w.memberId, l.memberId);
    f.assistantId = pick(w.assistantId, l.assistantId);
    f.externalMessageId = merged.externalMessageId;
    f.deliveredAt = merged.deliveredAt;
    f.readAt = merged.readAt;
    f.status = deliveryStatusText(merged.status);
    // The earlier queue time (b's on a tie) and the smaller enqueue order.
    if (a.clientQueuedAt() && b.clientQueuedAt()) f.clientQueuedAt = *a.clientQueuedAt() < *b.clientQueuedAt() ? a.clientQueuedAt() : b.clientQueuedAt();
    else f.clientQueuedAt = a.clientQueuedAt() ? a.clientQueuedAt() : b.clientQueuedAt();
    if (a.clientEnqueueOrder() && b.clientEnqueueOrder()) f.clientEnqueueOrder = std::min(*a.clientEnqueueOrder(), *b.clientEnqueueOrder());
    else f.clientEnqueueOrder = a.clientEnqueueOrder() ? a.clientEnqueueOrder() : b.clientEnqueueOrder();
    // Media: the longer list, the winner's on equal length.
    if (w.media.isEmpty()) f.media = l.media;
    else if (l.media.isEmpty()) f.media = w.media;
    else f.media = l.media.size() > w.media.size() ? l.media : w.media;
    // With no usable URL on either copy, the first item of the media list just chosen supplies
    // one. With no media either, the field is reset so that a blank string does not survive as a
    // URL.
    const std::optional<QString> file = pick(w.fileUrl, l.fileUrl);
    if (!blank(file)) f.fileUrl = file;
    else if (f.media.isEmpty()) f.fileUrl.reset();
    else f.fileUrl = f.media.first().displayPath();
    // A winner typed "text" that has no media or file gives way to a more specific type: winner
    // "text" and loser "image" gives "image". If the winner does have media, its own type stands.
    const bool winnerHasMedia = !w.media.isEmpty() || !blank(w.fileUrl);
    if (w.type != QLatin1String("text") || winnerHasMedia) f.type = w.type;
    else if (l.type != QLatin1String("text")) f.type = l.type;
    f.durationMs = w.durationMs ? w.durationMs : l.durationMs;
    // Metadata is taken whole from one copy, not merged key by key; the loser's is the base only
    // when the winner's is empty or not an object. The status merge then applies its batch fields
    // on top.
    const Json &baseMetadata = w.metadata.is_object() && !w.metadata.empty() ? w.metadata : l.metadata;
    f.metadata = merged.preserveBatchMetadata(baseMetadata);
    f.fromUser = w.fromUser || l.fromUser;
    // "visitor" is treated as the weakest role, so any other role on the loser replaces it, and a
    // blank role takes whatever the loser has.
    if (blank(w.senderRole) || (w.senderRole == QLatin1String("visitor") && l.senderRole != QLatin1String("visitor")))
        f.senderRole = l.senderRole;
    f.blockerMemberIds = w.blockerMemberIds.isEmpty() ? l.blockerMemberIds : w.blockerMemberIds;
    f.editedAt = w.editedAt ? w.editedAt : l.editedAt;
    f.deletedAt = w.deletedAt ? w.deletedAt : l.deletedAt;
    // Once the merged status has reached sent, an error from the losing copy, typically an earlier
    // failed attempt, is not brought in.
    if (!atLeastSent) {
        f.lastError = pick(w.lastError, l.lastError);
        f.lastErrorLabel = pick(w.lastErrorLabel, l.lastErrorLabel);
    }
    // True only if the winner is an outbox copy, at least one copy is still uploading and the
    // merged status is short of sent.
    f.uploading = (!w.isOutbox || (!w.uploading && !l.uploading)) ? false : !atLeastSent;
    f.interactivePayload = Json::object();
    return Message(std::move(f));
}

// Merges like a normal collision, then forces the server's id, conversation and channel and drops
// the outbox flags, because the outbox copy may have won the merge and left its own values there.
Message hydrateRemoteFromOptimistic(const Message &optimistic, const Message &remote) {
    // Checked here as well so that a redacted result is returned as it is; going through the
    // collision merge alone would let the assignments below overwrite its fields.
    if (auto redacted = mergeRedactedMessage(optimistic, remote)) return *redacted;
    MessageFields f = mergeMessageCollision(optimistic, remote).fields();
    f.id = remote.id();
    f.convId = remote.convId();
    f.channel = remote.channel();
    f.isOutbox = false;
    f.uploading = false;
    return Message(std::move(f));
}

// Decides whether two copies stand for one send although their keys may differ. Both must be in
// the same conversation and channel and both outgoing; after that, either the same identity, or
// equal content close enough in time, is sufficient.
bool chatVmShouldCollapseEquivalentOutgoing(const Message &a, const Message &b) {
    if (a.convId() != b.convId() || a.channel() != b.channel()) return false;
    // The cheap refusal first: a rebuild asks this of every pair of messages minutes apart, and
    // two server copies (or two outbox copies) without a suppression never fold.
    const bool suppressed = isSuppressed(a) || isSuppressed(b);
    if (!suppressed && a.isOutbox() == b.isOutbox()) return false;
    if (!isOutgoingCopy(a) || !isOutgoingCopy(b)) return false;
    // Matching identity needs no agreement on content or time, so a copy whose text or timestamp
    // differs still folds.
    if (a.isSameMessageAs(b)) return true;
    if (outgoingSignature(a) != outgoingSignature(b)) return false;
    // The limit is inclusive: an outbox copy and a server copy exactly 10 seconds apart fold, one
    // microsecond more and they stay separate. With a suppression error on either, the same holds
    // at 300 seconds.
    const qint64 apart = std::abs(a.timestamp().microsSince(b.timestamp()));
    return apart <= (suppressed ? kSuppressedCollapseMicros : kCollapseMicros);
}

// Expects input sorted by messageLess. Each message is compared with those already kept, nearest
// first, and merged into the first match, so three copies of one send can end up as a single
// entry.
QList<Message> collapseEquivalentOutgoingMessages(const QList<Message> &sorted) {
    QList<Message> result;
    result.reserve(sorted.size());
    bool folded = false;
    for (const Message &message : sorted) {
        bool merged = false;
        for (qsizetype i = result.size() - 1; i >= 0; --i) {
            const Message &element = result[i];
            if (chatVmShouldCollapseEquivalentOutgoing(element, message)) {
                // The merged copy stays in the older slot for now, and later messages are compared
                // with it rather than with the original. The reference to the old element must not
                // be used after this assignment, which the break ensures.
                result[i] = mergeMessageCollision(element, message);
                merged = folded = true;
                break;
            }
            // Sorted input lets the scan stop at the first element more than 300 seconds away,
            // which keeps long histories from being compared pair by pair.
            if (std::abs(element.timestamp().microsSince(message.timestamp())) > kSuppressedCollapseMicros) break;
        }
        if (!merged) result.append(message);
    }
    // A fold may give the older slot the later copy's timestamp, so order is restored here;
    // without folds the input order still holds.
    if (folded) std::stable_sort(result.begin(), result.end(), chat_vm_order::messageLess);
    return result;
}

// Builds the optimistic copy shown while a send is pending. File fields come from the first
// attachment, while the media list covers every attachment that has a usable path.
Message chatVmOutboxToMessage(const OutboxEntry &entry, const QString &senderRole, Instant now) {
    const OutboxMessage &m = entry.message;
    const OutboxAttachment *first = entry.attachments.isEmpty() ? nullptr : &entry.attachments.first();
    QList<MessageMedia> media;
    for (const OutboxAttachment &a : entry.attachments) {
        // Remote path, then remote URL, then local path; an attachment with none of them is left
        // out of the media list.
        QString path = a.remotePath.value_or(QString());
        if (path.isEmpty()) path = a.remoteUrl.value_or(QString());
        if (path.isEmpty()) path = a.localPath;
        if (path.isEmpty()) continue;
        media.append(MessageMedia{.path = path,
                                  .mime = a.mimeType,
                                  .bucket = a.remoteBucket,
                                  .name = a.fileName,
                                  .durationMs = a.durationMs,
                                  .localPath = a.localPath,
                                  .url = a.remoteUrl ? a.remoteUrl : a.signedUrl,
                                  .signedUrl = a.signedUrl});
    }
    std::optional<QString> fileUrl;
    if (!media.isEmpty()) fileUrl = media.first().displayPath();
    else if (first) {
        // Reached when no attachment had a remote path, remote URL or local path, so the signed
        // URL is the candidate that can still succeed.
        for (const std::optional<QString> &candidate : {first->signedUrl, first->remoteUrl, first->remotePath,
                                                        std::optional<QString>(first->localPath)})
            if (candidate && !candidate->isEmpty()) {
                fileUrl = candidate;
                break;
            }
    }
    // Stored times are milliseconds and Instant takes microseconds: 1500 becomes 1500000. Zero or
    // negative counts as unset, falling back from creation to update time and then to now.
    const Instant queuedAt = m.createdAtMs >= 1   ? Instant::fromMicros(m.createdAtMs * 1000)
                             : m.updatedAtMs >= 1 ? Instant::fromMicros(m.updatedAtMs * 1000)
                                                  : now;
    const DeliveryStatus display = outboxDisplayStatus(m.status);
    // The id switches to the server's once it is known, but clientMessageId stays the local id, so
    // chatVmMessageKey gives the same key before and after.
    const QString serverId = m.serverMessageId.value_or(QString());
    return Message(MessageFields{
        .id = serverId.isEmpty() ? m.localId : serverId,
        .convId = m.conversationId,
        .channel = m.chatContext,
        .clientMessageId = m.localId,
        .externalMessageId = preventsProviderRetry(m.status) ? std::nullopt : m.externalMessageId,
        .clientEnqueueOrder = m.enqueueOrder >= 1 ? std::optional<qint64>(m.enqueueOrder) : std::nullopt,
        .clientQueuedAt = queuedAt,
        .text = m.bodyText.value_or(QString()),
        .type = m.type,
        .fileUrl = fileUrl,
        .media = media,
        .localPath = first ? std::optional<QString>(first->localPath) : std::nullopt,
        .fileName = first ? std::optional<QString>(first->fileName) : std::nullopt,
        .mimeType = first ? std::optional<QString>(first->mimeType) : std::nullopt,
        .durationMs = first ? first->durationMs : std::nullopt,
        .senderName = QStringLiteral("Moi"),
        .fromUser = true,
        .sender = QStringLiteral("user"),
        .senderRole = senderRole,
        .timestamp = queuedAt,
        .status = deliveryStatusText(display),
        .lastError = m.lastError,
        .lastErrorLabel = m.lastErrorLabel,
        .isOutbox = true,
        .uploading = display == DeliveryStatus::queued || display == DeliveryStatus::sending,
    });
}

// Merges incoming copies into entries with the same key and appends the rest. The existing copy is
// passed first, so a full tie between copies from the same side goes to the incoming one.
void chatVmUpsertMessages(QList<Message> &remote, const QList<Message> &incoming) {
    if (incoming.isEmpty()) return;
    QHash<QString, qsizetype> index;
    index.reserve(remote.size() + incoming.size());
    // Positions stay valid because the loop below only replaces or appends; the sort has to wait
    // until it is done. Appended messages are indexed too, so a key repeated within incoming
    // merges instead of appearing twice.
    for (qsizetype i = 0; i < remote.size(); ++i) index.insert(chatVmMessageKey(remote[i]), i);
    bool appended = false;
    for (const Message &message : incoming) {
        const QString key = chatVmMessageKey(message);
        const auto found = index.constFind(key);
        if (found != index.constEnd()) {
            remote[*found] = mergeMessageCollision(remote[*found], message);
        } else {
            index.insert(key, remote.size());
            remote.append(message);
            appended = true;
        }
    }
    Q_UNUSED(appended);
    // Merged copies may move (a new timestamp); a stable sort of a nearly sorted list is cheap.
    std::stable_sort(remote.begin(), remote.end(), chat_vm_order::messageLess);
}

// Fast path for a page that fits wholly before or after the list. It returns false if the page is
// empty, not strictly ascending, overlapping, or repeats a key, and then remote and keys are
// unchanged, though atFront may already have been written. The caller must keep keys in step with
// remote, since duplicates are looked up there and not in the list.
bool chatVmExtendMessages(QList<Message> &remote, QSet<QString> &keys, const QList<Message> &page, bool &atFront) {
    if (page.isEmpty()) return false;
    for (qsizetype i = 1; i < page.size(); ++i)
        if (!chat_vm_order::messageLess(page[i - 1], page[i])) return false;
    // An empty list counts as a front insertion. A page that touches or interleaves with the
    // existing range is refused.
    if (remote.isEmpty() || chat_vm_order::messageLess(page.last(), remote.first())) atFront = true;
    else if (chat_vm_order::messageLess(remote.last(), page.first())) atFront = false;
    else return false;
    QSet<QString> added;
    added.reserve(page.size());
    for (const Message &m : page) {
        const QString key = chatVmMessageKey(m);
        if (keys.contains(key) || added.contains(key)) return false;
        added.insert(key);
    }
    keys.unite(added);
    if (atFront) {
        remote.reserve(remote.size() + page.size());
        // Walking backwards keeps the order: for page [p1, p2], p2 is prepended first and p1 then
        // lands before it.
        for (qsizetype i = page.size() - 1; i >= 0; --i) remote.prepend(page[i]);
    } else {
        remote.append(page);
    }
    return true;
}

// Adds a page to the visible list without a full rebuild. Both lists must be sorted, with the page
// lying wholly on the side that atFront names.
void chatVmExtendVisible(QList<Message> &visible, const QList<Message> &page, bool atFront,
                         const std::function<bool(const Message &)> &hide) {
    if (page.isEmpty()) return;
    // Copies of one send fold only within the longest fold window: only the visible messages
    // that near of the page's edge take part.
    qsizetype near = 0;
    QList<Message> window;
    if (atFront) {
        // Counts visible messages from the joining edge. If the page ends at 10:00, messages at
        // 10:03 and 10:05 are taken and the scan stops at 10:06.
        const Instant edge = page.last().timestamp();
        while (near < visible.size() && visible[near].timestamp().microsSince(edge) <= kSuppressedCollapseMicros) ++near;
        window = page;
        window.append(visible.mid(0, near));
    } else {
        const Instant edge = page.first().timestamp();
        while (near < visible.size() && edge.microsSince(visible[visible.size() - 1 - near].timestamp()) <= kSuppressedCollapseMicros)
            ++near;
        window = visible.mid(visible.size() - near);
        window.append(page);
    }
    // Hiding follows folding, as in chatVmRebuild, so the predicate judges the merged copy rather
    // than its parts.
    QList<Message> folded = collapseEquivalentOutgoingMessages(window);
    if (hide) folded.removeIf(hide);
    if (atFront) {
        // The near messages are already in the window, so they are removed before the folded
        // result goes in; otherwise they would appear twice.
        visible.remove(0, near);
        for (qsizetype i = folded.size() - 1; i >= 0; --i) visible.prepend(folded[i]);
    } else {
        visible.remove(visible.size() - near, near);
        visible.append(folded);
    }
}

// Matches either the message id or the trimmed client id, so a message with a client id can also
// be removed by its server id, which chatVmMessageKey would not return for it. A blank client id
// is not looked up.
void chatVmRemoveByKeys(QList<Message> &remote, const QSet<QString> &keys) {
    if (keys.isEmpty()) return;
    remote.removeIf([&keys](const Message &m) {
        if (keys.contains(m.id())) return true;
        const QString client = trimmedOr(m.clientMessageId());
        return !client.isEmpty() && keys.contains(client);
    });
}

// Computes the visible list from scratch. Only outbox keys are indexed, so server copies merge
// into their outbox counterpart, but two server messages with the same key and no outbox copy are
// not merged by key here.
QList<Message> chatVmRebuild(const QList<Message> &outboxMessages, const QList<Message> &remoteMessages,
                             const std::function<bool(const Message &)> &hide) {
    QList<Message> merged;
    merged.reserve(outboxMessages.size() + remoteMessages.size());
    QHash<QString, qsizetype> index;
    index.reserve(outboxMessages.size());
    for (const Message &m : outboxMessages) {
        index.insert(chatVmMessageKey(m), merged.size());
        merged.append(m);
    }
    for (const Message &m : remoteMessages) {
        // With an empty outbox there is nothing to match, so no key is built for the server
        // messages.
        const auto found = outboxMessages.isEmpty() ? index.constEnd() : index.constFind(chatVmMessageKey(m));
        if (found != index.constEnd()) merged[*found] = mergeMessageCollision(merged[*found], m);
        else merged.append(m);
    }
    // The outbox block was placed ahead of the server messages, so the list must be sorted before
    // folding, whose backward scan stops on time distance.
    std::stable_sort(merged.begin(), merged.end(), chat_vm_order::messageLess);
    QList<Message> visible = collapseEquivalentOutgoingMessages(merged);
    if (hide) visible.removeIf(hide);
    return visible;
}

} // namespace kavelin::message
