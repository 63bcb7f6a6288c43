/*
 * Shows a ringing call over a chat page and replaces it with the in-call screen once it is
 * accepted. watchIncomingCalls() filters the service's invitations for one page and hands the
 * matching ones to openIncomingCall(), which shows an IncomingCallScreen in the page's overlay
 * host. Accepting joins the call, starts a session and passes it to a callback that closes the
 * ringing screen and opens an InCallScreen holding that session. A process-wide set of call ids
 * keeps the same call from ringing twice. Both screens take a sleep blocker when built and give it
 * back when destroyed, and both ask to be closed by signal instead of closing themselves.
 */
#include "chat_pages/call_screens.h"
#include "app_services/shown_failure.h"
#include "errors/error_sanitizer.h"
#include "runtime/diagnostics/debug_log.h"

#include "feedback/feedback_messenger.h"
#include "feedback/snack_bar.h"
#include "ui/overlay_host.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <stdexcept>

namespace kavelin::message {

namespace call_screens {
namespace {

// Ids of the calls now ringing: added by openIncomingCall(), removed when that screen closes or is
// destroyed. The set has no lock, so it belongs to the GUI thread.
QSet<QString> &openIds() {
    static QSet<QString> ids;
    return ids;
}

// Both screens store this result, so their avatar gets a name that is never blank: a caller
// without a name shows as "Contact" with the letter C, not the "?" of callAvatarLetter().
QString shownName(const QString &name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("Contact") : trimmed;
}

// The caller's round avatar: the first letter on a tinted disc.
class CallAvatar final : public QWidget {
public:
    explicit CallAvatar(QString name, QWidget *parent = nullptr) : QWidget(parent), _letter(callAvatarLetter(name)) {
        setFixedSize(88, 88);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 40));
        p.drawEllipse(rect());
        QFont font = p.font();
        font.setPixelSize(36);
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, _letter);
    }

private:
    QString _letter;
};

// The colour goes through the palette with its alpha, which dims secondary lines: 178 of 255 is
// about 70 percent white.
QLabel *whiteLabel(const QString &text, int pixelSize, int alpha = 255, bool bold = false) {
    auto *label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(255, 255, 255, alpha));
    label->setPalette(palette);
    return label;
}

// The 22 px radius is half the 44 px minimum height, which gives the round ends; change the two
// together. color.name() leaves the alpha out, so only opaque colours come through as given.
QPushButton *pill(const QString &text, const QString &name, QColor color) {
    auto *button = new QPushButton(text);
    button->setObjectName(name);
    button->setMinimumSize(132, 44);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 22px;"
                                         " font-weight: 600; padding: 0 18px; }"
                                         "QPushButton:disabled { background: %2; }")
                              .arg(color.name(), color.darker(140).name()));
    return button;
}

QPushButton *roundControl(const QString &name, const QString &tip, QColor color) {
    auto *button = new QPushButton;
    button->setObjectName(name);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFixedSize(52, 52);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 26px;"
                                         " font-size: 12px; font-weight: 600; }")
                              .arg(color.name(QColor::HexArgb)));
    return button;
}

// The barrier is transparent because each call screen paints its own backdrop. Outside clicks and
// Escape are switched off so that a stray key cannot dismiss a ringing call or, through the
// destructor of InCallScreen, hang up a running one.
ui::OverlayOptions fullScreen(const QString &name) {
    ui::OverlayOptions options;
    options.name = name;
    options.modal = true;
    options.barrierColor = QColor(0, 0, 0, 0);
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    options.transition = ui::OverlayTransition::fade;
    options.placement = ui::overlay_placement::fill();
    return options;
}

} // namespace
} // namespace call_screens

using namespace call_screens;

// Works in whole seconds and pads both parts to two digits: 125000 ms is 125 s, shown as 02:05. A
// negative time is shown as 00:00.
QString formatCallElapsed(qint64 elapsedMs) {
    const qint64 seconds = std::max<qint64>(0, elapsedMs / 1000);
    return QStringLiteral("%1:%2").arg((seconds / 60) % 60, 2, 10, QLatin1Char('0')).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

QString callAvatarLetter(const QString &name) {
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1).toUpper();
}

// A read-only reference to the live set, not a snapshot, so its content changes as calls open and
// close.
const QSet<QString> &openIncomingCallIds() { return openIds(); }

IncomingCallScreen::IncomingCallScreen(QString callId, CallKind kind, QString callerName, QString, CallService &service,
                                       Joined joined, QWidget *parent)
    : QWidget(parent), _callId(std::move(callId)), _kind(kind), _callerName(shownName(callerName)), _service(&service),
      _joined(std::move(joined)) {
    setObjectName(QStringLiteral("kavelin.call.incoming"));
    // The token pairs this request with the release in the destructor; the two must stay matched
    // however the screen goes away.
    _sleepToken = service.retainSleepBlocker();
    auto *column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new CallAvatar(_callerName), 0, Qt::AlignHCenter);
    column->addSpacing(16);
    column->addWidget(whiteLabel(_callerName, 22, 255, true));
    column->addSpacing(6);
    column->addWidget(whiteLabel(kind == CallKind::video ? QStringLiteral("Appel vidéo entrant") : QStringLiteral("Appel audio entrant"),
                                 15, 178));
    column->addSpacing(28);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    row->addStretch(1);
    _reject = pill(QStringLiteral("Refuser"), QStringLiteral("kavelin.call.reject"), QColor(0xD3, 0x2F, 0x2F));
    _accept = pill(QStringLiteral("Accepter"), QStringLiteral("kavelin.call.accept"), QColor(0x2E, 0x7D, 0x32));
    row->addWidget(_reject);
    row->addWidget(_accept);
    row->addStretch(1);
    column->addLayout(row);
    column->addStretch(1);
    connect(_accept, &QPushButton::clicked, this, &IncomingCallScreen::accept);
    connect(_reject, &QPushButton::clicked, this, &IncomingCallScreen::reject);
}

IncomingCallScreen::~IncomingCallScreen() {
    if (_service) _service->releaseSleepBlocker(_sleepToken);
}

// Only the accept button follows _joining; refusing stays possible while the connection is being
// made.
void IncomingCallScreen::refresh() {
    _accept->setEnabled(!_joining);
    _accept->setText(_joining ? QStringLiteral("Connexion...") : QStringLiteral("Accepter"));
}

// A click handler returns nothing and waits for nothing, so the work is in a coroutine that
// reports its own failures.
void IncomingCallScreen::accept() {
    auto running = runAccept();
}

void IncomingCallScreen::reject() {
    auto running = runReject();
}

// The screen can be destroyed during either wait, so everything needed afterwards is copied into
// locals first and members are touched again only after the self check. _joining blocks a second
// click; it is cleared only on failure, which lets the user try again.
Task<void> IncomingCallScreen::runAccept() {
    if (_joining || !_service) co_return;
    _joining = true;
    refresh();
    QPointer self = this;
    QPointer<CallService> service = _service;
    const QString callId = _callId;
    const CallKind kind = _kind;
    QString failure;
    std::shared_ptr<CallSession> session;
    try {
        Task<void> joining = service->joinCall(callId);
        co_await std::move(joining);
        // The service may have gone during the join. Throwing sends this case and a missing
        // session through the same handler as a failed join, so one place builds the message.
        if (!service) throw std::runtime_error("service gone");
        session = service->createSession(callId, kind);
        if (!session) throw std::runtime_error("no session");
        Task<void> starting = session->start();
        co_await std::move(starting);
    } catch (...) {
        // Said in French; the exception's own words go to the log only.
        const std::exception_ptr thrown = std::current_exception();
        failure = services::shownFailureText(thrown, QStringLiteral("l’appel n’a pas pu démarrer."));
        try {
            // Rethrowing the saved exception gives a typed handler access to what(). Something
            // that is not a std::exception has no text to log, and the empty handler keeps it from
            // leaving the coroutine.
            std::rethrow_exception(thrown);
        } catch (const std::exception &error) {
            debuglog::writeLine(QStringLiteral("[Call] start failed: ") + core::ErrorSanitizer::sanitize(QString::fromUtf8(error.what())));
        } catch (...) {
        }
    }
    if (!self) co_return;
    // An empty failure text is the mark of success. The callback closes this screen, so nothing of
    // it is used after the call.
    if (failure.isEmpty()) {
        if (_joined) _joined(session);
        co_return;
    }
    if (FeedbackMessenger *messenger = feedback::messengerOf(this)) {
        SnackBar bar;
        bar.text = QStringLiteral("Appel impossible: ") + failure;
        bar.showCloseIcon = true;
        bar.persist = false;
        messenger->showSnackBar(bar);
    }
    _joining = false;
    refresh();
}

// The call is ended before the screen asks to close, and the guard covers a screen destroyed
// during that wait. With no service left there is nothing to end and the close is asked for at
// once.
Task<void> IncomingCallScreen::runReject() {
    QPointer self = this;
    if (_service) {
        Task<void> ending = _service->endCall(_callId);
        co_await std::move(ending);
    }
    if (self) emit closeRequested();
}

void IncomingCallScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // The alpha works out at 234 of 255, so the page stays faintly visible behind the ringing
    // screen.
    p.fillRect(rect(), QColor(0, 0, 0, int(255 * 0.92)));
}

// The session must not be null: it is connected to and read before the constructor ends. Camera
// and switch buttons are made for video only, which is why later code checks those two pointers
// before use. refresh() runs last because it needs the elapsed label and the controls in place.
InCallScreen::InCallScreen(std::shared_ptr<CallSession> session, CallKind kind, QString callerName, QString, CallService &service,
                           QWidget *parent)
    : QWidget(parent), _session(std::move(session)), _kind(kind), _callerName(shownName(callerName)), _service(&service) {
    setObjectName(QStringLiteral("kavelin.call.in_call"));
    _sleepToken = service.retainSleepBlocker();
    auto *column = new QVBoxLayout(this);
    const bool video = kind == CallKind::video;
    if (video) {
        column->setContentsMargins(0, 16, 0, 20);
        column->addWidget(whiteLabel(_callerName, 22, 255, true));
        _elapsed = whiteLabel(QString(), 14, 178);
        column->addWidget(_elapsed);
        column->addStretch(1);
        column->addWidget(whiteLabel(QStringLiteral("Connexion..."), 14, 220)); // no remote video yet
        column->addStretch(1);
    } else {
        column->addStretch(1);
        column->addWidget(new CallAvatar(_callerName), 0, Qt::AlignHCenter);
        column->addSpacing(16);
        column->addWidget(whiteLabel(_callerName, 22, 255, true));
        column->addSpacing(6);
        _elapsed = whiteLabel(QString(), 15, 178);
        column->addWidget(_elapsed);
        column->addSpacing(28);
    }
    _controls = new QHBoxLayout;
    _controls->setSpacing(12);
    _controls->addStretch(1);
    const QColor control(255, 255, 255, 46);
    _microphone = roundControl(QStringLiteral("kavelin.call.microphone"), QStringLiteral("Micro"), control);
    _controls->addWidget(_microphone);
    if (video) {
        _camera = roundControl(QStringLiteral("kavelin.call.camera"), QStringLiteral("Caméra"), control);
        _controls->addWidget(_camera);
    }
    _speaker = roundControl(QStringLiteral("kavelin.call.speaker"), QStringLiteral("Haut-parleur"), control);
    _controls->addWidget(_speaker);
    if (video) {
        _switch = roundControl(QStringLiteral("kavelin.call.switch_camera"), QStringLiteral("Changer de caméra"), control);
        _controls->addWidget(_switch);
    }
    _hangup = roundControl(QStringLiteral("kavelin.call.hangup"), QStringLiteral("Raccrocher"), QColor(0xD3, 0x2F, 0x2F));
    _controls->addWidget(_hangup);
    _controls->addStretch(1);
    column->addLayout(_controls);
    if (!video) column->addStretch(1);

    // A raw pointer is enough in these handlers: they are tied to this screen, and its _session
    // keeps the object alive as long as the screen exists.
    CallSession *raw = _session.get();
    connect(_microphone, &QPushButton::clicked, this, [this, raw]() { auto r = run([raw]() { return raw->toggleMute(); }); });
    connect(_speaker, &QPushButton::clicked, this, [this, raw]() { auto r = run([raw]() { return raw->toggleSpeaker(); }); });
    if (_camera) connect(_camera, &QPushButton::clicked, this, [this, raw]() { auto r = run([raw]() { return raw->toggleCamera(); }); });
    if (_switch) connect(_switch, &QPushButton::clicked, this, [this, raw]() { auto r = run([raw]() { return raw->switchCamera(); }); });
    connect(_hangup, &QPushButton::clicked, this, &InCallScreen::hangup);
    connect(raw, &CallSession::elapsedChanged, this, [this]() { refresh(); });
    // A call can also end without the hang-up button, and this closes the screen in that case.
    connect(raw, &CallSession::phaseChanged, this, [this](CallPhase phase) {
        if (phase == CallPhase::ended) emit closeRequested();
    });
    refresh();
}

InCallScreen::~InCallScreen() {
    if (_service) _service->releaseSleepBlocker(_sleepToken);
    if (_session) {
        // Disconnected before hanging up, because a phase change raised by hangup() would
        // otherwise reach a screen already being destroyed. The phase check then avoids hanging up
        // a call that has ended.
        disconnect(_session.get(), nullptr, this, nullptr);
        // Leaving the screen by any way ends the call.
        if (_session->phase() != CallPhase::ended) auto ending = _session->hangup();
    }
}

QString InCallScreen::elapsedText() const { return _elapsed->text(); }

// Names come in layout order, left to right. The stretches at both ends are items without a widget
// and are skipped, so an audio call gives microphone, speaker and hangup.
QStringList InCallScreen::controlNames() const {
    QStringList names;
    for (int i = 0; i < _controls->count(); ++i)
        if (QWidget *w = _controls->itemAt(i)->widget()) names.append(w->objectName());
    return names;
}

// Every label is read from the session instead of being tracked here, so each elapsed tick also
// picks up a state changed elsewhere. The texts tell the current state, not what a click would do:
// "Muet" means the microphone is off now.
void InCallScreen::refresh() {
    _elapsed->setText(formatCallElapsed(_session->elapsedMs()));
    _microphone->setText(_session->microphoneOn() ? QStringLiteral("Micro") : QStringLiteral("Muet"));
    _speaker->setText(_session->speakerOn() ? QStringLiteral("HP") : QStringLiteral("HP off"));
    if (_camera) _camera->setText(_session->cameraOn() ? QStringLiteral("Cam") : QStringLiteral("Cam off"));
    if (_switch) _switch->setText(QStringLiteral("⇄"));
    _hangup->setText(QStringLiteral("✕"));
}

// The action is taken by value so that it lives in the coroutine frame after the click handler has
// returned. It is called inside the try, so a throw before the first wait is caught too. After
// success or failure alike, refresh() shows what the session reports.
Task<void> InCallScreen::run(std::function<Task<void>()> action) {
    QPointer self = this;
    try {
        Task<void> running = action();
        co_await std::move(running);
    } catch (...) {
    }
    if (self) refresh();
}

void InCallScreen::hangup() {
    // The lambda captures nothing and takes its data as parameters on purpose. Captures would live
    // in the temporary lambda, gone at the end of this statement, while parameters are copied into
    // the coroutine frame. The shared pointer there keeps the session alive until the hang-up
    // finishes, even if the screen goes first.
    auto ending = [](QPointer<InCallScreen> self, std::shared_ptr<CallSession> session) -> Task<void> {
        Task<void> hanging = session->hangup();
        co_await std::move(hanging);
        if (self) emit self->closeRequested();
    }(QPointer<InCallScreen>(this), _session);
}

void InCallScreen::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Video gets an opaque black ground; an audio call lets the page shine through like the
    // ringing screen.
    p.fillRect(rect(), _kind == CallKind::video ? QColor(Qt::black) : QColor(0, 0, 0, int(255 * 0.92)));
}

// Returns null when nothing is shown: no page, a blank call id, a call already ringing or no
// overlay host. The id is registered before the screen is built, so the same invitation reaching
// another page is turned away by the check above.
QWidget *openIncomingCall(QWidget *page, const CallInvitation &invitation, const QString &callerName, CallService &service) {
    if (!page || invitation.callId.trimmed().isEmpty() || openIds().contains(invitation.callId)) return nullptr;
    ui::OverlayHost *host = ui::OverlayHost::of(page);
    if (!host) return nullptr;
    const QString callId = invitation.callId;
    const CallKind kind = invitation.kind;
    QPointer<ui::OverlayHost> hostGuard = host;
    QPointer<CallService> serviceGuard = &service;
    openIds().insert(callId);
    // Built with an empty callback because the real one needs closeIncoming, which in turn needs a
    // guard on this very screen; setJoined() supplies it before the screen is shown.
    auto *incoming = new IncomingCallScreen(callId, kind, callerName, QString(), service, {});
    QPointer<IncomingCallScreen> incomingGuard = incoming;
    const auto closeIncoming = [hostGuard, incomingGuard, callId]() {
        openIds().remove(callId);
        if (hostGuard && incomingGuard) hostGuard->close(incomingGuard);
    };
    QObject::connect(incoming, &IncomingCallScreen::closeRequested, incoming, closeIncoming);
    // Covers a screen destroyed without asking to close, which would otherwise leave its id in the
    // set and block that call from ringing again. Removing an id twice does no harm.
    QObject::connect(incoming, &QObject::destroyed, [callId]() { openIds().remove(callId); });
    // Accepted: the in-call screen takes its place.
    incoming->setProperty("kavelin.call.name", callerName);
    auto joined = [hostGuard, serviceGuard, closeIncoming, kind, callerName](std::shared_ptr<CallSession> session) {
        // The ringing screen goes first, even if the host, service or session turns out to be
        // missing and no in-call screen follows. Its id leaves the set here, so the set speaks of
        // ringing calls, not running ones.
        closeIncoming();
        if (!hostGuard || !serviceGuard || !session) return;
        auto *inCall = new InCallScreen(std::move(session), kind, callerName, QString(), *serviceGuard);
        QPointer<InCallScreen> inCallGuard = inCall;
        QObject::connect(inCall, &InCallScreen::closeRequested, inCall, [hostGuard, inCallGuard]() {
            if (hostGuard && inCallGuard) hostGuard->close(inCallGuard);
        });
        auto shown = hostGuard->show(inCall, fullScreen(QStringLiteral("kavelin.call.in_call")));
    };
    incoming->setJoined(joined);
    auto shown = host->show(incoming, fullScreen(QStringLiteral("kavelin.call.incoming")));
    return incoming;
}

// The property stops a second connection, which would handle each invitation twice. The functions
// are called anew for every invitation, so a page that has moved to another conversation is
// matched by its current one. With the page as context, the connection ends when the page is
// destroyed.
void watchIncomingCalls(QWidget *page, std::function<QString()> conversationId, std::function<QString()> callerName,
                        std::function<bool()> isTopmost, CallService &service) {
    if (!page || page->property("kavelin.call.watching").toBool()) return; // once per screen
    page->setProperty("kavelin.call.watching", true);
    QPointer<QWidget> guard = page;
    QPointer<CallService> serviceGuard = &service;
    QObject::connect(&service, &CallService::incomingCall, page, [guard, serviceGuard, conversationId, callerName, isTopmost](
                                                                   const CallInvitation &invitation) {
        if (!guard || !guard->isVisible() || !serviceGuard) return;
        const QString mine = conversationId ? conversationId().trimmed() : QString();
        QString name = callerName ? callerName() : QString();
        if (invitation.conversationId && !invitation.conversationId->trimmed().isEmpty()) {
            // A call for "c42" is ignored by a page showing "c17". Without a conversationId
            // function mine is empty, so a named call never matches.
            if (invitation.conversationId->trimmed() != mine) return;
        } else {
            // No conversation named: the topmost chat page only, and the caller is not known to be
            // this page's customer.
            if (isTopmost && !isTopmost()) return;
            name = QStringLiteral("Contact");
        }
        openIncomingCall(guard, invitation, name, *serviceGuard);
    });
}

} // namespace kavelin::message
