#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// One displayable URL for a workspace message row whose media descriptors gave none: a direct
// URL, or a storage reference (bucket "chat_media" unless the row names one) turned into the
// public object URL on the API origin. Pure: no request, no signing, no cache.
std::optional<QString> resolveKavelinWorkspaceMediaUrl(json::View row, const QString &messageType);
std::optional<QString> resolveKavelinWorkspaceMediaUrl(json::View row, const QString &messageType,
                                                       const QString &apiOrigin);

// The first type text (content type, media type, MIME type, "type") found in a value.
std::optional<QString> resolveKavelinWorkspaceMediaType(json::View value, int depth = 0);

// "<origin>/storage/v1/object/public/<bucket>/<segments>", each part URI-component encoded.
QString kavelinPublicStorageUrl(const QString &apiOrigin, const QString &bucket, const QString &path);

} // namespace kavelin::workspace_inbox
