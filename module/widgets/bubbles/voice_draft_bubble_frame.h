#pragma once

#include "chat_models/message.h"
#include "voice_playback/voice_draft.h"
#include "runtime/async/task.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace kavelin::message {

class VoiceDraftStore;

// What the outbox owning a workspace inbox's messages offers its failed voice notes, by recording id.
struct VoiceDraftRetryScope {
    std::function<bool(const QString &id)> canRetryVoice;
    std::function<void(const QString &id)> retryVoice;
};

// The recovery bar under a failed voice note: download the local copy of the recording, send the
// note again. The local copy is looked up once per key (user, channel, conversation, recording),
// in the background; `changed` names the message whose bar must be laid out again.
class VoiceDraftBubbleFrame final : public QObject {
    Q_OBJECT
public:
    struct Seams {
        std::function<std::optional<QString>()> signedInUserId; // none: the session's user
        VoiceDraftStore *store = nullptr;                       // none: the program's store
        // The saving of a local copy (fails by throwing); none: into the Downloads folder.
        std::function<Task<void>(VoiceDraft)> download;
    };
    explicit VoiceDraftBubbleFrame(QObject *parent = nullptr);
    ~VoiceDraftBubbleFrame() override { *_alive = false; }

    void setSeams(Seams seams) { _seams = std::move(seams); }
    // The inbox's outbox; without one a retry goes to the chat outbox (chat-page messages only).
    void setRetryScope(std::optional<VoiceDraftRetryScope> scope);
    // Called with the message's local outbox id (its client id, else its id).
    void setChatOutboxRetry(std::function<Task<void>(QString localId)> retry);

    struct Bar {
        QString key;
        bool download = false;
        bool retry = false;
    };
    // The bar of a message: none unless it is a failed voice note of a signed-in user with
    // something to offer. Starts the lookup of its local copy on the first ask.
    std::optional<Bar> barFor(const Message &message);

    // Whether the lookup of that key has answered (a running one counts as no local copy).
    bool answered(const QString &key) const { return _lookups.value(key).done; }
    // "<user>/<channel>/<conversation>", none signed out.
    std::optional<QString> scopeOf(const Message &message) const;
    // The id in a "voice_<uuid>" file name, else the client message id, else the message id.
    static QString recordingId(const Message &message);

    // The presses of a bar made for `key`; nothing when the key or the user changed since.
    // `context` shows the failure notices (its page's messenger).
    void download(const Message &message, const QString &key, QWidget *context);
    void retry(const Message &message, const QString &key, QWidget *context);

    static QString downloadFailedText() { return QStringLiteral("Téléchargement impossible. La copie locale est conservée."); }
    static QString retryFailedText() { return QStringLiteral("La reprise a échoué. La note vocale est conservée."); }

signals:
    void changed(const QString &messageId);

private:
    struct Lookup {
        bool done = false;
        std::optional<VoiceDraft> copy;
    };
    std::optional<QString> keyOf(const Message &message, QString *user = nullptr) const;
    Task<void> lookUp(QString key, QString scope, QString id, QString messageId);
    Task<void> runDownload(VoiceDraft copy, QPointer<QWidget> context);
    Task<void> runRetry(Message message, QString key, QPointer<QWidget> context);
    static void notify(QWidget *context, const QString &text);

    Seams _seams;
    std::optional<VoiceDraftRetryScope> _scope;
    std::function<Task<void>(QString)> _chatRetry;
    QHash<QString, Lookup> _lookups; // by key
    QSet<QString> _retrying;         // keys
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace kavelin::message
