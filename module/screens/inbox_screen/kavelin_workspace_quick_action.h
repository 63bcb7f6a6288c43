#pragma once

#include "runtime/json/json.h"

#include <QString>
#include <optional>

namespace kavelin::mature_workspace {

// What a quick action's button shows, from the action's icon code.
enum class KavelinQuickActionIcon {
    call, country, payment, next, support, web, done, automation, ombrevo, pendingPayments, mirlak, bolt,
};

// One quick action of a workspace, as the server defines it: a round button beside the composer
// that sends a prepared text, opens a tool or acts on the conversation. Immutable.
class KavelinWorkspaceQuickAction final {
public:
    KavelinWorkspaceQuickAction() = default;
    KavelinWorkspaceQuickAction(QString code, QString tooltip, QString iconCode = {}, qint64 sortOrder = 0,
                                std::optional<QString> shortcut = std::nullopt);

    // Any JSON gives a value: texts trimmed, "tooltip" (even empty) before "label", a sort order
    // that is not an integer counts as 0, an empty shortcut is none.
    static KavelinWorkspaceQuickAction fromMap(const Json &map);
    Json toMap() const;

    const QString &code() const { return _code; }
    const QString &tooltip() const { return _tooltip; }
    const QString &iconCode() const { return _iconCode; }
    qint64 sortOrder() const { return _sortOrder; }
    // The text that the text-sending actions send.
    const std::optional<QString> &shortcut() const { return _shortcut; }

    KavelinQuickActionIcon icon() const { return iconFor(_iconCode); }
    static KavelinQuickActionIcon iconFor(const QString &iconCode);
    // "ombrevo" and "payment_options" offer a menu on a long press.
    bool hasLongPressMenu() const;

    bool operator==(const KavelinWorkspaceQuickAction &other) const = default;

private:
    QString _code;
    QString _tooltip;
    QString _iconCode;
    qint64 _sortOrder = 0;
    std::optional<QString> _shortcut;
};

} // namespace kavelin::mature_workspace
