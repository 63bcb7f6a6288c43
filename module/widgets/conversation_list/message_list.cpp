/*
 * Feeds the scrolling list of a chat page and works out which voice note follows which. setInputs
 * stores the new inputs and refreshes the id index before it updates the model, because the bubble
 * delegate reads both through a callback when rows are laid out. Voice tracks are built on demand
 * and cached by list index until the next setInputs. When the scroll view settles, a list filled
 * from the bottom has its top spacer refitted to the measured rows.
 */
#include "conversation_list/message_list.h"

#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"
#include "bubbles/chat_bubble_delegate.h"
#include "conversation_view_model/chat_message_list_model.h"

#include <cmath>
#include <stdexcept>

namespace kavelin::message {

// Rows run spacer, header, then messages oldest first; reversed, the newest message is row 0, the
// header follows the last message and there is no spacer. With three messages, a header and a
// spacer, the oldest message is row 2; reversed it is row 2 as well (3 - 0 - 1) and the header is
// row 3.
std::optional<int> messageListChildIndexForKey(bool hasHeader, bool hasSpacer, const QString &key,
                                               const QList<Message> &messages, bool reverse) {
    const bool spacer = hasSpacer && !reverse;
    const int count = int(messages.size());
    if (spacer && key == QLatin1String(ChatMessageListModel::spacerKey)) return 0;
    if (hasHeader && key == QLatin1String(ChatMessageListModel::headerKey)) return reverse ? count : (spacer ? 1 : 0);
    if (key.isEmpty()) return std::nullopt;
    for (int a = 0; a < count; ++a) {
        if (stableMessageLogicalId(messages[a]) != key) continue;
        if (reverse) return count - a - 1;
        return a + (spacer ? 1 : 0) + (hasHeader ? 1 : 0);
    }
    return std::nullopt;
}

namespace message_list_voice {

// Resolves the medium again (forced) and answers its best audio reference; parameters by value,
// so the frame owns them.
Task<std::optional<QString>> refreshAudioUrl(Message message, ChatResolvedMedia medium) {
    auto resolving = ChatMediaResolver::resolveMediaUrl(message, medium, true);
    const ChatResolvedMedia fresh = co_await std::move(resolving);
    co_return bestVoiceAudioReference(fresh);
}

} // namespace message_list_voice

std::shared_ptr<const VoiceTrack> buildMessageVoiceTrack(const Message &message, std::shared_ptr<const VoiceTrack> next) {
    std::optional<ChatResolvedMedia> audio;
    for (const auto &media : *ChatMessageMediaAdapter::resolve(message))
        if (media.kind() == ChatResolvedMediaKind::audio) {
            audio = media;
            break;
        }
    if (!audio) return nullptr;
    auto track = std::make_shared<VoiceTrack>();
    try {
        track->id = buildVoiceTrackIdentity(message, *audio);
    } catch (const std::logic_error &) {
        return nullptr; // no stable identity: nothing to chain
    }
    const auto reference = bestVoiceAudioReference(*audio);
    track->url = reference;
    track->conversationId = message.convId();
    track->storagePath = audio->effectiveStoragePath();
    track->storageBucket = audio->fields().storageBucketId;
    track->channel = message.channel();
    if (audio->fields().durationMs) track->durationMs = audio->fields().durationMs;
    else track->durationMs = message.durationMs();
    track->next = std::move(next);
    // The closure outlives this call, so it holds its own copies instead of references to the
    // parameters. It does not capture the track, which would then own itself and not be freed.
    const Message owner = message;
    const ChatResolvedMedia medium = *audio;
    track->resolveUrl = [owner, medium]() { return message_list_voice::refreshAudioUrl(owner, medium); };
    return track;
}

// Walks from newest to oldest, so a message's successor is built before the message itself. The
// stored value is that successor: for voice A, voice B, text C, A maps to B's track, B to null,
// and C has no entry. When voice notes share an id, the oldest is inserted last and wins.
QHash<QString, std::shared_ptr<const VoiceTrack>> buildNextVoiceTrackByMessageId(const QList<Message> &messages) {
    QHash<QString, std::shared_ptr<const VoiceTrack>> chain;
    std::shared_ptr<const VoiceTrack> next;
    for (auto it = messages.crbegin(); it != messages.crend(); ++it) {
        auto track = buildMessageVoiceTrack(*it, next);
        if (track) chain.insert(it->id(), next);
        next = track;
    }
    return chain;
}

MessageList::MessageList(QWidget *parent) : ChatMessageScrollView(parent), _listModel(new ChatMessageListModel(this)) {
    setObjectName(QStringLiteral("kavelin.message.list"));
    setMessageModel(_listModel);
    // The rows read the current inputs when they are laid out; setInputs drops the measures only
    // when an input that shapes a row changed.
    bubbleDelegate()->setInputsFor([this](const Message &message) {
        ChatBubbleInputs row;
        row.viewerContext = ChatViewerContext::teamSupportInternal;
        if (const auto next = nextVoiceTrackFor(message.id())) row.voiceTrack = *next;
        row.conversationKind = _inputs.conversationKind;
        row.actionsEnabled = true;
        row.inlineFooterColors = false;
        row.memberBlockingEnabled = _inputs.memberBlockingEnabled;
        row.isMemberBlocked = _inputs.isMemberBlocked;
        row.blockMember = _inputs.blockMember;
        row.unblockMember = _inputs.unblockMember;
        row.openConversation = _inputs.openConversation;
        row.actorRole = QStringLiteral("assistant");
        return row;
    });
    connect(this, &ChatMessageScrollView::settled, this, &MessageList::fitSpacerToRows);
}

std::shared_ptr<const VoiceTrack> MessageList::trackAt(int index) const {
    const QList<Message> &messages = _inputs.messages;
    if (index < 0 || index >= messages.size()) return nullptr;
    // A cached null means the row is known to be no voice note, so the test is for presence and
    // not for the pointer.
    if (const auto known = _tracks.constFind(index); known != _tracks.constEnd()) return *known;
    // Forward to the end of this run of voice notes (or a row already worked out), then linked
    // from there back, each track to the one after it.
    QList<int> run;
    std::shared_ptr<const VoiceTrack> next;
    for (int at = index; at < messages.size(); ++at) {
        if (const auto known = _tracks.constFind(at); known != _tracks.constEnd()) {
            next = *known;
            break;
        }
        // This probe only tells whether the row is a voice note; the linked track is built below,
        // once its successor is known. With voice notes at 4 and 5 and text at 6, a request for 4
        // caches null for 6, then builds 5 with no successor, then 4 linked to 5.
        if (!buildMessageVoiceTrack(messages[at], nullptr)) {
            _tracks.insert(at, nullptr);
            break;
        }
        run.append(at);
    }
    for (auto at = run.crbegin(); at != run.crend(); ++at) {
        next = buildMessageVoiceTrack(messages[*at], next);
        _tracks.insert(*at, next);
    }
    return _tracks.value(index);
}

std::optional<double> MessageList::measuredRowsHeight() const {
    const int rows = _listModel->rowCount();
    const int first = _listModel->topSpacerHeight() > 0 ? 1 : 0;
    if (rows <= first) return std::nullopt;
    const QRect top = visualRect(_listModel->index(first));
    const QRect bottom = visualRect(_listModel->index(rows - 1));
    if (!top.isValid() || !bottom.isValid()) return std::nullopt;
    // QRect::bottom() is the last pixel inside the rectangle, hence the + 1: a top of 10 and a
    // bottom of 109 make 100.
    return double(bottom.bottom() + 1 - top.top());
}

// A viewport of 600 and rows of 412.4 leave 187; rows taller than the viewport give 0.
double MessageList::bottomSpacerFor(double rowsHeight) const {
    return std::max(0.0, std::floor(viewport()->height() - rowsHeight));
}

double MessageList::spacerWanted() const {
    if (_inputs.reverse || !_inputs.fillFromBottom || _inputs.messages.isEmpty()) return 0;
    const std::optional<double> rows = measuredRowsHeight();
    // Without a measure the current height is answered, so fitSpacerToRows sees no difference and
    // leaves the spacer alone.
    return rows ? bottomSpacerFor(*rows) : _listModel->topSpacerHeight();
}

void MessageList::fitSpacerToRows() {
    if (!_inputs.fillFromBottom) return;
    const double wanted = spacerWanted();
    // The tolerance keeps this from repeating: if the new spacer settles the list again, that pass
    // finds nothing left to change.
    if (std::abs(wanted - _listModel->topSpacerHeight()) <= 0.5) return;
    _listModel->setTopSpacerHeight(wanted);
}

// Asks for the message's own track first, since a voice note after a text message continues
// nothing. The last message yields null because index + 1 is out of range.
std::shared_ptr<const VoiceTrack> MessageList::nextVoiceTrackFor(const QString &messageId) const {
    const int index = int(_indexOfId.find(messageId));
    if (!trackAt(index)) return nullptr;
    return trackAt(index + 1);
}

void MessageList::setHistoryHeader(const QString &text) {
    _inputs.historyHeader = text;
    _listModel->setHistoryHeader(text);
}

void MessageList::setInputs(Inputs inputs) {
    // The blocking callbacks cannot be compared: with blocking on, every row is measured again.
    const bool rowsChange = inputs.conversationKind != _inputs.conversationKind ||
                            inputs.memberBlockingEnabled || _inputs.memberBlockingEnabled ||
                            bool(inputs.openConversation) != bool(_inputs.openConversation);
    // The comparison above and this copy need the old inputs, so both come before the move.
    const QList<Message> previous = _inputs.messages;
    _inputs = std::move(inputs);
    // The cache is keyed by list index, and an older page put in front shifts the rows behind it.
    _tracks.clear();
    // An older page or new messages around the same rows: only the new ones are indexed.
    const QList<Message> &messages = _inputs.messages;
    const auto idAt = [&messages](qsizetype i) -> const QString & { return messages[i].id(); };
    const ChatMessagesGrowth growth = chatMessagesGrowth(previous, messages);
    if (growth.grown && growth.front > 0) _indexOfId.prepend(growth.front, idAt);
    else if (growth.grown) _indexOfId.append(previous.size(), growth.back, idAt);
    else _indexOfId.rebuild(messages.size(), idAt);
    const Inputs &in = _inputs;
    bubbleDelegate()->setHorizontalInset(in.horizontalInset);
    setPartnerName(in.partnerName);
    setViewportMargins(0, 8, 0, 8);
    if (rowsChange) relayoutRows();
    // Filling from the bottom keeps the present spacer until the new rows settle and can be
    // measured.
    _listModel->setTopSpacerHeight(in.reverse ? 0 : in.fillFromBottom ? _listModel->topSpacerHeight() : in.topSpacerHeight);
    _listModel->setHistoryHeader(in.historyHeader);
    _listModel->setHistoryHeaderKey(in.historyHeaderKey);
    _listModel->setMessages(in.messages);
}

} // namespace kavelin::message
