#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

class QWidget;

namespace kavelin::queue_forms {

// Lets a Queue Form element open a conversation of the same workspace in the pane around it:
// installed on the pane's widget, found from any widget inside it.
class QueueFormNavigationScope final : public QObject {
    Q_OBJECT
public:
    // Opens the conversation; `isCurrent` tells whether the opening still matters.
    using Select = std::function<Task<void>(QString conversationId, std::function<bool()> isCurrent)>;
    static inline const QString kUnavailable = QStringLiteral("Kavelin pane unavailable");
    static inline const QString kInactive = QStringLiteral("Inactive Kavelin context");

    // The signed-in user id; none: nobody.
    using Identity = std::function<std::optional<QString>()>;

    // Replaces any scope already on `host`. `identity` none: the process-wide backend client's user.
    static QueueFormNavigationScope *install(QWidget *host, QString workspaceId, Select select, std::function<bool()> isActive,
                                             Identity identity = {});
    // The nearest scope above `context` (itself included), or none.
    static QueueFormNavigationScope *of(const QWidget *context);
    static bool available(const QWidget *context) { return of(context) != nullptr; }
    // Runs the scope's select when a scope of that workspace is above and active; otherwise
    // fails with "Kavelin pane unavailable" or "Inactive Kavelin context". A newer open, another
    // user or actor, or another workspace makes an older one stale.
    static Task<void> open(QPointer<QWidget> context, QString conversationId, QString workspaceId);

    const QString &workspaceId() const { return _workspaceId; }
    bool isActive() const { return !_isActive || _isActive(); }

private:
    QueueFormNavigationScope(QWidget *host, QString workspaceId, Select select, std::function<bool()> isActive,
                             Identity identity);
    // "<user id>|<stable actor key>", or none when nobody is signed in.
    std::optional<QString> identityKey() const;

    QString _workspaceId;
    Select _select;
    std::function<bool()> _isActive;
    Identity _identity;
    quint64 _opens = 0;
};

} // namespace kavelin::queue_forms
