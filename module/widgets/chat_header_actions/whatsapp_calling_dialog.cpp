/*
 * Reads a conversation's calling status, call permission and unfinished call, shows them as lines
 * and buttons, and starts a new call in a second dialog. A load clears the old answers and starts
 * the reads; each stores its result and calls rebuild, which turns the members into lines, panel,
 * accent and actions. The flags _loading, _requestBusy and _calling, with the recovery's busy
 * state, decide which buttons are enabled, and most of them also hold back the timed reload. The
 * coroutines hold the dialog weakly, because it can close while they wait, and test that pointer
 * before touching it again.
 */
#include "chat_header_actions/whatsapp_calling_dialog.h"

#include "calls/whatsapp_call_controller.h"
#include "calls/whatsapp_call_presentation.h"
#include "calls/whatsapp_call_ringback.h"
#include "calls/whatsapp_call_recovery.h"
#include "chat_header_actions/whatsapp_active_call_dialog.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "chat_header_actions/whatsapp_permission_notifications.h"
#include "chat_header_actions/whatsapp_permission_request_panel.h"
#include "popups/kavelin_popups.h"
#include "plugin_api/call_audio.h"
#include "app_services/host_plugins.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"
#include "ui/overlay_host.h"

#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;

namespace calling_dialog {

// The overlay layer that holds `dialog`: the child of its window it lies in.
QWidget *overlayLayerOf(QWidget *dialog) {
    // Climbs the parents until the next one is the window: for window, layer, popup, dialog it
    // returns the layer. A null dialog, or one that is itself the window or its direct child,
    // gives null, and the caller then hides nothing.
    QWidget *window = dialog ? dialog->window() : nullptr;
    QWidget *layer = dialog;
    while (layer && layer->parentWidget() && layer->parentWidget() != window) layer = layer->parentWidget();
    return layer && layer != window && layer != dialog ? layer : nullptr;
}

QString expiryText(Instant at) {
    const QLocale french(QLocale::French, QLocale::France);
    // Converted to the machine's time zone before date and time are split, so both belong to the
    // same local day: 23:30 UTC reads as 01:30 of the next day at UTC+2.
    const QDateTime local = at.toDateTime().toLocalTime();
    return QStringLiteral("Jusqu’au ") + french.toString(local.date(), QStringLiteral("d MMM yyyy")) + QLatin1Char(' ') +
           french.toString(local.time(), QStringLiteral("HH:mm"));
}

void setLine(QLabel *label, const std::optional<QString> &text) {
    // An absent text hides the label but leaves its old text in it, so readers must check whether
    // the label is hidden, as lines() does.
    label->setVisible(bool(text));
    if (text) label->setText(*text);
}

} // namespace calling_dialog

// The clock is kept by reference, so one passed in must outlive the dialog; null selects the
// shared one. The initial permission goes only into _lastKnownPermission: it colours the dialog at
// once but cannot enable a call, which needs a fresh read.
WhatsAppCallingDialog::WhatsAppCallingDialog(QString conversationId,
                                             std::shared_ptr<const WhatsAppCallingRepository> repository,
                                             std::optional<WhatsAppCallPermission> initialPermission, Clock *clock,
                                             QWidget *parent)
    : QWidget(parent), _conversationId(std::move(conversationId)), _repository(std::move(repository)),
      _clock(clock ? *clock : Clock::shared()), _lastKnownPermission(std::move(initialPermission)) {
    setObjectName(QStringLiteral("whatsapp-calling-dialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _frame = new WhatsAppCallGlassDialog(QStringLiteral("Appel WhatsApp"), ConversationTileIcon::phone, std::nullopt, this);
    _frame->setMinimumWidth(360);
    outer->addWidget(_frame);
    _progress = new QProgressBar(_frame);
    _progress->setObjectName(QStringLiteral("whatsapp-calling-progress"));
    // An empty range turns the bar into a busy indicator without a percentage.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(3);
    _frame->contentLayout()->addWidget(_progress);
    // The order of these calls is the order on screen, and lines() repeats it by hand; a new line
    // has to be added in both places.
    _previousCall = _frame->addLine(QStringLiteral("whatsapp-calling-previous"));
    _recoveryNotice = _frame->addLine(QStringLiteral("whatsapp-calling-recovery"));
    _statusLine = _frame->addLine(QStringLiteral("whatsapp-calling-status"));
    _permissionLine = _frame->addLine(QStringLiteral("whatsapp-calling-permission"));
    _expiryLine = _frame->addLine(QStringLiteral("whatsapp-calling-expiry"), true);
    _countLine = _frame->addLine(QStringLiteral("whatsapp-calling-count"), true);
    // rebuild inserts the request panel just before this spacing and counts on it being the item
    // directly above the footer.
    _frame->contentLayout()->addSpacing(12);
    _footer = _frame->addLine(QStringLiteral("whatsapp-calling-footer"), true);
    _footer->setText(QStringLiteral("Audio uniquement · démarrage manuel."));

    // Made before the first load, since both load and rebuild use it without a null check.
    _recovery = new WhatsAppCallRecovery(_repository, _conversationId, &_clock, this);
    const QPointer<supabase::SupabaseClient> client = _repository->client();
    new WhatsAppPermissionNotifications(this, {&_clock, [client]() { return client.data(); }});
    connect(_recovery, &WhatsAppCallRecovery::changed, this, [this]() { rebuild(); });
    QPointer<WhatsAppCallingDialog> self(this);
    // The timer ticks whatever the dialog is doing; reloadTick decides whether a tick leads to a
    // read.
    _timer = _clock.periodic(kReloadMicros, [self]() {
        if (self) self->reloadTick();
    });
    // Comes last because loading calls rebuild straight away, which needs all the widgets and the
    // recovery.
    auto first = load();
    (void)first;
}

WhatsAppCallingDialog::~WhatsAppCallingDialog() {
    // Stops the timer and the recovery while the members still exist; child objects are deleted
    // only later, in the base class destructor.
    _timer.cancel();
    _recovery->dispose();
}

Task<void> WhatsAppCallingDialog::show(QWidget *context, QString conversationId,
                                       std::shared_ptr<const WhatsAppCallingRepository> repository,
                                       std::optional<WhatsAppCallPermission> initialPermission, Clock *clock) {
    // The captures are copies, so the builder does not depend on the arguments of this call; the
    // clock is a bare pointer and must stay valid as long as the dialog.
    KavelinPopupBuilder builder = [conversationId, repository, initialPermission, clock](QWidget *) -> QWidget * {
        return new WhatsAppCallingDialog(conversationId, repository, initialPermission, clock);
    };
    co_await showKavelinDialog(context, builder);
}

void WhatsAppCallingDialog::reloadTick() {
    // A skipped tick is not made up for; the next chance comes a full period later. Reloading
    // during a permission request would clear the status and with it the panel that runs the
    // request.
    if (!ui::ForegroundState::shared().isForeground() || _loading || _requestBusy || _recovery->busy()) return;
    if (callScreenCovered(this)) return; // only while nothing covers the dialog
    auto task = load();
    (void)task;
}

// Hands over to a static coroutine, whose frame holds a weak pointer instead of a bare this that
// could dangle after a wait.
Task<void> WhatsAppCallingDialog::load() { return loadOf(QPointer(this)); }

Task<void> WhatsAppCallingDialog::loadOf(QPointer<WhatsAppCallingDialog> self) {
    if (!self) co_return;
    // Keeps an earlier answer before the reset below, so that the accent has something to go by
    // while the new read runs.
    if (!self->_lastKnownPermission) self->_lastKnownPermission = self->_permission;
    self->_loading = true;
    self->_status.reset();
    self->_permission.reset();
    self->_statusError.reset();
    self->_permissionError.reset();
    // Shows the cleared state at once: without a status the request panel is dropped and "Appeler"
    // disappears until new answers arrive.
    self->rebuild();
    const std::shared_ptr<const WhatsAppCallingRepository> repository = self->_repository;
    const QString conversationId = self->_conversationId;
    // The three reads run together; each applies its own answer as it arrives.
    auto readStatus = [](QPointer<WhatsAppCallingDialog> dialog, std::shared_ptr<const WhatsAppCallingRepository> repo,
                         QString id) -> Task<void> {
        // Dialog, repository and id come in as parameters because a coroutine copies those into
        // its own frame, whereas captures last only as long as the lambda object.
        try {
            WhatsAppCallingStatus status = co_await repo->capabilities(id);
            if (!dialog) co_return;
            dialog->_status = std::move(status);
        } catch (...) {
            if (!dialog) co_return;
            // A failure becomes a text for its own line instead of leaving the coroutine, so it
            // does not stop the other reads from being awaited and shown.
            dialog->_statusError = callingReadFailureMessage(std::current_exception(),
                                                             QStringLiteral("Configuration des appels à vérifier."));
        }
        dialog->rebuild();
    };
    auto readPermission = [](QPointer<WhatsAppCallingDialog> dialog, std::shared_ptr<const WhatsAppCallingRepository> repo,
                             QString id) -> Task<void> {
        try {
            WhatsAppCallPermission permission = co_await repo->permission(id);
            if (!dialog) co_return;
            // An "unknown" answer is shown like any other but does not replace the last known one,
            // so the accent does not change because of it.
            if (permission.status != QLatin1StringView("unknown")) dialog->_lastKnownPermission = permission;
            dialog->_permission = std::move(permission);
        } catch (...) {
            if (!dialog) co_return;
            dialog->_permissionError =
                callingReadFailureMessage(std::current_exception(), QStringLiteral("Autorisation à vérifier."));
        }
        dialog->rebuild();
    };
    // All three are started before the first wait, and the waits below only join them: reads of 1,
    // 2 and 3 seconds end the loading after about 3 seconds, not 6.
    Task<void> recovery = self->_recovery->refresh();
    Task<void> status = readStatus(self, repository, conversationId);
    Task<void> permission = readPermission(self, repository, conversationId);
    co_await std::move(recovery);
    co_await std::move(status);
    co_await std::move(permission);
    if (!self) co_return;
    self->_loading = false;
    self->rebuild();
}

Task<void> WhatsAppCallingDialog::endPrevious(QPointer<WhatsAppCallingDialog> self) {
    if (!self) co_return;
    QPointer<WhatsAppCallRecovery> recovery(self->_recovery);
    // Nothing is redrawn here; that is left to the recovery's changed signal, which the
    // constructor connects to rebuild.
    co_await recovery->finish();
}

QStringList WhatsAppCallingDialog::lines() const {
    QStringList texts;
    // The footer is left out. isHidden() asks about the label itself, so the result is the same
    // before the dialog is on screen, when isVisible() would be false for every label.
    for (QLabel *label : {_previousCall, _recoveryNotice, _statusLine, _permissionLine, _expiryLine, _countLine})
        if (!label->isHidden()) texts.append(label->text());
    if (_panel && !_panel->isHidden()) texts.append(_panel->line());
    return texts;
}

void WhatsAppCallingDialog::rebuild() {
    // One instant serves the whole pass, so the summary, the accent and the call button cannot
    // disagree about a permission that expires in between.
    const Instant now = _clock.now();
    const std::optional<WhatsAppActiveCall> &previous = _recovery->activeCall();
    const std::optional<QString> &recoveryNotice = _recovery->notice();
    _progress->setVisible(_loading || _recovery->busy());
    calling_dialog::setLine(_previousCall, previous ? std::optional(previous->state.terminationPending
                                                                        ? QStringLiteral("Fin de l’appel en attente.")
                                                                        : QStringLiteral("Terminez l’appel précédent avant de rappeler."))
                                                    : std::nullopt);
    calling_dialog::setLine(_recoveryNotice, recoveryNotice);
    // A failed read takes precedence; otherwise the line shows what blocks calling, if anything.
    calling_dialog::setLine(_statusLine, _statusError ? _statusError : callAvailabilityBlocker(_status));
    // A permission that was read gives its summary, a failed read its error, and a pending one
    // "Vérification…". When both reads failed with the same text, the status line already shows it
    // and this one stays hidden; different texts appear on both lines.
    std::optional<QString> permissionText;
    if (_permission) permissionText = callPermissionSummary(*_permission, now);
    else if (!(_statusError && _statusError == _permissionError)) permissionText = _permissionError.value_or(QStringLiteral("Vérification…"));
    calling_dialog::setLine(_permissionLine, permissionText);
    calling_dialog::setLine(_expiryLine, _permission && _permission->expiresAt
                                             ? std::optional(calling_dialog::expiryText(*_permission->expiresAt))
                                             : std::nullopt);
    // A missing permission or activity counts as zero calls, which hides the line.
    const int calls = _permission && _permission->activity ? _permission->activity->callCount : 0;
    calling_dialog::setLine(_countLine, calls > 0 ? std::optional(QString::number(calls) + QStringLiteral(" appel(s) lancé(s)"))
                                                  : std::nullopt);
    _footer->show();

    // The panel lives as long as one status: every read drops it, the next status brings a new one.
    if (_status) {
        // The panel's callbacks hold the dialog weakly, as they may come after it has gone.
        QPointer<WhatsAppCallingDialog> self(this);
        WhatsAppPermissionRequestPanel::Settings settings;
        settings.conversationId = _conversationId;
        settings.status = _status;
        settings.permission = _permission;
        settings.repository = _repository;
        settings.onRefresh = [self]() {
            if (!self) return;
            auto task = self->load();
            (void)task;
        };
        settings.onBusyChanged = [self](bool busy) {
            if (!self) return;
            self->_requestBusy = busy;
            self->rebuild();
        };
        // The panel is locked during a load and also while an earlier call is open or the recovery
        // has something to report.
        settings.locked = _loading || bool(previous) || bool(recoveryNotice);
        if (_panel) {
            _panel->setSettings(std::move(settings));
        } else {
            _panel = new WhatsAppPermissionRequestPanel(std::move(settings), _frame);
            // With the footer at index 8 and the spacing at 7, the panel goes in at 7, so the
            // spacing stays between panel and footer.
            const int footer = _frame->contentLayout()->indexOf(_footer);
            _frame->contentLayout()->insertWidget(footer - 1, _panel);
        }
    } else if (_panel) {
        _panel->hide();
        // The panel's own onRefresh can lead here through load, so it must outlive the current
        // call. Clearing _panel at once makes the next status create a new one.
        _panel->deleteLater();
        _panel = nullptr;
    }

    const KavelinTheme theme = kavelinThemeOf(this);
    // The last known permission is preferred, so the colour holds while a reload has emptied
    // _permission. The frame is set first because the panel takes its colour back from it.
    _frame->setAccent(callDialogAccent(theme, _lastKnownPermission ? _lastKnownPermission : _permission, now));
    if (_panel) _panel->setAccent(_frame->accent());

    QPointer<WhatsAppCallingDialog> self(this);
    QList<WhatsAppCallGlassDialog::Action> actions;
    // The button is left out, not just disabled, when no call may start. Once both answers are in,
    // it can appear disabled until the whole load has ended.
    if (mayCall(now))
        actions.append({QStringLiteral("Appeler"), WhatsAppCallGlassDialog::ActionKind::filled,
                        QStringLiteral("whatsapp-calling-call"), !_calling && !_loading && !_requestBusy, [self]() {
                            auto task = callOf(self);
                            (void)task;
                        }});
    // The label changes while the call is being ended but the key does not, so the frame keeps the
    // same button and its focus.
    if (previous)
        actions.append({_recovery->busy() ? QStringLiteral("Arrêt en cours…") : QStringLiteral("Terminer"),
                        WhatsAppCallGlassDialog::ActionKind::filled, QStringLiteral("whatsapp-calling-end-previous"),
                        !_recovery->busy() && !_requestBusy,
                        [self]() {
                            auto task = endPrevious(self);
                            (void)task;
                        },
                        theme.scheme.error});
    actions.append({QStringLiteral("Actualiser"), WhatsAppCallGlassDialog::ActionKind::text,
                    QStringLiteral("whatsapp-calling-reload"), !_loading && !_recovery->busy() && !_requestBusy && !_calling, [self]() {
                        if (!self) return;
                        auto task = self->load();
                        (void)task;
                    }});
    // Disabled while a permission request is running, so this button cannot close the dialog in
    // the middle of it.
    actions.append({QStringLiteral("Fermer"), WhatsAppCallGlassDialog::ActionKind::text, QStringLiteral("whatsapp-calling-close"),
                    !_requestBusy, [self]() {
                        if (self) closeKavelinPopup(self);
                    }});
    _frame->setActions(actions);
}

bool WhatsAppCallingDialog::mayCall(Instant now) const {
    // A notice from the recovery blocks a new call even when no active call is known.
    if (_recovery->activeCall() || _recovery->notice()) return false;
    if (!_status || !_status->canStartCall || !callPermissionIsCurrent(_permission, now) || !_permission->providerAllowsStart)
        return false;
    // Asked last: the platform's engine may open its media stack on the first ask.
    const std::shared_ptr<CallAudioEngine> engine = services::host_plugins::get<CallAudioEngine>();
    return engine && engine->available();
}

// The agent's press on "Appeler": the call starts within the press (the audio stack may ask for a
// user gesture), runs in the active-call dialog, and once that closes its controller goes and
// everything is read again.
Task<void> WhatsAppCallingDialog::callOf(QPointer<WhatsAppCallingDialog> self) {
    // Checked again at the press, because the button reflects the last rebuild and the permission
    // may have expired since. _calling turns away a second press while a call runs.
    if (!self || self->_calling || self->_requestBusy || !self->mayCall(self->_clock.now())) co_return;
    // mayCall has just found an engine and nothing has been awaited since, so the pointer is used
    // without another check.
    const std::shared_ptr<CallAudioEngine> engine = services::host_plugins::get<CallAudioEngine>();
    self->_calling = true;
    self->rebuild();
    // The link needs its callbacks before the controller exists, and the controller needs the
    // link. The shared slot joins them: a media event that comes before it is filled, or after the
    // controller is deleted, does nothing.
    auto slot = std::make_shared<QPointer<WhatsAppCallController>>();
    const std::shared_ptr<CallAudioLink> link = engine->createLink(
        [slot]() {
            if (*slot) (*slot)->onMediaConnected();
        },
        [slot]() {
            if (*slot) (*slot)->onMediaDisconnected();
        });
    // The controller gets no parent here, so this coroutine has to dispose of it below. It also
    // uses the dialog's clock.
    auto *controller = new WhatsAppCallController(WhatsAppAudioTransport(link), self->_repository, self->_conversationId,
                                                  std::make_shared<WhatsAppCallRingbackAudio>(engine->createTonePlayer()),
                                                  &self->_clock);
    *slot = controller;
    const QPointer<WhatsAppCallController> guard(controller);
    // The call takes the calling dialog's place: nothing of it shows through the call's.
    QPointer<QWidget> layer = calling_dialog::overlayLayerOf(self);
    // The layer is not shown again afterwards, since this dialog closes once the call's dialog has
    // closed.
    if (layer) layer->hide();
    Task<void> shown = WhatsAppActiveCallDialog::show(self, guard);
    // Reached without any wait since the press, which keeps the start within the user's gesture; a
    // co_await placed above would break that. The call's dialog is opened first, so it is there
    // when the start begins.
    auto starting = controller->startAfterUserGesture();
    (void)starting;
    co_await std::move(shown);
    // Done before the check on the dialog, so the controller is disposed of even when the calling
    // dialog went away during the call.
    if (guard) {
        guard->dispose();
        guard->deleteLater();
    }
    if (!self) co_return;
    self->_calling = false;
    // One "Fermer" ends it all: back to the conversation, whose header reads the state again.
    closeKavelinPopup(self);
}

} // namespace kavelin::message
