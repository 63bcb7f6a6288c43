#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_repository.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace kavelin::message {

class WhatsAppCallGlassDialog;
class WhatsAppCallRecovery;
class WhatsAppPermissionRequestPanel;

// The calling dialog of one WhatsApp conversation: the number's calling status and the
// customer's call permission as short French lines, the permission request panel, a call still
// open on the server with "Terminer", and "Appeler" where this machine has the call audio. It reloads every 30 s while it is on top and the
// window is in the foreground.
class WhatsAppCallingDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kReloadMicros = 30'000'000;

    WhatsAppCallingDialog(QString conversationId, std::shared_ptr<const WhatsAppCallingRepository> repository,
                          std::optional<WhatsAppCallPermission> initialPermission, Clock *clock = nullptr,
                          QWidget *parent = nullptr);
    ~WhatsAppCallingDialog() override;

    // Shows the dialog over `context` (dismissible by a tap outside); completes when it closes.
    static Task<void> show(QWidget *context, QString conversationId,
                           std::shared_ptr<const WhatsAppCallingRepository> repository,
                           std::optional<WhatsAppCallPermission> initialPermission, Clock *clock = nullptr);

    Task<void> load();
    bool loading() const { return _loading; }
    WhatsAppCallGlassDialog *frame() const { return _frame; }
    WhatsAppCallRecovery *recovery() const { return _recovery; }
    WhatsAppPermissionRequestPanel *panel() const { return _panel; }
    // The texts of the visible lines, top to bottom.
    QStringList lines() const;

private:
    static Task<void> loadOf(QPointer<WhatsAppCallingDialog> self);
    static Task<void> endPrevious(QPointer<WhatsAppCallingDialog> self);
    static Task<void> callOf(QPointer<WhatsAppCallingDialog> self);
    // A call may start now: nothing open on the server, the number and the customer allow it,
    // and this machine has the call audio.
    bool mayCall(Instant now) const;
    void rebuild();
    void reloadTick();

    QString _conversationId;
    std::shared_ptr<const WhatsAppCallingRepository> _repository;
    Clock &_clock;
    std::optional<WhatsAppCallingStatus> _status;
    std::optional<WhatsAppCallPermission> _permission;
    std::optional<WhatsAppCallPermission> _lastKnownPermission;
    bool _loading = true;
    std::optional<QString> _statusError;
    std::optional<QString> _permissionError;
    bool _requestBusy = false;
    bool _calling = false;
    WhatsAppCallRecovery *_recovery;
    Timer _timer;

    WhatsAppCallGlassDialog *_frame;
    QProgressBar *_progress;
    QLabel *_previousCall;
    QLabel *_recoveryNotice;
    QLabel *_statusLine;
    QLabel *_permissionLine;
    QLabel *_expiryLine;
    QLabel *_countLine;
    QPointer<WhatsAppPermissionRequestPanel> _panel;
    QLabel *_footer;
};

} // namespace kavelin::message
