#pragma once

#include "inbox_screen/kavelin_workspace_quick_action.h"
#include "inbox_screen/kavelin_workspace_schema_rpc.h"
#include "runtime/async/generation.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <QUrl>
#include <functional>
#include <optional>

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::mature_workspace {

using namespace kavelin::privacy;

// The handlers the input bar hands over at start, so that the quick actions can reach the
// composer's own tools. Absent ones do nothing (a missing dispatcher counts as "not sent").
struct KavelinMatureComposerHandlers {
    std::function<Task<bool>(QString shortcut)> dispatchQuickReply; // true when sent
    std::function<void()> openCountrySequence;
    std::function<void()> openPaymentOptions;
    std::function<void()> openPaymentCountries; // the manual payment-country suggestions
    std::function<void()> openOmbrevoComposer;
    std::function<void(QPoint globalPosition)> openOmbrevoQuickView;
};

// What the screen gives the composer's quick actions; every member is optional.
struct KavelinMatureComposerActionsServices {
    static inline const QString kDefaultMirlakAddress = QStringLiteral("https://mirlak.norvane.example/");

    // The workspace's quick actions; none: the quick-action repository over `schemaRpc`.
    std::function<Task<QList<KavelinWorkspaceQuickAction>>(QString workspaceId)> load;
    // Calls of schema "chat" (the list and the call record); none: a bounded call on the
    // composer's backend client.
    KavelinWorkspaceSchemaRpc schemaRpc;
    // Opens the oldest other conversation waiting for an answer ("next_pending").
    std::function<Task<void>(QString conversationId)> openNextConversation;
    // Finishes the open conversation through the screen controller ("done"); none: no
    // completion scope, the action fails.
    std::function<Task<void>()> finishConversation;
    // The workspace's pending registration forms ("pending_payments").
    std::function<Task<void>(QString workspaceId)> openPendingPayments;
    // Adds the Queue Form entry to the loaded list; none: the list as loaded.
    std::function<QList<KavelinWorkspaceQuickAction>(QList<KavelinWorkspaceQuickAction>)> withPendingPaymentAction;
    // A floating snack bar of the window's feedback layer; none: the composer's own lookup.
    std::function<void(QString message, qint64 durationMicros)> showSnackBar;
    // The system browser; none: the host's URL launcher.
    std::function<bool(QUrl)> openUrl;
    QString mirlakAddress = kDefaultMirlakAddress;
    KavelinPrivacyMaskingController *privacy = nullptr; // none: the process-wide mode
};

// What one composer's quick actions are built with.
struct KavelinMatureComposerActionsInputs {
    QString workspaceId;
    QString conversationId;
    std::function<Task<QList<KavelinWorkspaceQuickAction>>(QString workspaceId)> load;
    std::function<Task<void>(QString workspaceId, QString conversationId)> recordCallHandled;
    std::function<bool()> enabled;                    // none: enabled
    std::function<void(QString message)> showNotice; // the composer's feedback
    std::function<void()> openAutomation;            // none: the agent may not manage automation
    KavelinMatureComposerActionsServices services;
};

// The quick actions of one composer: the workspace's list (loaded when created and again for
// another workspace; empty until it arrives and when it fails), the code of the action now
// running (one at a time), the handlers the input bar registered, and what each action does.
class KavelinMatureComposerActions final : public QObject {
    Q_OBJECT
public:
    static inline const QString kCallFollowUpFailed =
        QStringLiteral("Message envoyé, mais le suivi de l’appel doit être réessayé.");
    static inline const QString kNotConfigured = QStringLiteral("Cette action Kavelin n’est pas encore configurée.");
    static inline const QString kFinishUnconfirmed = QStringLiteral("Fin non confirmée. La conversation reste à traiter.");
    static inline const QString kSendFailedSuffix = QStringLiteral(" : envoi impossible.");
    static inline const QString kActionFailedSuffix = QStringLiteral(" : action impossible.");
    static constexpr qint64 kSnackBarMicros = seconds(4);

    explicit KavelinMatureComposerActions(KavelinMatureComposerActionsInputs inputs, QObject *parent = nullptr);
    ~KavelinMatureComposerActions() override;

    const QString &workspaceId() const { return _inputs.workspaceId; }
    const QString &conversationId() const { return _inputs.conversationId; }
    // Another conversation keeps the list; another workspace loads its own.
    void setScope(QString workspaceId, QString conversationId);

    // The list shown: the loaded one with the Queue Form entry in the place it takes after
    // "ombrevo".
    const QList<KavelinWorkspaceQuickAction> &actions() const { return _shown; }
    bool isLoaded() const { return _loaded; }
    const std::optional<QString> &runningCode() const { return _running; }
    // The input's commerce tools (country sequence, payment block, support contact) are on when
    // the workspace offers the "ombrevo" action.
    bool ombrevoEnabled() const { return _ombrevoOffered; }
    bool enabled() const { return !_inputs.enabled || _inputs.enabled(); }
    KavelinMatureComposerHandlers &handlers() { return _handlers; }
    const KavelinMatureComposerActionsServices &services() const { return _inputs.services; }

    // Runs one action, unless another is running; ends when the action did.
    Task<void> run(KavelinWorkspaceQuickAction action);
    // The long-press menus of "ombrevo" (the plan pills) and "payment_options"; ignored while an action runs or
    // while the composer is disabled.
    void longPress(const KavelinWorkspaceQuickAction &action, QPoint globalPosition);

    // Unmounted: late answers change nothing and no notice is shown.
    void dispose();
    bool isMounted() const { return !_disposed; }

    // The label a notice names the action by.
    static QString labelOf(const KavelinWorkspaceQuickAction &action);

signals:
    // The list or the running code changed.
    void changed();

private:
    Task<void> load();
    Task<void> perform(KavelinWorkspaceQuickAction action, std::function<bool()> scopeCurrent);
    void setLoaded(QList<KavelinWorkspaceQuickAction> actions, bool loaded);
    void notice(const QString &message) const;

    KavelinMatureComposerActionsInputs _inputs;
    KavelinMatureComposerHandlers _handlers;
    QList<KavelinWorkspaceQuickAction> _shown;
    bool _ombrevoOffered = false;
    bool _loaded = false;
    Generation _loadGeneration;
    std::optional<QString> _running;
    bool _disposed = false;
};

} // namespace kavelin::mature_workspace
