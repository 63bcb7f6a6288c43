#pragma once

#ifndef Q_MOC_RUN
#include "queue_delay/relances_repository.h"
#endif
#include "inbox_screen/kavelin_mature_queue_actions.h"
#include "inbox_screen/kavelin_qdl_sales_catalog.h"

#include <memory>

namespace supabase {
class SupabaseClient;
}

namespace kavelin::workspace_inbox {
class KavelinWorkspaceInboxRepository;
}

namespace kavelin::mature_workspace {

// The follow-up repository of one workspace: the form's calls go through the workspace's own
// Queue Delay functions (`kavelinWorkspaceQdlRoute`), conversation data comes from the workspace
// inbox, products from the workspace catalogue, and a saved entry counts only once confirmed
// for the conversation and workspace (`requireConfirmedKavelinQdlEntry`).
class KavelinWorkspaceRelancesRepository final : public relance::RelancesRepository {
public:
    static constexpr int kRecentMessagesRead = 120;
    static constexpr int kOfferCandidateLimit = 7;
    static constexpr int kOfferScanLimit = 250;

    struct Dependencies {
        supabase::SupabaseClient *client = nullptr; // none: the process-wide backend client
        Clock *clock = nullptr;                     // none: the shared clock
        // none: a repository of its own over `client`
        std::shared_ptr<workspace_inbox::KavelinWorkspaceInboxRepository> inbox;
        relance::RelanceRpcInvoker transport;       // none: the bounded call on `client`
    };
    explicit KavelinWorkspaceRelancesRepository(QString workspaceId);
    KavelinWorkspaceRelancesRepository(QString workspaceId, Dependencies dependencies);
    ~KavelinWorkspaceRelancesRepository() override;

    const QString &workspaceId() const { return _workspaceId; }
    // The workspace's sales catalog, over this repository's invoker.
    KavelinQdlSalesCatalog salesCatalog() const;
    std::optional<relance::QueueDelaySalesCatalogCalls> salesCatalogCalls() const override;

    Task<QStringList> fetchRecentIncomingMessages(QString conversationId, int count) override;
    Task<std::optional<relance::QueueDelayConversationSeed>> fetchConversationSeed(QString conversationId) override;
    Task<QList<relance::QueueDelayConversationOfferCandidate>> fetchConversationOfferCandidates(QString conversationId) override;
    Task<relance::QueueDelayEntry> upsertQueueDelayFromConversation(relance::QueueDelayUpsertValues values) override;
    // Only an entry the backend saved in this workspace counts; else KavelinQdlSaveContractException.
    Task<relance::QueueDelayEntry> createManualQueueDelay(relance::QueueDelayManualValues values) override;
    Task<relance::QueueDelayProductSearchPage> searchProductOptions(QString query,
                                                                    std::optional<relance::QueueDelayProductOption> after,
                                                                    QString conversationId, bool forWorkspace) override;
    // Failures reach the caller (no empty list).
    Task<QList<relance::QueueDelayProductOption>> fetchProductOptions(QString conversationId, bool forWorkspace) override;
    Task<relance::QueueDelayProductCatalog> loadProductCatalog(QString conversationId, bool forWorkspace) override;

protected:
    Task<QList<relance::QueueDelayProductOption>> searchableProductOptions(QString conversationId, bool forWorkspace) override;

private:
    Task<Json> productsCall(Json params);
    Task<QList<relance::QueueDelayProductOption>> workspaceProductOptions(QString conversationId, bool forWorkspace, bool byName);

    QString _workspaceId;
    std::shared_ptr<workspace_inbox::KavelinWorkspaceInboxRepository> _inbox;
    relance::RelanceRpcInvoker _transport;
};

// The seed of a list row for the Queue Delay form.
relance::QueueDelayConversationSeed kavelinMatureQueueDelaySeed(const KavelinWorkspaceInboxItem &item);

} // namespace kavelin::mature_workspace
