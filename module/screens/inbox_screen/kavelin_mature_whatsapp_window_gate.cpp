/*
 * Shows, for a WhatsApp conversation, either the composer, an expired banner or a checking notice,
 * depending on whether the reply window is open. The server's status and the newest inbound
 * message are merged into a snapshot, `shown` turns its verdict into one of the three views, and
 * `rebuild` applies it. Reads of the server start with a conversation, on a retry, when the newest
 * inbound time changes and from the poller, and they all pass through `runRefresh`. A generation
 * counter drops answers that belong to an earlier conversation. Other channels keep the composer
 * and are not read.
 */
#include "inbox_screen/kavelin_mature_whatsapp_window_gate.h"
#include "server_numbers/server_number.h"

#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "inbox_screen/kavelin_mature_lifecycle_poller.h"
#include "feedback/feedback_messenger.h"
#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "chat_page/chat_page_expired_banner.h"
#include "feedback/snack_bar.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_action_values.h"
#include "workspace_actions/kavelin_workspace_action_transport.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

namespace window_gate {

// A time written without an offset is taken as local time; a value that is not a string gives no
// time.
std::optional<Instant> readTime(json::View value) {
    if (!value.isString()) return std::nullopt;
    return Instant::parseIso8601(value.string().trimmed(), Instant::MissingOffset::local);
}

std::optional<qint64> readSeconds(json::View value) {
    // Within what a time in microseconds can hold; another number is no time left.
    constexpr qint64 kLongestSeconds = std::numeric_limits<qint64>::max() / 2'000'000;
    // The bound is about 4.6 trillion seconds, so the later multiplication by 1,000,000 fills at
    // most half the qint64 range and leaves room for the current time it is added to. Negative
    // counts are kept: -60 gives an expiry one minute ago.
    if (value.isNumber()) return utils::checkedInteger(value, -kLongestSeconds, kLongestSeconds);
    if (value.isString()) {
        bool ok = false;
        const qint64 parsed = value.string().trimmed().toLongLong(&ok);
        if (ok && parsed >= -kLongestSeconds && parsed <= kLongestSeconds) return parsed;
    }
    return std::nullopt;
}

std::optional<bool> readOpen(json::View value) {
    if (value.isBool()) return value.boolean();
    // Whole numbers are tried as signed, then as unsigned for those above the signed range, and
    // only then as floating point; nonzero means open. Text outside the accepted words gives no
    // value, which is not the same as closed.
    if (const std::optional<std::int64_t> whole = value.integer()) return *whole != 0;
    if (const std::optional<std::uint64_t> whole = value.unsignedInteger()) return *whole != 0;
    if (value.isNumber()) return value.number() != 0.0;
    if (value.isString()) {
        const QString text = value.string().trimmed().toLower();
        if (text == QLatin1String("true") || text == QLatin1String("t") || text == QLatin1String("1")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("f") || text == QLatin1String("0")) return false;
    }
    return std::nullopt;
}

WhatsappWindowSnapshot snapshotOf(std::optional<Instant> anchor, std::optional<Instant> serverExpiry,
                                  std::optional<bool> serverOpen, Instant now) {
    WhatsappWindowSnapshot snapshot;
    snapshot.now = now;
    snapshot.anchorAt = anchor;
    snapshot.expiresAt = message::effectiveWhatsappWindowExpiresAt(serverExpiry, anchor);
    snapshot.isOpen = message::effectiveWhatsappWindowIsOpen(serverExpiry, anchor, now);
    // The times decide first, and the server's flag is consulted only when they give no verdict.
    // If the flag is missing too, `isOpen` stays empty and the gate remains undecided.
    if (!snapshot.isOpen && serverOpen) snapshot.isOpen = serverOpen;
    return snapshot;
}

// The lock of a reply the failed check keeps closed.
class LockIcon final : public QWidget {
public:
    explicit LockIcon(QWidget *parent) : QWidget(parent) { setFixedSize(20, 20); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::kavelinThemeOf(this).muted(), 2, Qt::SolidLine, Qt::RoundCap));
        p.drawRoundedRect(QRectF(4, 9, 12, 9), 2, 2);
        // Angles are in sixteenths of a degree, so this is the upper half of the ellipse. It ends
        // at y = 3 + 10 / 2 = 8, and the round caps of the 2-pixel pen reach the body's top edge
        // at 9.
        p.drawArc(QRectF(6.5, 3, 7, 10), 0, 180 * 16);
    }
};

} // namespace window_gate

KavelinWhatsappWindowServerStatus readKavelinWhatsappWindowStatus(json::View answer, Instant now) {
    // The answer may be one object or an array of rows, of which the first counts. An empty array
    // or a first item that is not an object ends in the throw below, which `runRefresh` handles as
    // a failed read.
    const json::View first = answer.isArray() && !answer.empty() ? *answer.items().begin() : json::View();
    const json::View map = answer.isObject() ? answer : first.isObject() ? first : json::View();
    if (!map.exists()) throw workspace_actions::KavelinWorkspaceStateError(QStringLiteral("WHATSAPP_WINDOW_STATUS_UNAVAILABLE"));
    KavelinWhatsappWindowServerStatus status;
    status.expiresAt = window_gate::readTime(json::member(map, "expires_at"));
    status.lastInboundAt = window_gate::readTime(json::member(map, "last_inbound_at"));
    // The remaining seconds stand in only when `expires_at` gave no time: 3600 sets the expiry one
    // hour after `now`.
    if (!status.expiresAt)
        if (const std::optional<qint64> remaining = window_gate::readSeconds(json::member(map, "seconds_remaining")))
            status.expiresAt = now.plusMicros(*remaining * 1'000'000);
    status.isOpen = window_gate::readOpen(json::member(map, "is_open"));
    return status;
}

KavelinMatureWhatsappWindowResolver::KavelinMatureWhatsappWindowResolver(supabase::SupabaseClient *client, Clock *clock)
    : _client(client), _clock(clock ? clock : &Clock::shared()) {}

Task<KavelinWhatsappWindowServerStatus> KavelinMatureWhatsappWindowResolver::resolve(QString workspaceId,
                                                                                    QString conversationId,
                                                                                    AbortSignal stop) const {
    const workspace_actions::KavelinWorkspaceActionTransport transport(_client, _clock, kTimeoutMicros);
    // Copied out before the await because the resolver may be a temporary, as in the gate's
    // default `resolve`; nothing after the suspension may reach a member through `this`.
    Clock *clock = _clock;
    Json params{{"p_workspace_id", workspaceId.trimmed()}, {"p_conversation_id", conversationId.trimmed()}};
    const supabase::Answer reply =
        co_await transport.invokeRpc(QStringLiteral("kavelin_workspace_whatsapp_window_status_v1"), std::move(params), stop);
    const json::View answer = reply.value;
    // The clock is read once the answer is here, so remaining seconds count from its arrival and
    // not from the request.
    KavelinWhatsappWindowServerStatus status = readKavelinWhatsappWindowStatus(answer, clock->now());
    co_return status;
}

// Scans the whole list, so its order does not matter. Messages without a creation time are passed
// over, and with no dated inbound message the result is empty.
std::optional<Instant> latestKavelinWhatsappInboundAt(const QList<KavelinWorkspaceMessage> &messages) {
    std::optional<Instant> latest;
    for (const KavelinWorkspaceMessage &message : messages) {
        if (message.direction.trimmed().toLower() != QLatin1String("inbound") || !message.createdAt) continue;
        if (!latest || *latest < *message.createdAt) latest = message.createdAt;
    }
    return latest;
}

// The verdict of the loaded messages alone, for when no server status is held.
WhatsappWindowSnapshot resolveKavelinLocalWhatsappWindowSnapshot(const QList<KavelinWorkspaceMessage> &messages,
                                                                 Instant now) {
    return window_gate::snapshotOf(latestKavelinWhatsappInboundAt(messages), std::nullopt, std::nullopt, now);
}

WhatsappWindowSnapshot resolveKavelinWhatsappWindowSnapshot(const QList<KavelinWorkspaceMessage> &messages, Instant now,
                                                            const KavelinWhatsappWindowServerStatus &server) {
    // Either side may know a later inbound message than the other, so both times are handed over.
    // A message that arrives after the status was read is weighed this way without waiting for a
    // new read.
    const std::optional<Instant> anchor =
        message::resolveWhatsappWindowAnchor({latestKavelinWhatsappInboundAt(messages)}, server.lastInboundAt);
    return window_gate::snapshotOf(anchor, server.expiresAt, server.isOpen, now);
}

bool KavelinMatureWhatsappWindowGate::isWhatsapp(const QString &channel) {
    return channel.trimmed().toLower() == QLatin1String("whatsapp");
}

KavelinMatureWhatsappWindowGate::KavelinMatureWhatsappWindowGate(KavelinMatureWhatsappWindowGateInputs inputs,
                                                                 QWidget *composer, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _composer(composer) {
    setObjectName(QStringLiteral("kavelin-whatsapp-window-gate"));
    if (!_inputs.clock) _inputs.clock = &Clock::shared();
    if (!_inputs.resolve) {
        Clock *clock = _inputs.clock;
        _inputs.resolve = [clock](QString workspaceId, QString conversationId, AbortSignal stop) {
            return KavelinMatureWhatsappWindowResolver(nullptr, clock)
                .resolve(std::move(workspaceId), std::move(conversationId), std::move(stop));
        };
    }
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _expired = new QWidget(this);
    _expired->setObjectName(QStringLiteral("kavelin.whatsapp.window.expired"));
    _expired->setAccessibleName(QStringLiteral("Réponse WhatsApp verrouillée après 24 heures"));
    auto *expiredColumn = new QVBoxLayout(_expired);
    expiredColumn->setContentsMargins(0, 0, 0, 0);
    _banner = new message::ChatPageExpiredBanner(_expired);
    expiredColumn->addWidget(_banner);
    _undecided = new QWidget(this);
    _undecided->setObjectName(QStringLiteral("kavelin.whatsapp.window.unknown"));
    _undecided->setAccessibleName(QStringLiteral("Réponse WhatsApp verrouillée pendant la vérification"));
    auto *undecidedColumn = new QVBoxLayout(_undecided);
    undecidedColumn->setContentsMargins(8, 4, 8, 4);
    column->addWidget(_expired);
    column->addWidget(_undecided);
    // The layout makes the composer a child of the gate, so it is destroyed with the gate unless
    // it is moved elsewhere first.
    if (_composer) column->addWidget(_composer);
    QPointer<KavelinMatureWhatsappWindowGate> self(this);
    // Must exist before `restart`, which uses `_poller` unchecked. The callback holds a QPointer,
    // so a call that comes after the gate is gone ends at the first test in `runRefresh`.
    _poller = std::make_unique<KavelinMatureLifecyclePoller>(
        [self]() -> Task<void> { return runRefresh(self); },
        _inputs.lifecycle ? _inputs.lifecycle : KavelinMatureLifecyclePoller::hostLifecycle(), *_inputs.clock);
    rebuild();
    restart(true);
}

KavelinMatureWhatsappWindowGate::~KavelinMatureWhatsappWindowGate() {
    // QPointers to the gate are still set while this body runs, so testing `self` would not stop a
    // read that returns now; the changed generation does.
    ++_generation;
    _refreshing = false;
    if (_poller) _poller->dispose();
    // After the generation moved on: the aborted read may come back at once and must drop its answer.
    _reads.abort();
}

// Abandons the read in flight and begins again. The old read is not aborted, only its answer is
// dropped. `_refreshing` is cleared here because a dropped read returns without clearing it, and
// the `refresh` below would otherwise be turned away.
void KavelinMatureWhatsappWindowGate::restart(bool reset) {
    ++_generation;
    _refreshing = false;
    _poller->stop();
    // Status, snapshot and error belong to the conversation being left; kept, they could open or
    // lock the reply of the next one.
    if (reset) {
        _server.reset();
        _snapshot.reset();
        _lastError = nullptr;
        _finishing = false;
        rebuild();
    }
    // On another channel the poller stays stopped and the composer is shown.
    if (!isWhatsapp(_inputs.channel)) return;
    Task<void> first = refresh();
    Q_UNUSED(first);
    _poller->start();
}

void KavelinMatureWhatsappWindowGate::setConversation(QString workspaceId, QString conversationId, QString channel) {
    // Setting the same conversation again must not throw away its snapshot or restart its read.
    if (workspaceId == _inputs.workspaceId && conversationId == _inputs.conversationId && channel == _inputs.channel) return;
    _inputs.workspaceId = std::move(workspaceId);
    _inputs.conversationId = std::move(conversationId);
    _inputs.channel = std::move(channel);
    restart(true);
}

void KavelinMatureWhatsappWindowGate::setMessages(QList<KavelinWorkspaceMessage> messages) {
    const std::optional<Instant> before = latestKavelinWhatsappInboundAt(_inputs.messages);
    _inputs.messages = std::move(messages);
    // Only the newest inbound time moves the window. A sent reply or older history leaves it as it
    // was and costs no read.
    if (latestKavelinWhatsappInboundAt(_inputs.messages) == before) return;
    // Shows the effect of the new message at once, and the read then confirms it. If a read is
    // already running, `refresh` returns immediately, but that read merges the messages held when
    // it ends, so the new one still counts.
    recompute();
    Task<void> again = refresh();
    Q_UNUSED(again);
}

void KavelinMatureWhatsappWindowGate::setFinish(std::function<Task<void>()> finish) {
    // Replacing one callable by another needs no redraw, because the banner's callback goes
    // through `runFinish`, which looks up `_inputs.finish` when it is called. Only gaining or
    // losing it changes the banner.
    if (bool(finish) == bool(_inputs.finish)) {
        _inputs.finish = std::move(finish);
        return;
    }
    _inputs.finish = std::move(finish);
    rebuild();
}

KavelinMatureWhatsappWindowGate::Shown KavelinMatureWhatsappWindowGate::shown() const {
    if (!isWhatsapp(_inputs.channel)) return Shown::composer;
    // A missing snapshot and one without a verdict both count as undecided, so the composer stays
    // hidden until the window is known to be open.
    if (_snapshot && _snapshot->isOpen) return *_snapshot->isOpen ? Shown::composer : Shown::expired;
    return Shown::undecided;
}

Task<void> KavelinMatureWhatsappWindowGate::refresh() { return runRefresh(this); }

Task<void> KavelinMatureWhatsappWindowGate::runRefresh(QPointer<KavelinMatureWhatsappWindowGate> self) {
    // One read at a time: a poll or a retry during a read does nothing.
    if (!self || !isWhatsapp(self->_inputs.channel) || self->_refreshing) co_return;
    const quint64 generation = self->_generation;
    self->_refreshing = true;
    // Applies the current time to what is already known, so a window that ran out since the last
    // read is locked without waiting for the server.
    self->recompute();
    // A copy, so the callable outlives a gate destroyed during the read.
    const auto resolve = self->_inputs.resolve;
    std::optional<KavelinWhatsappWindowServerStatus> status;
    std::exception_ptr error;
    try {
        Task<KavelinWhatsappWindowServerStatus> reading =
            resolve(self->_inputs.workspaceId, self->_inputs.conversationId, self->_reads);
        status = co_await std::move(reading);
    } catch (...) {
        error = std::current_exception();
    }
    // The gate may be gone or on another conversation by now. `_refreshing` is left alone here,
    // since it may already belong to a newer read.
    if (!self || self->_generation != generation) co_return;
    const Instant now = self->_inputs.clock->now();
    if (status) {
        self->_server = status;
        self->_lastError = nullptr;
        self->_snapshot = resolveKavelinWhatsappWindowSnapshot(self->_inputs.messages, now, *status);
    } else {
        // A failed read also forgets the earlier server status. The loaded messages decide if they
        // can; otherwise the snapshot is emptied and the view falls back to undecided, with the
        // error kept for the notice.
        self->_server.reset();
        const WhatsappWindowSnapshot local = resolveKavelinLocalWhatsappWindowSnapshot(self->_inputs.messages, now);
        self->_snapshot = local.isOpen ? std::optional(local) : std::nullopt;
        self->_lastError = error;
    }
    self->rebuild();
    self->_refreshing = false;
}

void KavelinMatureWhatsappWindowGate::recompute() {
    const Instant now = _inputs.clock->now();
    const WhatsappWindowSnapshot next = _server ? resolveKavelinWhatsappWindowSnapshot(_inputs.messages, now, *_server)
                                                : resolveKavelinLocalWhatsappWindowSnapshot(_inputs.messages, now);
    if (next.isOpen) {
        // `now` is left out of the comparison, so the mere passing of time redraws nothing until
        // the verdict, the expiry or the anchor changes.
        if (_snapshot && _snapshot->isOpen == next.isOpen && _snapshot->expiresAt == next.expiresAt &&
            _snapshot->anchorAt == next.anchorAt)
            return;
        _snapshot = next;
        rebuild();
        return;
    }
    // Without a verdict an earlier snapshot is still replaced, so an old "open" does not linger.
    // With no snapshot there is nothing to change on screen.
    if (_snapshot) {
        _snapshot = next;
        rebuild();
    }
}

// Identity of the notice: the conversation and whether the last read failed. While it stays equal
// `rebuild` keeps the notice it has, so repeated failed polls do not bring back one the agent
// closed.
QVariant KavelinMatureWhatsappWindowGate::key() const {
    return QVariantList{_inputs.workspaceId, _inputs.conversationId, _lastError != nullptr};
}

void KavelinMatureWhatsappWindowGate::rebuild() {
    const Shown now = shown();
    if (_composer) _composer->setVisible(now == Shown::composer);
    _expired->setVisible(now == Shown::expired);
    _undecided->setVisible(now == Shown::undecided);
    if (now == Shown::expired) {
        QPointer<KavelinMatureWhatsappWindowGate> self(this);
        std::function<void()> finish;
        if (_inputs.finish)
            finish = [self]() {
                Task<void> running = runFinish(self);
                Q_UNUSED(running);
            };
        // `_snapshot` needs no test here: `shown` answers expired only from a snapshot that has a
        // verdict.
        _banner->update(_snapshot->anchorAt, _snapshot->expiresAt, _snapshot->now, std::move(finish), _finishing);
    }
    if (now != Shown::undecided) return;
    // A notice closed while checking comes back once the check failed: its identity holds the flag.
    if (_notice && _notice->identity() == key()) return;
    // Deleted later because this can run inside a click on the notice's own retry button, which
    // must outlive its handler. `_retry` is cleared next, as it points into the notice being
    // dropped.
    if (_notice) _notice->deleteLater();
    _retry = nullptr;
    const bool failedNow = failed();
    QPointer<KavelinMatureWhatsappWindowGate> self(this);
    _notice = new message::KavelinDismissibleNotice(key(), [self, failedNow](std::function<void()> dismiss) -> QWidget * {
        auto *box = new QFrame;
        box->setObjectName(QStringLiteral("kavelin-whatsapp-window-status"));
        box->setFrameShape(QFrame::StyledPanel);
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 4, 4, 4);
        row->setSpacing(10);
        if (failedNow) row->addWidget(new window_gate::LockIcon(box));
        else row->addWidget(new shell::KavelinBusyRing(20, 2, self ? theme::kavelinThemeOf(self).scheme.primary : QColor(), box));
        auto *text = new QLabel(failedNow ? kUnavailable : kChecking, box);
        text->setWordWrap(true);
        row->addWidget(text, 1);
        if (failedNow) {
            auto *retry = new QPushButton(QStringLiteral("Réessayer"), box);
            retry->setFlat(true);
            retry->setObjectName(QStringLiteral("kavelin-whatsapp-window-retry"));
            QObject::connect(retry, &QPushButton::clicked, box, [self]() {
                if (!self) return;
                Task<void> again = self->refresh();
                Q_UNUSED(again);
            });
            row->addWidget(retry);
            if (self) self->_retry = retry;
        }
        auto *close = new message::KavelinNoticeCloseButton(std::nullopt, box);
        QObject::connect(close, &QAbstractButton::clicked, box, [dismiss]() { dismiss(); });
        row->addWidget(close);
        return box;
    }, _undecided);
    _undecided->layout()->addWidget(_notice);
}

Task<void> KavelinMatureWhatsappWindowGate::confirmFinishExpired() { return runFinish(this); }

// Asks for confirmation, then runs the finish callback. Each wait may end with the gate gone or
// showing another conversation, so `same` is tested before going on: a yes given for one
// conversation must not finish another.
Task<void> KavelinMatureWhatsappWindowGate::runFinish(QPointer<KavelinMatureWhatsappWindowGate> self) {
    if (!self || self->_finishing || !self->_inputs.finish) co_return;
    const QString conversationId = self->_inputs.conversationId;
    const auto same = [&self, &conversationId]() { return self && self->_inputs.conversationId == conversationId; };
    bool confirmed = false;
    if (self->_inputs.confirm) {
        Task<bool> asking = self->_inputs.confirm(self, kFinishTitle, kFinishBody, QStringLiteral("Terminer"));
        confirmed = co_await std::move(asking);
    } else {
        Task<bool> asking = showKavelinMatureConfirmDialog(self, kFinishTitle, kFinishBody, QStringLiteral("Terminer"));
        confirmed = co_await std::move(asking);
    }
    // The callback is tested again because `setFinish` may have removed it while the question was
    // open.
    if (!confirmed || !same() || !self->_inputs.finish) co_return;
    self->_finishing = true;
    self->rebuild();
    bool failedFinish = false;
    try {
        Task<void> finishing = self->_inputs.finish();
        co_await std::move(finishing);
    } catch (...) {
        failedFinish = true;
    }
    // A failure is reported only while its conversation is still shown. It goes to `notify` when
    // one was supplied, else to a snack bar of 4 seconds that replaces the current one.
    if (failedFinish && same()) {
        if (self->_inputs.notify) {
            self->_inputs.notify(self, kFinishFailed);
        } else if (message::FeedbackMessenger *messenger = message::feedback::messengerOf(self)) {
            messenger->hideCurrentSnackBar();
            message::SnackBar bar;
            bar.text = kFinishFailed;
            bar.durationMicros = seconds(4);
            messenger->showSnackBar(bar);
        }
    }
    // Reached after success and failure alike, so the banner can be used again. After a change of
    // conversation the flag is left alone: `restart` has already reset it.
    if (same()) {
        self->_finishing = false;
        self->rebuild();
    }
}

} // namespace kavelin::mature_workspace
