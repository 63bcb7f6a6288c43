#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_repository.h"
#include "runtime/clock/clock.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace kavelin::message {

// Finds a call command still open on the server for one conversation (a call whose dialog was
// closed, or one started before a restart), watches it every 2 s while it is known and lets the
// agent end it. A newer refresh or finish supersedes the answers of an older one.
class WhatsAppCallRecovery final : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPollMicros = 2'000'000;
    static constexpr int kFinishedMemory = 8;

    WhatsAppCallRecovery(std::shared_ptr<const WhatsAppCallingRepository> repository, QString conversationId,
                         Clock *clock = nullptr, QObject *parent = nullptr);
    ~WhatsAppCallRecovery() override;

    const std::optional<WhatsAppActiveCall> &activeCall() const { return _activeCall; }
    const std::optional<QString> &notice() const { return _notice; }
    bool busy() const { return _busy; }

    Task<void> refresh();
    // Ends the active call found, after checking it is still the one the server reports.
    Task<void> finish();
    void dispose();

signals:
    void changed();

private:
    static Task<void> refreshOf(QPointer<WhatsAppCallRecovery> self);
    static Task<void> finishOf(QPointer<WhatsAppCallRecovery> self);
    void adopt(const std::optional<WhatsAppActiveCall> &active);
    void schedule();
    void notify();

    std::shared_ptr<const WhatsAppCallingRepository> _repository;
    QString _conversationId;
    Clock &_clock;
    std::optional<WhatsAppActiveCall> _activeCall;
    std::optional<QString> _notice;
    bool _busy = false;
    bool _disposed = false;
    quint64 _generation = 0;
    Timer _timer;
    QStringList _finishedCommandIds; // oldest first
};

} // namespace kavelin::message
