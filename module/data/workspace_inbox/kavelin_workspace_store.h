#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// Where the last selected workspace would be kept. This platform keeps nothing: reading
// yields no id and saving only trims; tests give stores that remember.
class KavelinWorkspaceStore {
public:
    virtual ~KavelinWorkspaceStore() = default;
    // The platform's store, owned by the composition root.
    static KavelinWorkspaceStore &platform();

    virtual Task<std::optional<QString>> readWorkspaceId();
    virtual Task<void> saveWorkspaceId(std::optional<QString> workspaceId);
};

} // namespace kavelin::workspace_inbox
