#pragma once

#include "offers/ombrevo_insert_action.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::ombrevo {

class OmbrevoAdaptiveAction;
class OmbrevoController;

// The Ferlund tab's actions: copy, insert into the chat composer and send the settlement
// message the backend computed. Enabled only for a current simulation that no payment backs.
class OmbrevoSettlementActions final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString copyText; // the settlement's text when the row was built
        bool allowed = false;
        std::function<void(QString text)> onInsertText; // none: no insert button
        std::optional<OmbrevoInsertGuard> insertGuard;
        std::function<Task<bool>(QString text)> onSendText; // none: no send button
        std::optional<OmbrevoFeedbackScope> feedback;
        OmbrevoClipboardWrite clipboard;
    };
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Réessayez.");
    static inline const QString kSendRefused = QStringLiteral("Envoi non effectué. Le brouillon est conservé.");
    static inline const QString kSendFailed = QStringLiteral("Envoi impossible. Le brouillon est conservé.");

    explicit OmbrevoSettlementActions(OmbrevoController *controller, QWidget *parent = nullptr);
    void setConfig(Config config);
    void refresh();
    bool ready() const;
    bool sending() const { return _sending; }
    OmbrevoAdaptiveAction *copyAction() const { return _copy; }
    OmbrevoAdaptiveAction *insertAction() const { return _insert; }
    OmbrevoAdaptiveAction *sendAction() const { return _send; }

    void copy();
    Task<void> insert();
    Task<void> send();

    // Whether the settlement preview may leave the composer under these settings.
    static bool allowedFor(const Json &settlement, bool quickActionsEnabled);

private:
    QPointer<OmbrevoController> _controller;
    Config _config;
    bool _sending = false;
    // Shared with a running insertion, which may outlive the row.
    std::shared_ptr<OmbrevoInsertAction> _insertAction = std::make_shared<OmbrevoInsertAction>();
    OmbrevoAdaptiveAction *_copy = nullptr, *_insert = nullptr, *_send = nullptr;
};

} // namespace kavelin::ombrevo
