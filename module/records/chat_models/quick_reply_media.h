#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::message {

// One attachment of a quick reply, read from a media row of the backend. An immutable value.
class QuickReplyMedia final {
public:
    QuickReplyMedia() = default;

    // Nothing for an element that is no map or whose "sort_order" is present and not a whole
    // number: a bad element is skipped, never thrown on.
    static std::optional<QuickReplyMedia> fromMap(const Json &row);

    const QString &path() const { return _path; }
    const QString &type() const { return _type; }
    const QString &mediaType() const { return _mediaType; }
    qint64 sortOrder() const { return _sortOrder; }
    // A copy of the whole row, never changed.
    const Json &extra() const { return _extra; }

    // "video", "image", the lower-cased type itself, or "file" when there is none.
    QString effectiveType() const;
    // The attachment payload the composer sends: the row with the missing keys filled in.
    Json toPayload() const;
    QuickReplyMedia copy() const { return *this; }

    bool operator==(const QuickReplyMedia &) const = default;

private:
    QString _path;
    QString _type = QStringLiteral("image");
    QString _mediaType = QStringLiteral("image");
    qint64 _sortOrder = 0;
    Json _extra = Json::object();
};

} // namespace kavelin::message
