#pragma once

#include "runtime/async/task.h"
#include "runtime/json/json.h"

#include <QString>
#include <memory>
#include <optional>

namespace kavelin::ombrevo {

class OmbrevoRepository;

// The process's chains of preference writes, one per user and workspace: a write waits for the
// previous one of its identity (whatever its outcome), so writes reach the backend in order and a
// failed one leaves the chain usable.
class OmbrevoPreferenceWrites final {
public:
    // Completes when this write has finished; fails with its own failure.
    static Task<void> save(std::shared_ptr<OmbrevoRepository> repository, Json options, std::optional<QString> conversationId);
    // The options of the newest write of the repository's identity not finished yet.
    static std::optional<Json> pending(const OmbrevoRepository &repository);
};

} // namespace kavelin::ombrevo
