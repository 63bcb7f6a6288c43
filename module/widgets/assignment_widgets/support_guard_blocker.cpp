/*
 * Opens the standalone chat page of a conversation and hands the "older pending first" guard to a
 * prompt. openConversation takes the process-wide lock, finds a row (the caller's, or one read
 * through fetchRow), packs it with chatPageArguments and pushes the route; rowOfChatPageArguments
 * unpacks it again. The lock stays held while the page is open, so a second request for the same
 * id reports true without pushing another page.
 */
#include "assignment_widgets/support_guard_blocker.h"

#include "chat_services/active_chat_tracker.h"
#include "partner_loader/partner_resolver.h"
#include "assignment_widgets/support_older_pending_prompt.h"
#include "navigation/kavelin_app_navigation.h"
#include "runtime/composition/composition_slot.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/supabase_ready.h"
#include "ui/navigator.h"

#include <QDate>
#include <QPointer>

namespace kavelin::message {

namespace guard_blocker_detail {

// The one navigation lock of the process: one target at a time.
struct NavigationLock {
    // Kept apart from the target, since a free lock has an empty target that a blank id would
    // otherwise match.
    bool held = false;
    QString target;
};

NavigationLock &navigationLock() {
    static NavigationLock lock;
    return lock;
}

} // namespace guard_blocker_detail

SupportGuardBlocker::SupportGuardBlocker(ShowOlderPending show) : _show(std::move(show)) {}

// An injected _show replaces the shared prompt entirely and is the one path that receives context;
// the prompt is called with the ids and the label alone.
Task<void> SupportGuardBlocker::showOlderPendingDialog(QWidget *context, std::optional<QString> blockerConversationId,
                                                       std::optional<QString> blockerLabel, QString conversationId) const {
    if (_show) {
        co_await _show(context, std::move(blockerConversationId), std::move(blockerLabel), std::move(conversationId));
        co_return;
    }
    // The process's one prompt: its repeat rule, its lease and its opening are shared by every
    // screen a guard refuses.
    SupportOlderPendingPrompt *prompt = CompositionSlot<SupportOlderPendingPrompt>::getIfOwned();
    // With no prompt owned in the slot, the task completes without showing anything.
    if (!prompt) co_return;
    co_await prompt->showOlderPendingDialog(std::move(blockerConversationId), std::move(blockerLabel),
                                            std::move(conversationId));
}

bool SupportGuardBlocker::isNavigationInProgressFor(const QString &conversationId) {
    const guard_blocker_detail::NavigationLock &lock = guard_blocker_detail::navigationLock();
    return lock.held && lock.target == conversationId.trimmed();
}

// Refuses a blank id and a target already held, but takes over a lock held for another
// conversation: with "a" held, " a " gives false, while "b" gives true and replaces "a". The id is
// stored trimmed, which isNavigationInProgressFor relies on, as it trims its argument alone.
bool SupportGuardBlocker::lockNavigation(const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || isNavigationInProgressFor(id)) return false;
    guard_blocker_detail::navigationLock() = {true, id};
    return true;
}

void SupportGuardBlocker::releaseNavigationLock() {
    guard_blocker_detail::navigationLock() = {};
}

QVariantMap SupportGuardBlocker::chatPageArguments(const SupportGuardConversationRow &row) {
    return {{QString::fromLatin1(chatPageRowArgument), QVariant::fromValue(row)}};
}

std::optional<SupportGuardConversationRow> SupportGuardBlocker::rowOfChatPageArguments(const QVariantMap &arguments) {
    const QVariant value = arguments.value(QString::fromLatin1(chatPageRowArgument));
    // A missing key yields an invalid QVariant, which cannot convert, so an absent entry and one
    // of a wrong type both end as no row.
    if (!value.canConvert<SupportGuardConversationRow>()) return std::nullopt;
    SupportGuardConversationRow row = value.value<SupportGuardConversationRow>();
    if (row.id.trimmed().isEmpty()) return std::nullopt;
    return row;
}

Task<std::optional<SupportGuardConversationRow>> SupportGuardBlocker::fetchRow(QString conversationId,
                                                                               supabase::SupabaseClient *client) {
    // The caller's client wins over the shared one; with neither there is nothing to read from,
    // hence no row.
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) co_return std::nullopt;
    // The same bounded reads as the header's partner: a failed read is no row.
    PartnerResolver resolver(backend, [] { return QDate::currentDate(); });
    const PartnerConversationInfo info = co_await resolver.loadConversation(conversationId);
    const std::optional<QString> workspaceId = co_await resolver.fetchConversationWorkspaceId(conversationId);
    const std::optional<PartnerSupportSummary> summary = co_await resolver.fetchSupportSummary(conversationId);
    // The summary's channel wins over the conversation's. A blank result gives no row, since the
    // channel also becomes the partner's provider below.
    const QString channel = summary && summary->channel ? *summary->channel : info.channel.value_or(QString());
    if (channel.trimmed().isEmpty()) co_return std::nullopt;
    SupportGuardConversationRow row;
    row.id = conversationId;
    row.workspaceId = workspaceId.value_or(QString());
    row.channel = channel.trimmed().toLower();
    row.kind = info.kind.value_or(QStringLiteral("support"));
    row.assignment.conversationId = conversationId;
    // Without a summary the row is still returned, unblocked by default and with a partner that
    // holds just the provider and contact id set below.
    if (summary) {
        row.partner = summary->toPartnerData();
        row.isBlocked = summary->isBlocked;
        row.blockedReason = summary->blockedReason;
        row.blockedAt = summary->blockedAt;
    }
    row.partner.provider = row.channel;
    // The summary's contact id is kept; the conversation's one fills in when it is absent.
    row.partner.externalContactId = row.partner.externalContactId ? row.partner.externalContactId : info.externalContactId;
    co_return row;
}

Task<bool> SupportGuardBlocker::openConversation(QString conversationId, std::optional<SupportGuardConversationRow> row,
                                                 supabase::SupabaseClient *client) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return false;
    if (ActiveChatTracker::instance().isConversationActive(id)) co_return true; // already on screen
    if (isNavigationInProgressFor(id)) co_return true;
    if (!lockNavigation(id)) co_return true;
    QPointer<ui::Navigator> navigator = navigation::AppNavigator::key();
    if (!navigator) {
        releaseNavigationLock();
        co_return false;
    }
    // A caller's row with a blank id counts as absent, so the row is read instead.
    std::optional<SupportGuardConversationRow> shown = row && !row->id.trimmed().isEmpty() ? row : std::nullopt;
    if (!shown) {
        try {
            shown = co_await fetchRow(id, client);
        } catch (...) {
            // The lock is already held here. Left in place, it would make later requests for this
            // id return true without opening a page.
            releaseNavigationLock();
            throw;
        }
    }
    // The navigator is tested again because QPointer turns null if it was destroyed while fetchRow
    // was awaited.
    if (!shown || !navigator) {
        releaseNavigationLock();
        co_return false;
    }
    debuglog::writeLine(QStringLiteral("[SupportGuardBlocker] open chat page conv=") + id);
    try {
        Task<QVariant> closed = navigator->pushNamed(QString::fromLatin1(chatPageRoute), chatPageArguments(*shown));
        co_await std::move(closed);
    } catch (...) {
        releaseNavigationLock();
        throw;
    }
    // The page is closed: the lock goes, unless another conversation took it meanwhile.
    if (isNavigationInProgressFor(id)) releaseNavigationLock();
    co_return true;
}

} // namespace kavelin::message
