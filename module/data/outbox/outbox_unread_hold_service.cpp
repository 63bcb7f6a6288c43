#include "outbox/outbox_unread_hold_service.h"

#include "outbox/outbox_repository.h"
#include "support_guard_rules/support_guard_formatter.h"
#include "plugin_api/preferences_store.h"
#include "runtime/json/json_document.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json.h"

#include <algorithm>
#include <stdexcept>

namespace kavelin::message {

namespace {

Task<void> runHoldDetached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[OutboxUnreadHold]"), QStringLiteral("mark unread failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
    }
}

Task<bool> holdLoadedFlag(Task<void> load) {
    co_await std::move(load);
    co_return true;
}

} // namespace

OutboxUnreadHoldService::OutboxUnreadHoldService(Dependencies dependencies) : _dependencies(std::move(dependencies)) {}

PreferencesStore *OutboxUnreadHoldService::preferences() const {
    return _dependencies.preferences ? _dependencies.preferences() : nullptr;
}

Task<void> OutboxUnreadHoldService::init() {
    if (!_loaded) {
        _loaded.emplace();
        SharedCompletion<bool> done = *_loaded;
        settle(holdLoadedFlag(load()), done);
    }
    co_await *_loaded;
}

Task<void> OutboxUnreadHoldService::load() {
    _held.clear();
    if (PreferencesStore *store = preferences()) {
        const std::optional<QString> text = store->getString(QString::fromLatin1(preferenceKey));
        if (text) {
            const json::DocumentResult list = json::readDocument(text->toUtf8());
            for (const json::View item : list.root().items()) {
                    if (!item.isString()) continue;
                    const QString id = item.string().trimmed();
                    if (!id.isEmpty()) _held.insert(id);
                }
        }
    }
    co_return;
}

QStringList OutboxUnreadHoldService::heldSorted() const {
    QStringList ids(_held.cbegin(), _held.cend());
    std::sort(ids.begin(), ids.end());
    return ids;
}

void OutboxUnreadHoldService::save() const {
    PreferencesStore *store = preferences();
    if (!store) return;
    Json list = Json::array();
    for (const QString &id : heldSorted()) list.push_back(id);
    if (!store->setString(QString::fromLatin1(preferenceKey), QString::fromUtf8(json::dump(list))))
        throw std::runtime_error("unread holds were not saved");
}

Task<void> OutboxUnreadHoldService::hold(QString conversationId, std::optional<QString> channel) {
    if (conversationId.isEmpty()) co_return;
    co_await init();
    if (!_held.contains(conversationId)) {
        _held.insert(conversationId);
        save();
    }
    markUnreadDetached(conversationId, channel);
}

Task<void> OutboxUnreadHoldService::release(QString conversationId) {
    if (conversationId.isEmpty()) co_return;
    co_await init();
    if (_held.remove(conversationId)) save();
}

Task<void> OutboxUnreadHoldService::markUnread(QString conversationId, std::optional<QString> channel) {
    if (conversationId.isEmpty()) co_return;
    if (_handler) {
        MarkUnreadHandler handler = _handler;
        co_await handler(conversationId, channel);
        co_return;
    }
    if (_dependencies.markUnreadDirect) runHoldDetached(_dependencies.markUnreadDirect(conversationId));
}

void OutboxUnreadHoldService::markUnreadDetached(const QString &conversationId, const std::optional<QString> &channel) {
    runHoldDetached(markUnread(conversationId, channel));
}

bool OutboxUnreadHoldService::isGuardFailure(const OutboxEntry &entry) {
    if (entry.message.status != OutboxMessageStatus::failed || !entry.message.lastError) return false;
    const std::optional<SupportGuardInfo> guard = SupportGuardFormatter::parseGuardInfo(*entry.message.lastError);
    return guard && SupportGuardFormatter::isGuardCode(guard->code);
}

Task<void> OutboxUnreadHoldService::syncFromOutbox(OutboxRepository &repository, std::optional<QString> conversationId) {
    co_await init();
    QStringList ids;
    if (conversationId) {
        ids.append(*conversationId);
    } else {
        QSet<QString> seen;
        for (const OutboxEntry &entry : repository.entries())
            if (!seen.contains(entry.message.conversationId)) {
                seen.insert(entry.message.conversationId);
                ids.append(entry.message.conversationId);
            }
        for (const QString &id : heldSorted())
            if (!seen.contains(id)) {
                seen.insert(id);
                ids.append(id);
            }
    }
    bool changed = false;
    for (const QString &id : ids) {
        if (id.isEmpty()) continue;
        const QList<OutboxEntry> entries = repository.snapshotForConversation(id);
        const OutboxEntry *guardFailure = nullptr;
        for (const OutboxEntry &entry : entries)
            if (isGuardFailure(entry)) {
                guardFailure = &entry;
                break;
            }
        if (guardFailure) {
            if (!_held.contains(id)) {
                _held.insert(id);
                changed = true;
            }
            markUnreadDetached(id, guardFailure->message.chatContext);
        } else if (entries.isEmpty() && _held.remove(id)) {
            changed = true;
        }
    }
    if (changed) save();
}

Task<void> OutboxUnreadHoldService::releaseIfClear(OutboxRepository &repository, QString conversationId) {
    co_await init();
    if (!_held.contains(conversationId)) co_return;
    for (const OutboxEntry &entry : repository.snapshotForConversation(conversationId))
        if (isGuardFailure(entry)) co_return;
    co_await release(conversationId);
    if (_dependencies.isConversationOnScreen && _dependencies.isConversationOnScreen(conversationId) &&
        _dependencies.markReadDirect)
        runHoldDetached(_dependencies.markReadDirect(conversationId));
}

void OutboxUnreadHoldService::registerMarkUnreadHandler(MarkUnreadHandler handler) {
    _handler = handler;
    runHoldDetached(remarkAll(std::move(handler)));
}

Task<void> OutboxUnreadHoldService::remarkAll(MarkUnreadHandler handler) {
    co_await init();
    for (const QString &id : heldSorted()) {
        Task<void> mark = handler(id, std::nullopt);
        co_await std::move(mark);
    }
}

} // namespace kavelin::message
