/*
 * Reads the workspace's agents again before the editor is shown, so that a draft starts from a
 * fresh copy. The coroutine marks the agent as open, puts up a loading popup, waits for the list
 * under a time limit, hands it to the request's callback, then awaits the profile dialog on the
 * one matching agent. After a wait, the context widget and isCurrent() are asked again before the
 * callbacks are used. The mark is removed at the end, on success and after a caught exception
 * alike.
 */
#include "management/kavelin_agent_editor_refresh.h"

#include "management/kavelin_agent_profile_dialog.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "runtime/async/timeout.h"
#include "runtime/clock/clock.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>

namespace kavelin::management {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace agent_editor_refresh {

QWidget *loadingContent() {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("agent-editor-loading"));
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new shell::KavelinBusyRing(20, 2.4, QColor(0x3B, 0x82, 0xF6)));
    auto *text = new QLabel(QStringLiteral("Chargement de la configuration de l’agent…"));
    setWorkspaceLabelInk(text, WorkspaceLabelInk::onSurface);
    row->addWidget(text, 1);
    return new WorkspaceLabelsSurface(content, 380);
}

} // namespace agent_editor_refresh

Task<std::optional<KavelinAgentProfileEdit>> KavelinAgentEditorRefresh::open(Request request) {
    // The coroutine keeps its own share of the set and uses no instance member after this, so the
    // key can still be removed if the object is destroyed during a wait.
    std::shared_ptr<QSet<QString>> openKeys = _open;
    // isOpen() compares this whole string: for workspace w1 and identity a7 it must be asked about
    // "w1:a7".
    const QString key = request.workspaceId + QLatin1Char(':') + request.identityKey;
    if (openKeys->contains(key)) co_return std::nullopt;
    openKeys->insert(key);
    QPointer<QWidget> context(request.context);
    // Filled when the builder runs. The QPointer makes closing do nothing if the content was never
    // built or is already gone.
    auto loading = std::make_shared<QPointer<QWidget>>();
    KavelinPopupBuilder builder = [loading](QWidget *) -> QWidget * {
        QWidget *content = agent_editor_refresh::loadingContent();
        *loading = content;
        return content;
    };
    KavelinDialogOptions options;
    options.barrierDismissible = false;
    options.escapeDismisses = false;
    Task<QVariant> shown = showKavelinDialog(context.data(), builder, options);
    Q_UNUSED(shown);
    const auto closeLoading = [loading]() {
        if (*loading) closeKavelinPopup(loading->data());
    };
    std::optional<KavelinAgentProfileEdit> edit;
    try {
        std::shared_ptr<KavelinWorkspaceActionsService> service = request.service;
        const QString workspaceId = request.workspaceId;
        auto reading = [service, workspaceId](AbortSignal) { return service->agentsList(workspaceId); };
        Clock &clock = request.clock ? *request.clock : Clock::shared();
        const QList<KavelinSupportAgent> agents =
            co_await withTimeout<QList<KavelinSupportAgent>>(clock, kReloadMicros, reading, QStringLiteral("agents_list"));
        // Closed before the editor opens, since neither a click outside nor Escape dismisses this
        // popup.
        closeLoading();
        if (context && request.isCurrent()) {
            request.onAgentsLoaded(agents);
            QList<KavelinSupportAgent> matching;
            for (const KavelinSupportAgent &agent : agents)
                if (agent.identityKey() == request.identityKey) matching.append(agent);
            // No match and several matches end alike, because a shared identity key does not tell
            // which agent to edit. The fresh list has already been handed over by then.
            if (matching.size() != 1) {
                request.snack(QStringLiteral("Cet agent n’est plus disponible. La liste a été actualisée."));
            } else {
                Task<std::optional<KavelinAgentProfileDraft>> asking = showKavelinAgentProfileDialog(context.data(), matching.front());
                const std::optional<KavelinAgentProfileDraft> draft = co_await std::move(asking);
                // Asked again because the workspace may have changed while the dialog was open. A
                // cancelled dialog gives no draft and leaves the edit empty.
                if (context && request.isCurrent() && draft) edit = KavelinAgentProfileEdit{matching.front(), *draft};
            }
        }
    } catch (...) {
        closeLoading();
        // Besides a failed or late read, an exception from the callbacks or the dialog ends here
        // too.
        if (context && request.isCurrent()) request.snack(QStringLiteral("Impossible d’actualiser cet agent. Réessayez avant de le modifier."));
    }
    closeLoading();
    openKeys->remove(key);
    co_return edit;
}

} // namespace kavelin::management
