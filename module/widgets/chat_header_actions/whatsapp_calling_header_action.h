#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_call_presentation.h"
#include "calls/whatsapp_calling_repository.h"
#include "runtime/clock/clock.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::message {

class KavelinCompactHeaderActionButton;
class WhatsAppCallStatusCache;
class WhatsAppPermissionNotifications;

struct WhatsAppCallingHeaderActionOptions {
    Clock *clock = nullptr; // none: the shared clock
    // The backend client now; none: the application's (SupabaseReady).
    std::function<supabase::SupabaseClient *()> client;
};

// The phone icon of a WhatsApp chat header: its colour, glyph and tooltip say where the
// customer's call permission stands; a press opens the calling dialog. It reads the permission
// after it is shown, every 30 s while nothing covers it and the window is in the foreground,
// on a change of conversation and after its dialog closes.
class WhatsAppCallingHeaderAction final : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kRefreshMicros = 30'000'000;
    using Options = WhatsAppCallingHeaderActionOptions;

    WhatsAppCallingHeaderAction(QString conversationId, std::optional<QString> workspaceId, QWidget *parent = nullptr,
                                Options options = {});
    ~WhatsAppCallingHeaderAction() override;

    // A new conversation or workspace drops the answers still coming for the old one.
    void setConversation(const QString &conversationId, const std::optional<QString> &workspaceId);
    const QString &conversationId() const { return _conversationId; }
    const std::optional<WhatsAppCallPermission> &permission() const { return _permission; }
    // A permission read is under way.
    bool refreshing() const { return _refreshing; }
    WhatsAppCallButtonPresentation presentation() const;
    KavelinCompactHeaderActionButton *button() const { return _button; }
    WhatsAppPermissionNotifications *notifications() const { return _notifications; }

    Task<void> refresh();
    Task<void> open();

private:
    static Task<void> refreshOf(QPointer<WhatsAppCallingHeaderAction> self);
    static Task<void> openOf(QPointer<WhatsAppCallingHeaderAction> self);
    std::shared_ptr<const WhatsAppCallingRepository> resolveStore();
    bool covered() const;
    void repaintButton();

    QString _conversationId;
    std::optional<QString> _workspaceId;
    Options _options;
    Clock &_clock;
    std::optional<WhatsAppCallPermission> _permission;
    bool _refreshing = false;
    quint64 _generation = 0;
    QPointer<supabase::SupabaseClient> _client;
    std::shared_ptr<const WhatsAppCallingRepository> _repository;
    QPointer<WhatsAppCallStatusCache> _statusCache;
    Timer _timer;
    KavelinCompactHeaderActionButton *_button;
    WhatsAppPermissionNotifications *_notifications;
};

} // namespace kavelin::message
