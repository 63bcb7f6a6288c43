/*
 * Stores text values under text keys in one box, which the first operation opens. Each operation
 * gets the box from box(), which makes a single attempt per Opening and throws a StoreError on
 * later calls if that attempt gave no box. Default-built backends share the Opening held by the
 * composition root, while a backend given a store has its own.
 */
#include "workspace_inbox/kavelin_workspace_message_persistent_backend.h"

#include "plugin_api/box_store.h"
#include "runtime/composition/composition_scope.h"
#include "app_services/host_plugins.h"
#include "workspace_inbox/kavelin_workspace_message_cache_address.h"

#include <stdexcept>

namespace kavelin::workspace_inbox {

using namespace kavelin::services;

// One attempt to open the box, kept for the life of its owner (the composition root, for the default).
struct KavelinWorkspaceBoxMessagePersistentBackend::Opening {
    // Called by the first box() rather than at construction, so the box store is not looked up
    // until an operation needs it.
    std::function<std::shared_ptr<BoxStore>()> store;
    bool attempted = false;
    std::shared_ptr<Box> box;
};

namespace page_box {

class StoreError final : public std::runtime_error {
public:
    explicit StoreError(const char *code) : std::runtime_error(code) {}
};

// The root's attempt, over the root's box store: a later root neither reuses an earlier one's box
// nor inherits its failure to open one.
struct RootOpening {
    std::shared_ptr<KavelinWorkspaceBoxMessagePersistentBackend::Opening> opening;
};

std::shared_ptr<KavelinWorkspaceBoxMessagePersistentBackend::Opening> processOpening() {
    auto &root = compositionScoped<RootOpening>();
    if (!root.opening) {
        root.opening = std::make_shared<KavelinWorkspaceBoxMessagePersistentBackend::Opening>();
        root.opening->store = [] { return host_plugins::get<BoxStore>(); };
    }
    return root.opening;
}

} // namespace page_box

KavelinWorkspaceBoxMessagePersistentBackend::KavelinWorkspaceBoxMessagePersistentBackend()
    : _opening(page_box::processOpening()) {}

KavelinWorkspaceBoxMessagePersistentBackend::KavelinWorkspaceBoxMessagePersistentBackend(std::shared_ptr<BoxStore> store)
    : _opening(std::make_shared<Opening>()) {
    _opening->store = [store] { return store; };
}

std::shared_ptr<Box> KavelinWorkspaceBoxMessagePersistentBackend::box() const {
    Opening &opening = *_opening;
    if (!opening.attempted) {
        // Set before the attempt, so an opening that throws counts as the one attempt too.
        opening.attempted = true;
        if (const auto store = opening.store ? opening.store() : nullptr)
            opening.box = store->open(QString::fromLatin1(kKavelinWorkspaceMessagePagesBox));
    }
    if (!opening.box) throw page_box::StoreError("KAVELIN_MESSAGE_PAGE_BOX_UNAVAILABLE");
    return opening.box;
}

Task<QMap<QString, QString>> KavelinWorkspaceBoxMessagePersistentBackend::readAll() {
    const auto opened = box();
    QMap<QString, QString> entries;
    for (const QString &key : opened->keys()) {
        const auto value = opened->get(key);
        // An entry whose value is not a text is left out, so it does not make the whole listing
        // fail.
        if (value && value->is_string()) entries.insert(key, QString::fromStdString(value->get<std::string>()));
    }
    co_return entries;
}

Task<std::optional<QString>> KavelinWorkspaceBoxMessagePersistentBackend::read(QString key) {
    const auto value = box()->get(key);
    if (!value || !value->is_string()) co_return std::nullopt;
    co_return QString::fromStdString(value->get<std::string>());
}

Task<void> KavelinWorkspaceBoxMessagePersistentBackend::write(QString key, QString value) {
    // The value is wrapped as a JSON string, the one kind that read and readAll accept back.
    if (!box()->put(key, Json(value.toStdString())))
        throw page_box::StoreError("KAVELIN_MESSAGE_PAGE_BOX_WRITE_FAILED");
    co_return;
}

Task<void> KavelinWorkspaceBoxMessagePersistentBackend::remove(QStringList keys) {
    const auto opened = box();
    bool failed = false;
    // The remove call stands left of the ||, so it runs for each key even after a failure. With
    // the operands swapped, the first failure would leave the remaining keys in the box.
    for (const QString &key : keys) failed = !opened->remove(key) || failed;
    if (failed) throw page_box::StoreError("KAVELIN_MESSAGE_PAGE_BOX_DELETE_FAILED");
    co_return;
}

} // namespace kavelin::workspace_inbox
