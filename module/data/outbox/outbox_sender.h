#pragma once

#include "outbox_records/outbox_attachment.h"
#include "runtime/json/json.h"

namespace kavelin::message {

// The media entries every channel send carries: one map per uploaded attachment, its storage
// bucket and path first (never only a signed URL), with the aliases each channel reads.
class OutboxSender final {
public:
    static Json toMediaJson(const OutboxAttachment &attachment);
    // A copy without null values.
    static Json sanitizeMediaJson(const Json &map);

private:
    OutboxSender() = delete;
};

} // namespace kavelin::message
