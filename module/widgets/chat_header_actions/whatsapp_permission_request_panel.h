#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif
#include "calls/whatsapp_calling_repository.h"

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kavelin::message {

// The French line for where a permission request stands (none: "Demande indisponible actuellement.").
QString permissionRequestSummary(const std::optional<WhatsAppPermissionRequestAvailability> &availability);

// Inside the calling dialog: offers "Demander l’appel" when the customer has not (or no longer)
// allowed calls and the number may ask, confirms with a preview of the message, sends the
// request once and then only offers "Vérifier".
class WhatsAppPermissionRequestPanel final : public QWidget {
    Q_OBJECT
public:
    struct Settings {
        QString conversationId;
        std::optional<WhatsAppCallingStatus> status;
        std::optional<WhatsAppCallPermission> permission;
        std::shared_ptr<const WhatsAppCallingRepository> repository;
        std::function<void()> onRefresh;
        std::function<void(bool busy)> onBusyChanged;
        bool locked = false;
    };
    // The confirmation: true to send. Replaceable so that tests answer it.
    using Confirm = std::function<Task<bool>(QPointer<QWidget> context, QString bodyText,
                                             std::optional<WhatsAppCallPermission> permission)>;

    explicit WhatsAppPermissionRequestPanel(Settings settings, QWidget *parent = nullptr, Confirm confirm = {});

    void setSettings(Settings settings);
    // The colour its buttons take (the calling dialog's accent); none: the look's primary.
    void setAccent(std::optional<QColor> accent);
    bool eligible() const;
    bool busy() const { return _busy; }
    bool requested() const { return _requested; }
    QString line() const;

    Task<void> confirmRequest();
    static Task<bool> showConfirmation(QPointer<QWidget> context, QString bodyText,
                                       std::optional<WhatsAppCallPermission> permission);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void restyle();
    static Task<void> confirmOf(QPointer<WhatsAppPermissionRequestPanel> self);
    void setBusy(bool busy);
    void rebuild();

    Settings _settings;
    Confirm _confirm;
    bool _busy = false;
    bool _requested = false;
    bool _uncertain = false;
    std::optional<WhatsAppPermissionRequestResult> _result;
    std::optional<Instant> _baseline;
    std::optional<QColor> _accent;
    QLabel *_line;
    QProgressBar *_progress;
    QPushButton *_request;
    QPushButton *_verify;
};

} // namespace kavelin::message
