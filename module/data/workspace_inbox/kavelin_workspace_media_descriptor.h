#pragma once

#include "runtime/json/json.h"
#include "runtime/json/json_document.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::workspace_inbox {

// One medium of a workspace message row, from whichever shape the row carries it in (nested
// maps, lists, JSON text, plain URLs or paths, flat columns). Only web URLs (https, http, blob)
// and storage paths without ".." are kept.
struct KavelinWorkspaceMediaDescriptor {
    std::optional<QString> bucket;
    std::optional<QString> storagePath;
    std::optional<QString> url;
    std::optional<QString> signedUrl;
    std::optional<QString> mimeType;
    std::optional<QString> fileName;
    std::optional<QString> mediaType; // a kind ("image", "audio") or a MIME type
    std::optional<qint64> size;
    std::optional<qint64> durationMs;

    // The signed URL, else the URL, when safe.
    std::optional<QString> displayUrl() const;

    // Every medium of the row, deduplicated by bucket, path, signed URL and URL.
    static QList<KavelinWorkspaceMediaDescriptor> fromRow(json::View row);

    bool operator==(const KavelinWorkspaceMediaDescriptor &) const = default;
};

// A trimmed http, https or blob URL; nothing for any other text.
std::optional<QString> kavelinSafeMediaUrl(const QString &text);

} // namespace kavelin::workspace_inbox
