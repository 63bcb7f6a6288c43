#include "product/kavelin_route_map.h"
#include "shell_pages/profile_screen.h"

#include <QPointer>

#include "build_settings/build_settings.h"

#include "inbox_screen/kavelin_workspace_inbox_page.h"
#include "feedback/kavelin_feedback_boundary.h"
#include "chat_page/chat_page.h"
#include "chat_services/kavelin_principal_owner_access.h"
#include "outbox/chat_outbox_service.h"
#include "runtime/composition/composition_slot.h"
#include "assignment_widgets/support_guard_blocker.h"
#include "notifications/kavelin_notification_settings_page.h"
#include "shell_gate/kavelin_access_bridge.h"
#include "product/kavelin_confidential_policy_page.h"
#include "product/kavelin_initial_route.h"
#include "product/kavelin_runtime_gate.h"
#include "product/kavelin_settings_hub_page.h"
#include "product/kavelin_whatsapp_settings_page.h"
#include "product/kavelin_workspace_pages.h"
#include "shell_pages/kavelin_module_unavailable_page.h"
#include "sso/kavelin_sso_callback_page.h"
#include "sso/kavelin_tovardine_export_page.h"
#include "commerce/kavelin_products_page.h"
#include "identity/kavelin_identity_session_page.h"
#include "management/kavelin_agents_support_page.h"
#include "management/kavelin_labels_page.h"
#include "management/kavelin_quick_replies_page.h"
#include "offer_pages/kavelin_ombrevo_page.h"
#include "automation_pages/kavelin_workspace_automation_page.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

namespace kavelin::shell {

using namespace kavelin::mature_workspace;
using namespace kavelin::message;

namespace {

const QStringList &unavailableModulePaths() {
    static const QStringList paths{QStringLiteral("/support/contracts"), QStringLiteral("/support/contracts/settings"),
                                   QStringLiteral("/galbern"), QStringLiteral("/galbern/quick"),
                                   QStringLiteral("/whatsapp-brochure")};
    return paths;
}

} // namespace

QWidget *KavelinRouteMap::childFor(const QString &routeName, const KavelinBootstrapResult &bootstrap,
                                   const KavelinCaptureRef &capture) {
    const QString name = routeName.isEmpty() ? QStringLiteral("/") : routeName;
    const QString path = QUrl(name).path();
    const std::optional<QString> workspaceId = route_query::workspaceId(name);
    const auto guarded = [&](KavelinGatedPageBuilder builder) -> QWidget * {
        return new KavelinRuntimeGate(bootstrap, path, workspaceId, std::move(builder));
    };
    if (unavailableModulePaths().contains(path))
        return guarded([path](const KavelinGatedPageInputs &inputs) { return access_bridge::moduleUnavailablePage(inputs, path); });
    if (path == QStringLiteral("/") || path == QStringLiteral("/kavelin") || path == QStringLiteral("/support"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new KavelinWorkspaceInboxPage(inputs, std::nullopt); });
    if (path == QStringLiteral("/messages") || path == QStringLiteral("/chat")) {
        const std::optional<QString> conversation = route_query::conversationId(name);
        return guarded([conversation, workspaceId](const KavelinGatedPageInputs &inputs) {
            // A link into another workspace opens that workspace's inbox without forcing a
            // conversation of a different one.
            const bool sameWorkspace = !workspaceId || workspaceId == inputs.selectedWorkspaceId;
            return new KavelinWorkspaceInboxPage(inputs, sameWorkspace ? conversation : std::nullopt);
        });
    }
    if (path == QStringLiteral("/settings/notifications"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            return new notifications::KavelinNotificationSettingsRoutePage(inputs.selectedWorkspaceId.value_or(QString()));
        });
    if (path == QStringLiteral("/workspace"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            return new KavelinWorkspaceOverviewPage(*inputs.context, inputs.changeWorkspace, inputs.retry);
        });
    if (path == QStringLiteral("/support/performance"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new KavelinWorkspacePerformancePage(*inputs.context); });
    if (path == QStringLiteral("/whatsapp-numbers") || path == QStringLiteral("/settings/channels/whatsapp"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            return new KavelinWhatsappSettingsPage(*inputs.context, inputs.changeWorkspace, inputs.retry);
        });
    if (path == QStringLiteral("/settings/channels"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new KavelinChannelsPage(*inputs.context, inputs.retry); });
    if (path == QStringLiteral("/labels"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new management::KavelinLabelsPage(*inputs.context); });
    if (path == QStringLiteral("/quick-replies"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            management::KavelinQuickRepliesPage::Dependencies dependencies;
            dependencies.refreshAccess = inputs.retry;
            return new management::KavelinQuickRepliesPage(*inputs.context, dependencies);
        });
    if (path == QStringLiteral("/settings/agents"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            management::KavelinAgentsSupportPage::Dependencies dependencies;
            dependencies.refreshAccess = inputs.retry;
            return new management::KavelinAgentsSupportPage(*inputs.context, dependencies);
        });
    if (path == QStringLiteral("/settings/privacy/confidential-clients"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new KavelinConfidentialPolicyPage(*inputs.context); });
    if (path == QStringLiteral("/products"))
        return guarded([](const KavelinGatedPageInputs &inputs) { return new commerce::KavelinProductsPage(*inputs.context); });
    // The page reads the signed-in user itself; the backend decides who may use it.
    if (path == QStringLiteral("/ombrevo"))
        return guarded([](const KavelinGatedPageInputs &) { return new ombrevo::KavelinOmbrevoPage(); });
    if (path == QStringLiteral("/workspace/automations"))
        return guarded([](const KavelinGatedPageInputs &inputs) {
            return new workspace_automation::KavelinWorkspaceAutomationPage(*inputs.context);
        });
    // No session gate: the page itself hands over the session there is, or sends the agent to
    // the follow-up product's own sign-in.
    if (path == QStringLiteral("/auth/tovardine/export")) return new sso::KavelinTovardineExportPage();
    // The identity page signs the user in by itself and verifies the identity before its panel.
    if (path == QStringLiteral("/settings/employees") || path == QStringLiteral("/invitations/accept"))
        return identity::kavelinIdentityRoute(QUrl(name), bootstrap);
    if (path == QStringLiteral("/auth/sso/callback"))
        return new KavelinSsoCallbackPage(bootstrap, capture ? capture : KavelinInitialLocationCapture::nonWeb());
    return guarded([](const KavelinGatedPageInputs &inputs) { return access_bridge::pageNotFound(inputs); });
}

bool KavelinRouteMap::chatPageMayBeOwner(const KavelinGatedPageInputs &inputs) {
    // An owner of another workspace is an agent in this conversation's own: writing takes the
    // conversation for them as for any agent.
    const auto selected = inputs.context ? inputs.context->selectedWorkspaceStrict() : std::nullopt;
    return !selected || selected->isOwner;
}

QWidget *KavelinRouteMap::chatPageFor(const std::optional<SupportGuardConversationRow> &row,
                                      const KavelinGatedPageInputs &inputs, ChatPage::Dependencies base) {
    if (!row) return access_bridge::pageNotFound(inputs);
    if (!row->workspaceId.isEmpty() && inputs.selectedWorkspaceId != row->workspaceId)
        return kavelinForeignWorkspaceConversation(*inputs.context);
    ChatPage::Dependencies dependencies = std::move(base);
    // Every send of the page goes through the process's durable outbox.
    if (!dependencies.sendOutbox) dependencies.sendOutbox = &CompositionSlot<ChatOutboxService>::get();
    // The blank-area double tap sends the business's web quick reply.
    dependencies.webQuickReplyShortcut = app::build_settings::webQuickReplyShortcut();
    // The header's identity opens the member's profile page.
    dependencies.profilePage = [](QString memberId) -> QWidget * { return new ProfileScreen(std::move(memberId)); };
    // The workspace owner's rights come from the backend's principal-owner answer; until it has
    // answered, and after any failure, the actor is not the owner.
    auto owner = std::make_shared<bool>(false);
    dependencies.isOwner = [owner]() { return *owner; };
    supabase::SupabaseClient *client = dependencies.client;
    auto *page = new ChatPage(ChatPageArguments::fromRow(*row), std::move(dependencies));
    if (!chatPageMayBeOwner(inputs)) return page;
    // The owner's tools (the web quick reply's hook among them) join the composer once known.
    [](std::shared_ptr<bool> owner, QPointer<ChatPage> page, supabase::SupabaseClient *client) -> Task<void> {
        KavelinPrincipalOwnerAccess access(client);
        try {
            Task<bool> verifying = access.verify();
            *owner = co_await std::move(verifying);
        } catch (...) {
            *owner = false;
        }
        if (page && *owner) page->ownerRightsChanged();
    }(owner, QPointer<ChatPage>(page), client);
    return page;
}

QWidget *KavelinRouteMap::routeFor(const RouteSettings &settings, const KavelinBootstrapResult &bootstrap,
                                   const KavelinCaptureRef &capture) {
    KavelinCaptureRef used = capture;
    const QVariant argument = settings.arguments.value(QString::fromLatin1(captureArgument));
    if (argument.canConvert<KavelinCaptureRef>()) {
        if (const auto pushed = argument.value<KavelinCaptureRef>()) used = pushed;
    }
    QWidget *child = nullptr;
    if (QUrl(settings.name).path() == QLatin1String(SupportGuardBlocker::chatPageRoute)) {
        // The standalone chat page of one conversation, opened by the support guard blocker
        // with the conversation's row; behind the same session gate as every page.
        const std::optional<SupportGuardConversationRow> row = SupportGuardBlocker::rowOfChatPageArguments(settings.arguments);
        const QString path = QString::fromLatin1(SupportGuardBlocker::chatPageRoute);
        // The page opens under the conversation's own workspace (its tools, quick replies,
        // labels and agents), never under the one the agent came from.
        const std::optional<QString> ownWorkspace =
            row && !row->workspaceId.isEmpty() ? std::optional<QString>(row->workspaceId) : std::nullopt;
        child = new KavelinRuntimeGate(bootstrap, path, ownWorkspace,
                                       [row](const KavelinGatedPageInputs &inputs) { return chatPageFor(row, inputs); });
    }
    auto *boundary = new KavelinFeedbackBoundary(child ? child : childFor(settings.name, bootstrap, used));
    boundary->setObjectName(QStringLiteral("kavelin_page:") + QUrl(settings.name.isEmpty() ? QStringLiteral("/") : settings.name).path());
    return boundary;
}

} // namespace kavelin::shell
