/*
 * Runs the chat header's conversation actions: archiving, blocking, blacklisting, deleting and
 * delaying. Most of them go through callThenApply, which calls the backend, changes the local row
 * only after that succeeded, and otherwise shows a French failure text. The blacklist and block
 * actions add a re-read through refreshPolicyState, so that the row and the screen's blocked flag
 * follow the backend. Hooks and the support pointer are copied before an await because the header
 * may be rebuilt meanwhile. The dialog builder here also serves the other chat page questions.
 */
#include "chat_page/chat_header_conversation_mutations.h"

#include "queue_delay/queue_delay_label_patch.h"
#include "queue_delay/queue_delay_launcher.h"

#include "chat_services/chat_conversation_header.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "popups/kavelin_popups.h"
#include "agents/support_agent_repository.h"
#include "inbox_rules/conversation_assignment.h"
#include "navigation/kavelin_app_navigation.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "ui/navigator.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kavelin::message {

namespace header_mutations_detail {

void say(const ChatHeaderPageHooks &hooks, const QString &text) {
    if (hooks.notice) hooks.notice(text);
}

// A blank text counts as missing, while a kept one is returned untrimmed: "spam" stays "spam", and
// "  " gives the fallback.
QString keptOr(const std::optional<QString> &kept, const QString &fallback) {
    return kept && !kept->trimmed().isEmpty() ? *kept : fallback;
}

// The parameters of a call about one conversation.
Json conversationParams(const QString &conversationId) {
    Json params = Json::object();
    params["p_conversation_id"] = conversationId;
    return params;
}

// The local change that patches the conversation's row on the page's channel.
std::function<void(ChatHeaderSupport &)> patchingRow(QString conversationId, ChatHeaderSupport::Patch patch, QString reason) {
    // Everything is captured by value because the change runs after the backend call. The page's
    // channel is read at that moment, not when this function is built.
    return [conversationId, patch, reason](ChatHeaderSupport &support) {
        support.applySupportPatchByConversationId(support.pageChannel(), conversationId, patch, reason);
    };
}

} // namespace header_mutations_detail

namespace hm = header_mutations_detail;

Task<void> ChatHeaderConversationMutations::openQueueDelay(QPointer<QWidget> context, QString conversationId) {
    // Members are copied before the first await, and the rest of the method uses only these
    // copies, so it does not depend on this object while the dialog is open.
    const ChatHeaderPageHooks hooks = _hooks;
    QPointer<ChatHeaderSupport> support = _support;
    supabase::SupabaseClient *client = _client;
    if (!context || !support || conversationId.trimmed().isEmpty()) co_return;
    // The held row is the seed: the launcher reads the customer's identity from it.
    std::optional<InboxConversationLocalFields> held;
    if (const std::optional<InboxConversationLocal> row = support->peekConversationById(conversationId)) held = row->fields();
    auto repository = std::make_shared<relance::RelancesRepository>(relance::RelancesRepository::Dependencies{client, nullptr, {}, {}});
    const std::optional<relance::QueueDelayFormResult> result = co_await relance::launchQueueDelayDialog(
        context.data(), conversationId, std::nullopt, QStringLiteral("chat header overflow menu"), repository, {}, nullptr, {}, held);
    // No result means no delay was saved through the dialog, so neither a patch nor a notice
    // follows. The support object is tested again as it may have died while the dialog was open.
    if (!result || !support) co_return;
    const relance::QueueDelayEntry entry = result->entry;
    // The label is patched before the refresh so that the list shows it at once, and it remains if
    // the refresh fails.
    support->applySupportPatchByConversationId(support->pageChannel(), conversationId,
                                               [entry](InboxConversationLocalFields &row, Instant) {
                                                   relance::applyQueueDelayLabelPatchToConversation(row, entry);
                                               },
                                               QStringLiteral("chat_header_queue_delay_label_local"));
    try {
        Task<bool> refreshing = support->refreshConversationById(conversationId, support->pageChannel(), QStringLiteral("chat_header_queue_delay_refresh"));
        co_await std::move(refreshing);
    } catch (...) {
        // The label is on the row already: the list catches up at its next read.
    }
    hm::say(hooks, QStringLiteral("Queue Delay mis a jour."));
    if (!result->openFollowUp) co_return;
    // The follow-up queue's page, on the root navigator.
    QPointer<ui::Navigator> navigator = navigation::AppNavigator::key();
    // The widget's own navigator is the fallback when the root one is not available. With neither,
    // the delay stands and no page is opened.
    if (!navigator && context) navigator = ui::Navigator::of(context.data());
    if (navigator) navigator->pushNamed(QString::fromLatin1(kQueueDelayRoute));
}

ChatHeaderConversationMutations::ChatHeaderConversationMutations(ChatHeaderSupport &support, ChatHeaderPageHooks hooks,
                                                                 supabase::SupabaseClient *client)
    : _support(&support), _hooks(std::move(hooks)), _client(client) {}

// Turns an exception into a text for the agent, from the most specific source to the least: a
// guard code on the refusal, the refusal's own message, a guard code found in the error's
// description, and last a fixed sentence per failure code. The guard comes first because its text
// can name the blocking conversation.
QString ChatHeaderConversationMutations::failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &refusal) {
        if (refusal.code && SupportGuardFormatter::isGuardCode(*refusal.code))
            return SupportGuardFormatter::guardUserMessage(*refusal.code, refusal.blockerConversationId, refusal.blockerLabel);
        // A refusal with neither a known guard code nor a message falls out of the try block and
        // is examined again below, like the other exception types.
        if (!refusal.message.trimmed().isEmpty()) return refusal.message.trimmed();
    } catch (...) {
    }
    const QString described = SupportAgentRepo::describeSupabaseError(error);
    if (const std::optional<QString> code = SupportGuardFormatter::parseGuardCode(described))
        return SupportGuardFormatter::guardUserMessage(*code);
    const services::SafeSupabaseFailure failure = services::SafeSupabaseFailure::from(error);
    if (failure.code == QLatin1String("timeout")) return QStringLiteral("le serveur n'a pas répondu à temps.");
    if (failure.code == QLatin1String("client_unavailable")) return QStringLiteral("serveur indisponible pour le moment.");
    if (failure.code == QLatin1String("auth")) return QStringLiteral("session expirée, reconnectez-vous.");
    // Codes not listed above end here, so the caller always has a sentence to put after its " : ".
    return QStringLiteral("le serveur a refusé l'action.");
}

Task<void> ChatHeaderConversationMutations::callRpc(QString name, Json params) {
    // The client given to the constructor wins over the shared one.
    supabase::SupabaseClient *backend = _client ? _client : services::SupabaseReady::clientOrNull();
    // Throwing makes a missing client take the same path as a failed call: callThenApply catches
    // it and shows a notice.
    if (!backend) throw std::runtime_error("backend client unavailable");
    Task<supabase::Answer> calling = callChatRpc(*backend, std::move(name), std::move(params), kCallTimeoutMicros);
    // The answer is not looked at, so only an exception counts as a failure here.
    co_await std::move(calling);
}

// Gives true once the backend call has succeeded. A failure is announced here, so callers only
// stop on false and do not add a notice of their own.
Task<bool> ChatHeaderConversationMutations::callThenApply(QString rpc, Json params,
                                                          std::function<void(ChatHeaderSupport &)> applyLocally,
                                                          QString failure) {
    const ChatHeaderPageHooks hooks = _hooks;
    QPointer<ChatHeaderSupport> support = _support;
    try {
        co_await callRpc(std::move(rpc), std::move(params));
        // Inside the try block on purpose of order: a throwing call skips the local change. If the
        // support object has died, the change is dropped and the result is still true, as the
        // backend did its part.
        if (support) applyLocally(*support);
    } catch (...) {
        // With "Archivage impossible" and an error whose code is "auth", the notice reads
        // "Archivage impossible : session expirée, reconnectez-vous."
        hm::say(hooks, failure + QStringLiteral(" : ") + failureText(std::current_exception()));
        co_return false;
    }
    co_return true;
}

Task<void> ChatHeaderConversationMutations::archiveConversation(QString conversationId) {
    const ChatHeaderPageHooks hooks = _hooks;
    // The patch mirrors what archiving means for the lists: closed, nothing unread, and moved to
    // the cold bucket with the archiving time.
    ChatHeaderSupport::Patch patch = [](InboxConversationLocalFields &row, Instant now) {
        row.conversationStatus = QStringLiteral("closed");
        row.unreadCount = 0;
        row.updateTime = now;
        row.storageBucket = QStringLiteral("cold");
        row.storageArchivedAt = now;
    };
    const bool done = co_await callThenApply(
        QStringLiteral("support_archive_conversation_v1"), hm::conversationParams(conversationId),
        hm::patchingRow(conversationId, std::move(patch), QStringLiteral("chat_header_archive_local")),
        QStringLiteral("Archivage impossible"));
    if (done) hm::say(hooks, QStringLiteral("Conversation archivee."));
}

Task<void> ChatHeaderConversationMutations::unarchiveConversation(QString conversationId) {
    const ChatHeaderPageHooks hooks = _hooks;
    // Undoes the status, bucket and archiving time set by archiveConversation. The unread count is
    // left alone, since its earlier value was not kept.
    ChatHeaderSupport::Patch patch = [](InboxConversationLocalFields &row, Instant now) {
        row.conversationStatus = QStringLiteral("open");
        row.updateTime = now;
        row.storageBucket = QStringLiteral("hot");
        row.storageArchivedAt.reset();
    };
    const bool done = co_await callThenApply(
        QStringLiteral("support_unarchive_conversation_v1"), hm::conversationParams(conversationId),
        hm::patchingRow(conversationId, std::move(patch), QStringLiteral("chat_header_unarchive_local")),
        QStringLiteral("Desarchivage impossible"));
    if (done) hm::say(hooks, QStringLiteral("Conversation desarchivee."));
}

// Calls the backend, patches the row, then reads the policy state again, so the backend's values
// have the last word over the local guess. This object is used again after the first await, so the
// caller must keep it alive until the task ends; the header menu does so with a shared pointer.
Task<bool> ChatHeaderConversationMutations::runPolicyMutation(QString conversationId, QString failure,
                                                              ChatHeaderSupport::Patch patch, QString refreshReason,
                                                              QString rpc, Json params, QString successText) {
    const ChatHeaderPageHooks hooks = _hooks;
    // One reason serves both steps: "chat_header_block_refresh" names the re-read, and
    // "chat_header_block_refresh_local" the patch before it.
    const bool called = co_await callThenApply(std::move(rpc), std::move(params),
                                               hm::patchingRow(conversationId, patch, refreshReason + QStringLiteral("_local")),
                                               std::move(failure));
    if (!called) co_return false;
    Task<std::optional<Json>> rereading = refreshPolicyState(conversationId, refreshReason);
    co_await std::move(rereading);
    // An empty text leaves the closing notice to the caller, as blockNumber needs.
    if (!successText.isEmpty()) hm::say(hooks, successText);
    co_return true;
}

Task<void> ChatHeaderConversationMutations::blacklistNumber(QString conversationId) {
    ChatHeaderSupport::Patch patch = [](InboxConversationLocalFields &row, Instant now) {
        row.isBlacklisted = true;
        // An existing date and reason are kept, so blacklisting a contact twice does not overwrite
        // when and why it first happened.
        if (!row.blacklistedAt) row.blacklistedAt = now;
        row.blacklistedReason = hm::keptOr(row.blacklistedReason, QStringLiteral("manual_blacklist"));
        row.updateTime = now;
    };
    Json params = hm::conversationParams(conversationId);
    params["p_reason"] = "manual_blacklist";
    QString failure = QStringLiteral("Impossible d ajouter a la liste noire");
    QString refresh = QStringLiteral("chat_header_blacklist_refresh");
    QString rpc = QStringLiteral("support_blacklist_conversation_v1");
    QString success = QStringLiteral("Ajoute a la liste noire.");
    co_await runPolicyMutation(conversationId, std::move(failure), std::move(patch), std::move(refresh), std::move(rpc),
                               std::move(params), std::move(success));
}

Task<void> ChatHeaderConversationMutations::unblacklistNumber(QString conversationId) {
    // Date and reason are cleared along with the flag, otherwise a later blacklistNumber would
    // keep the old ones. The blocked flag is not touched.
    ChatHeaderSupport::Patch patch = [](InboxConversationLocalFields &row, Instant now) {
        row.isBlacklisted = false;
        row.blacklistedAt.reset();
        row.blacklistedReason.reset();
        row.updateTime = now;
    };
    Json params = hm::conversationParams(conversationId);
    params["p_reason"] = "chat_header_unblacklist";
    QString failure = QStringLiteral("Impossible de retirer de la liste noire");
    QString refresh = QStringLiteral("chat_header_unblacklist_refresh");
    QString rpc = QStringLiteral("support_unblacklist_conversation_v1");
    QString success = QStringLiteral("Contact retire de la liste noire.");
    co_await runPolicyMutation(conversationId, std::move(failure), std::move(patch), std::move(refresh), std::move(rpc),
                               std::move(params), std::move(success));
}

Task<void> ChatHeaderConversationMutations::blockNumber(QString conversationId) {
    const ChatHeaderPageHooks hooks = _hooks;
    QPointer<ChatHeaderSupport> support = _support;
    // Blocking implies blacklisting, so both sets of fields are filled, each keeping a date and
    // reason it already has.
    ChatHeaderSupport::Patch patch = [](InboxConversationLocalFields &row, Instant now) {
        row.isBlocked = true;
        if (!row.blockedAt) row.blockedAt = now;
        row.blockedReason = hm::keptOr(row.blockedReason, QStringLiteral("blocked_from_chat_header"));
        row.isBlacklisted = true;
        if (!row.blacklistedAt) row.blacklistedAt = now;
        row.blacklistedReason = hm::keptOr(row.blacklistedReason, QStringLiteral("blocked_from_chat_header"));
        row.updateTime = now;
    };
    Json params = hm::conversationParams(conversationId);
    params["p_reason"] = "blocked_from_chat_header";
    QString failure = QStringLiteral("Blocage impossible");
    QString refresh = QStringLiteral("chat_header_block_refresh");
    // The same procedure as in blacklistNumber; the two calls differ in p_reason.
    QString rpc = QStringLiteral("support_blacklist_conversation_v1");
    // The success notice waits for the re-read: the conversation is blocked only when the
    // backend says so.
    const bool called = co_await runPolicyMutation(conversationId, std::move(failure), std::move(patch), std::move(refresh),
                                                   std::move(rpc), std::move(params), QString());
    if (!called) co_return;
    const std::optional<InboxConversationLocal> row = support ? support->peekConversationById(conversationId) : std::nullopt;
    // The patch had set isBlocked to true, so false here means that the re-read took it back. With
    // no row held there is nothing to contradict the successful call, and the success notice is
    // shown.
    if (row && !row->fields().isBlocked) {
        hm::say(hooks, QStringLiteral("Blocage impossible"));
        co_return;
    }
    hm::say(hooks, QStringLiteral("Numero bloque et ajoute a la liste noire."));
}

Task<std::optional<Json>> ChatHeaderConversationMutations::refreshPolicyState(QString conversationId, QString reason) {
    QPointer<ChatHeaderSupport> support = _support;
    const ChatHeaderPageHooks hooks = _hooks;
    if (!support) co_return std::nullopt;
    // Read once, so that the refresh and the fallback patch below address the same channel even if
    // the page's changes between them.
    const QString channel = support->pageChannel();
    Task<bool> refreshing = support->refreshConversationById(conversationId, channel, reason);
    const bool refreshed = co_await std::move(refreshing);
    if (!support) co_return std::nullopt;
    // Fetched even after a successful refresh, because the screen's flag and the returned value
    // both come from this data.
    Task<std::optional<Json>> reading = support->fetchConversationMeta(conversationId);
    const std::optional<Json> meta = co_await std::move(reading);
    // Without data there is nothing to apply, and the screen keeps its present flag. Data that
    // arrives after the support object has died is still returned to the caller.
    if (!meta || !support) co_return meta;
    // The fetched data patches the row only when the refresh did not, so a row that was just
    // refreshed is not written twice.
    if (!refreshed)
        support->applySupportPatchByConversationId(
            channel, conversationId,
            [meta](InboxConversationLocalFields &row, Instant) { ChatHeaderSupport::applyMeta(row, *meta); },
            reason + QStringLiteral("_fallback_meta"));
    // A key neither read holds leaves the screen's flag as it is.
    const Json blocked = ChatHeaderSupport::metaValue(*meta, {"is_blocked", "blocked"});
    // The rebuild also covers a known flag with no setScreenBlocked hook, as both conditions must
    // hold for the first branch.
    if (!blocked.is_null() && hooks.setScreenBlocked) hooks.setScreenBlocked(ChatHeaderSupport::parseBool(blocked));
    else if (hooks.rebuild) hooks.rebuild();
    co_return meta;
}

QWidget *buildChatPageDialog(QWidget *host, const QString &objectName, const QString &title, const QString &body,
                             const QList<ChatPageDialogButton> &buttons) {
    // The host is used only to find the surface colour and its theme; it does not become the
    // parent of what is built here.
    const QColor ink = widgets::QzPopupSurface::themeOf(host, widgets::QzPopupSurface::resolveSurfaceColor(host)).scheme.onSurface;
    auto *content = new QWidget;
    content->setObjectName(objectName);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *heading = new QLabel(title);
    QFont f = heading->font();
    f.setPixelSize(17);
    f.setWeight(QFont::Bold);
    heading->setFont(f);
    heading->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    column->addWidget(heading);
    auto *text = new QLabel(body);
    // Plain text keeps any markup-like characters in the body from being interpreted.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setMinimumWidth(360);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    column->addWidget(text);
    auto *row = new QHBoxLayout;
    // The stretch comes first and pushes the buttons to the right, in the order of the list.
    row->addStretch(1);
    for (const ChatPageDialogButton &spec : buttons) {
        auto *button = new widgets::QzGlassButton(spec.label, spec.primary ? widgets::QzGlassButtonTone::primary
                                                                           : widgets::QzGlassButtonTone::surface);
        if (!spec.objectName.isEmpty()) button->setObjectName(spec.objectName);
        // Copied because spec refers into the caller's list, which is gone by the time of a click.
        // The answer passed to closeKavelinPopup is what the dialog functions read back as their
        // QVariant.
        const bool answer = spec.answer;
        QObject::connect(button, &widgets::QzGlassButton::clicked, button, [button, answer]() { closeKavelinPopup(button, answer); });
        row->addWidget(button);
    }
    column->addLayout(row);
    return new widgets::QzPopupSurface(content);
}

Task<bool> ChatHeaderConversationMutations::confirmDeleteDialog(QPointer<QWidget> context) {
    if (!context) co_return false;
    KavelinPopupBuilder builder = [](QWidget *host) -> QWidget * {
        return buildChatPageDialog(
            host, QStringLiteral("chat_header_delete_dialog"), QStringLiteral("Supprimer la conversation ?"),
            QStringLiteral("Cette action la supprimera localement. Elle pourra reapparaitre si de nouveaux messages arrivent."),
            {{QStringLiteral("Annuler"), false, false, QStringLiteral("chat_header_delete_cancel")},
             {QStringLiteral("Supprimer"), true, true, QStringLiteral("chat_header_delete_confirm")}});
    };
    Task<QVariant> showing = showKavelinDialog(context.data(), builder);
    const QVariant answer = co_await std::move(showing);
    // Deleting needs an explicit true; an invalid answer is taken as a cancel.
    co_return answer.isValid() && answer.toBool();
}

Task<void> ChatHeaderConversationMutations::deleteConversation(QPointer<QWidget> context, QString conversationId) {
    const ChatHeaderPageHooks hooks = _hooks;
    // The page may supply its own question; otherwise the dialog above is shown. Nothing is sent
    // to the backend before the answer.
    Task<bool> asking = hooks.confirmDelete ? hooks.confirmDelete(context.data()) : confirmDeleteDialog(context);
    const bool confirmed = co_await std::move(asking);
    if (!confirmed) co_return;
    // Unlike the other actions this removes the row instead of patching it, and as it runs through
    // callThenApply, a failed call leaves the conversation in the list.
    const auto applyLocally = [conversationId](ChatHeaderSupport &support) {
        support.removeConversationLocally(conversationId, support.pageChannel(), QStringLiteral("chat_header_delete_local"));
    };
    const bool done = co_await callThenApply(QStringLiteral("support_delete_conversation_v1"),
                                             hm::conversationParams(conversationId), applyLocally,
                                             QStringLiteral("Suppression impossible"));
    if (done) hm::say(hooks, QStringLiteral("Conversation supprimee localement."));
}

} // namespace kavelin::message
