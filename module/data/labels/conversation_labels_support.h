#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "chat_models/inbox_conversation_local.h"
#include "labels/conversation_label_records.h"
#include "runtime/json/json.h"
#include "runtime/json/json_document.h"
#include "supabase/answer.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace kavelin::message {

class ConversationLabelsRepo;

// Which catalog the labels popup shows, and which labels the conversation carries now.
struct ConversationLabelsOpenState {
    QString channel;
    QStringList labelIds;
    bool operator==(const ConversationLabelsOpenState &) const = default;
};

// A "labels" element that is neither a label map nor null: the conversation's labels cannot be
// told.
class ConversationLabelsMetaError final : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What the labels popup needs before it opens on a conversation: the local row answers when it
// can; else the conversation view `support_inbox_conversations_v1` completes it while the popup
// is already open. Also builds the label maps of a chosen set and writes a saved set back into
// the local row, so that the header shows it at once.
class ConversationLabelsSupport {
public:
    using Canonicalize = std::function<QString(const QString &channel)>;
    static constexpr qint64 kReadTimeoutMicros = 15'000'000;

    ConversationLabelsSupport(ConversationLabelsRepo &repository, Canonicalize canonicalize);

    ConversationLabelsRepo &repository() const { return _repository; }

    // The meta's channel, else the row's, else the tab's (none of them "all" or empty), else
    // "webvisitor"; each in its canonical form. No meta: an absent view.
    QString labelsChannelForConversation(const InboxConversationLocal *conversation, const QString &tabChannel,
                                         json::View meta = {}) const;
    static QStringList resolveLocalInitialLabelIds(const InboxConversationLocal *conversation);
    static QStringList extractLabelIdsFromLabelsJson(const QString &text);
    // Throws ConversationLabelsMetaError on a "labels" element of another kind.
    static QStringList extractLabelIdsFromMeta(json::View meta);
    // Trimmed, no empty id, each once in its first place.
    static QStringList normalizeLabelIds(const QStringList &ids);
    bool shouldFetchConversationMeta(const InboxConversationLocal *conversation) const;
    bool shouldResolveDeferredOpenState(const InboxConversationLocal *conversation) const;

    ConversationLabelsOpenState resolveImmediateOpenState(const InboxConversationLocal *conversation,
                                                          const QString &tabChannel) const;
    // The row is copied: the caller's may be gone when the reads end.
    Task<ConversationLabelsOpenState> resolveDeferredOpenState(QString conversationId,
                                                               std::optional<InboxConversationLocal> conversation,
                                                               QString tabChannel) const;
    Task<QStringList> resolveInitialLabelIds(QString conversationId, std::optional<InboxConversationLocal> conversation,
                                             std::optional<supabase::Answer> meta) const;
    // The first of three column sets the view answers with ids; empty at worst, never fails.
    static Task<QStringList> fetchConversationLabelIds(QString conversationId);
    // The first row one of three column sets finds (the answer's value), read in place; none at
    // worst, never fails.
    static Task<std::optional<supabase::Answer>> fetchConversationMetaForLabels(QString conversationId);
    // The label maps of the known ids, in the given order; empty on any failure.
    Task<QList<Json>> resolveImmediateLabelPayload(QString channel, QStringList labelIds) const;
    // The row with the ids, the payload as its labels JSON, and the first label's name and colour.
    static InboxConversationLocal applyLocalLabelsPatch(const InboxConversationLocal &conversation,
                                                        const QStringList &labelIds, const QList<Json> &labelsPayload);

private:
    QString canonical(const QString &channel) const;

    ConversationLabelsRepo &_repository;
    Canonicalize _canonicalize;
};

} // namespace kavelin::message
