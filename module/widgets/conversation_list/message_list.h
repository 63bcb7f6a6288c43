#pragma once

#include "chat_models/message.h"
#include "voice_playback/voice_track.h"
#include "conversation_list/chat_message_scroll_view.h"
#include "conversation_view_model/key_position_index.h"

#include <QHash>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

class ChatMessageListModel;

// The row index of a key in the chat page's list: the spacer, the history header, or a
// message's stable logical id; none for anything else. `reverse`: the newest message at index 0.
std::optional<int> messageListChildIndexForKey(bool hasHeader, bool hasSpacer, const QString &key,
                                               const QList<Message> &messages, bool reverse);

// For each voice note, the track to continue with when it ends: the voice note right after it
// in the list, or none when the next message is anything else.
QHash<QString, std::shared_ptr<const VoiceTrack>> buildNextVoiceTrackByMessageId(const QList<Message> &messages);
// The track of one message's first audio medium, or none.
std::shared_ptr<const VoiceTrack> buildMessageVoiceTrack(const Message &message, std::shared_ptr<const VoiceTrack> next);

// The chat page's message list: one painted bubble row per message keyed by its stable logical
// id, an optional history header, an optional top spacer, the voice-note chain.
class MessageList final : public ChatMessageScrollView {
    Q_OBJECT
public:
    struct Inputs {
        QList<Message> messages;       // oldest first
        QString conversationId;        // diagnostics only
        double horizontalInset = 0;
        QString conversationKind;
        bool reverse = false;          // grows from the bottom (newest at index 0)
        bool memberBlockingEnabled = false;
        std::function<bool(const QString &)> isMemberBlocked;
        std::function<void(const QString &)> blockMember;
        std::function<void(const QString &)> unblockMember;
        std::function<void(const QString &)> openConversation;
        QString partnerName;           // the customer's name, for the image viewer
        QString historyHeader;         // the header row's text (none when empty)
        QString historyHeaderKey;      // what automated checks find the header row by
        double topSpacerHeight = 0;    // only when not reversed
        // A short conversation sits at the bottom: once its rows are laid out the top spacer
        // takes what they leave of the viewport (ignores `topSpacerHeight`; only when not reversed).
        bool fillFromBottom = false;
    };

    explicit MessageList(QWidget *parent = nullptr);
    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return _inputs; }
    // The header row's text alone (the messages stay as they are).
    void setHistoryHeader(const QString &text);
    ChatMessageListModel *listModel() const { return _listModel; }
    // The voice track handed to a message's bubble.
    std::shared_ptr<const VoiceTrack> nextVoiceTrackFor(const QString &messageId) const;
    // The laid-out height of the rows below the spacer; none before they are laid out.
    std::optional<double> measuredRowsHeight() const;
    // The spacer that puts rows of `rowsHeight` at the bottom of the viewport: what they leave,
    // in whole pixels (a fraction over the height would make the list scroll by one).
    double bottomSpacerFor(double rowsHeight) const;

private:
    // The track of the message at an index (none when it is no voice note), linked to the voice
    // notes right after it. Worked out when a row asks for it: a long conversation resolves the
    // media of the rows it lays out, not of every message.
    std::shared_ptr<const VoiceTrack> trackAt(int index) const;
    void fitSpacerToRows();
    double spacerWanted() const;

    Inputs _inputs;
    ChatMessageListModel *_listModel;
    KeyPositionIndex _indexOfId{KeyPositionIndex::Keep::first}; // the first message of each id
    mutable QHash<int, std::shared_ptr<const VoiceTrack>> _tracks;
};

} // namespace kavelin::message
