#pragma once

#include <QString>
#include <optional>

namespace kavelin::message {

// One medium of a chat message as its producer read it from a row or an outbox entry.
struct MessageMedia {
    QString path; // storage path or URL as the row gives it
    QString mime; // "application/octet-stream" when the row gives none
    std::optional<QString> bucket;
    std::optional<QString> name;
    std::optional<qint64> durationMs;
    std::optional<QString> localPath; // a local copy still on this machine
    std::optional<QString> url;
    std::optional<QString> signedUrl;

    // The best reference: the local copy, else the signed URL, else the URL, else the path.
    QString displayPath() const;

    bool operator==(const MessageMedia &) const = default;
};

} // namespace kavelin::message
