#pragma once

#include "calls/call_service.h"

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QHBoxLayout;

namespace kavelin::message {

// A call's elapsed time as the in-call screen shows it: minutes and seconds, each modulo 60.
QString formatCallElapsed(qint64 elapsedMs);
// The avatar's letter: the name's first, upper-cased, or "?".
QString callAvatarLetter(const QString &name);

// The full-screen ringing of a member call: the caller, "Appel audio entrant" or "Appel vidéo
// entrant", "Refuser" and "Accepter". Accepting joins once and hands the started session over.
class IncomingCallScreen final : public QWidget {
    Q_OBJECT
public:
    using Joined = std::function<void(std::shared_ptr<CallSession> session)>;
    IncomingCallScreen(QString callId, CallKind kind, QString callerName, QString avatarUrl, CallService &service,
                       Joined joined, QWidget *parent = nullptr);
    ~IncomingCallScreen() override;

    bool joining() const { return _joining; }
    void setJoined(Joined joined) { _joined = std::move(joined); }
    void accept();
    void reject();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Task<void> runAccept();
    Task<void> runReject();
    void refresh();

    QString _callId;
    CallKind _kind;
    QString _callerName;
    QPointer<CallService> _service;
    Joined _joined;
    bool _joining = false;
    int _sleepToken = 0;
    QPushButton *_accept;
    QPushButton *_reject;
};

// The running member call: the caller and the elapsed time (a video call: the remote video, or
// "Connexion..." until it comes, and the local preview), and the controls: microphone, camera
// (video), speaker, camera switch (video), hang up. Leaving it by any way ends the call.
class InCallScreen final : public QWidget {
    Q_OBJECT
public:
    InCallScreen(std::shared_ptr<CallSession> session, CallKind kind, QString callerName, QString avatarUrl,
                 CallService &service, QWidget *parent = nullptr);
    ~InCallScreen() override;

    CallSession *session() const { return _session.get(); }
    QString elapsedText() const;
    QStringList controlNames() const;
    void hangup();

signals:
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    Task<void> run(std::function<Task<void>()> action);

    std::shared_ptr<CallSession> _session;
    CallKind _kind;
    QString _callerName;
    QPointer<CallService> _service;
    int _sleepToken = 0;
    QLabel *_elapsed;
    QHBoxLayout *_controls;
    QPushButton *_microphone;
    QPushButton *_camera = nullptr;
    QPushButton *_speaker;
    QPushButton *_switch = nullptr;
    QPushButton *_hangup;
};

// The chat page's watcher: every invitation for `conversationId` (or without one, on the topmost
// chat page only, `isTopmost`) opens the incoming screen over `page`, once per call id in the
// whole program; accepting replaces it by the in-call screen. Gone with `page`.
void watchIncomingCalls(QWidget *page, std::function<QString()> conversationId, std::function<QString()> callerName,
                        std::function<bool()> isTopmost, CallService &service);
// Shows the incoming screen of `invitation` over `page`'s window (what the watcher does).
QWidget *openIncomingCall(QWidget *page, const CallInvitation &invitation, const QString &callerName, CallService &service);
// The call ids whose incoming screen is open (one each in the whole program).
const QSet<QString> &openIncomingCallIds();

} // namespace kavelin::message
