#pragma once

#include "chat_models/quick_reply_media.h"
#include "runtime/time/instant.h"

#include <QList>
#include <QString>
#include <optional>

namespace kavelin::message {

// A saved answer of the workspace as the composer offers it: the shortcut typed after "/", a
// title, the text and its attachments, for one audience ("all", "members" or "visitors").
// An immutable value; the reader is total.
class QuickReplySuggestion final {
public:
    QuickReplySuggestion() = default;

    // Any JSON gives a value: a missing key gives its default, and so do a "sort_order" that is
    // not a whole number, a "media" that is not a list and a date that is not text.
    static QuickReplySuggestion fromMap(const Json &row);

    const QString &id() const { return _id; }
    const QString &channel() const { return _channel; }
    const QString &title() const { return _title; }
    const QString &shortcut() const { return _shortcut; }
    const QString &content() const { return _content; }
    const QList<QuickReplyMedia> &media() const { return _media; }
    qint64 sortOrder() const { return _sortOrder; }
    const std::optional<Instant> &lastUsedAt() const { return _lastUsedAt; }

    // The title when it is not blank (untrimmed), else the shortcut.
    QString titleOrShortcut() const;

    bool operator==(const QuickReplySuggestion &) const = default;

private:
    QString _id;
    QString _channel = QStringLiteral("all");
    QString _title;
    QString _shortcut;
    QString _content;
    QList<QuickReplyMedia> _media;
    qint64 _sortOrder = 0;
    std::optional<Instant> _lastUsedAt;
};

} // namespace kavelin::message
