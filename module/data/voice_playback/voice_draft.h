#pragma once

#include "runtime/json/json.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace kavelin::message {

// One recorded voice note kept on this machine until it is known to be sent. An immutable value.
class VoiceDraft final {
public:
    VoiceDraft(QString id, QString mime, QString stage, QByteArray bytes, qint64 duration, qint64 updated)
        : _id(std::move(id)), _mime(std::move(mime)), _stage(std::move(stage)), _bytes(std::move(bytes)),
          _duration(duration), _updated(updated) {}

    const QString &id() const { return _id; }          // lower-case UUID of the recording
    const QString &mime() const { return _mime; }
    const QString &stage() const { return _stage; }    // "ready", "queued" or "sent"
    const QByteArray &bytes() const { return _bytes; }
    qint64 duration() const { return _duration; }      // milliseconds
    qint64 updated() const { return _updated; }        // milliseconds since the epoch of the last save

    // "webm", "m4a", "mp3" or "ogg" from the MIME type.
    QString extension() const;
    // "voice_<id>.<extension>"
    QString fileName() const;
    VoiceDraft withStage(const QString &stage) const;

    // The stored map: "id", "bytes" (Base64 text), "mime", "duration", "updated", "stage" and
    // "parts" (always 0).
    Json toMap() const;
    // Nothing for any other shape; a missing "stage" reads as "ready". Never throws.
    static std::optional<VoiceDraft> fromMap(const Json &map);
    // The bytes of a stored "bytes" value: Base64 text, or the list of integers 0 to 255 that
    // earlier versions wrote; nothing for anything else.
    static std::optional<QByteArray> bytesFromList(const Json &list);

    bool operator==(const VoiceDraft &) const = default;

private:
    QString _id;
    QString _mime;
    QString _stage;
    QByteArray _bytes;
    qint64 _duration = 0;
    qint64 _updated = 0;
};

} // namespace kavelin::message
