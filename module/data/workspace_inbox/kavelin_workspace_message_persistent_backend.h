#pragma once

#include "runtime/async/task.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

class BoxStore;
class Box;

namespace kavelin::workspace_inbox {

// The storage under the persistent message-page cache: text keys to text values. Every
// operation may fail with the store's own error; the cache catches them.
class KavelinWorkspaceMessagePersistentBackend {
public:
    virtual ~KavelinWorkspaceMessagePersistentBackend() = default;
    // Every entry whose value is a text.
    virtual Task<QMap<QString, QString>> readAll() = 0;
    virtual Task<std::optional<QString>> read(QString key) = 0;
    // One entry replaced whole: a crash leaves the old value or the new one, never a mix.
    virtual Task<void> write(QString key, QString value) = 0;
    // Absent keys are ignored.
    virtual Task<void> remove(QStringList keys) = 0;
};

// Over the box "kavelin_workspace_message_pages_v1" of the box store. The box is opened once:
// by the first operation of any default-built backend for the whole composition root, or by the first
// operation of a backend given its own store. A failed opening is not retried.
class KavelinWorkspaceBoxMessagePersistentBackend final : public KavelinWorkspaceMessagePersistentBackend {
public:
    // The module's registered box store.
    KavelinWorkspaceBoxMessagePersistentBackend();
    explicit KavelinWorkspaceBoxMessagePersistentBackend(std::shared_ptr<BoxStore> store);

    Task<QMap<QString, QString>> readAll() override;
    Task<std::optional<QString>> read(QString key) override;
    Task<void> write(QString key, QString value) override;
    Task<void> remove(QStringList keys) override;

    struct Opening;

private:
    std::shared_ptr<Box> box() const; // throws when the box could not be opened
    std::shared_ptr<Opening> _opening;
};

} // namespace kavelin::workspace_inbox
