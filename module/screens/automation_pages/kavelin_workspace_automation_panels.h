#pragma once

#include "shell_kit/kavelin_shell_icons.h"

#include <QWidget>
#include <memory>
#include <optional>

namespace kavelin::message {
class KavelinDismissibleNotice;
}
namespace kavelin::shell {
class KavelinShellLabel;
}

namespace kavelin::workspace_automation {

// A centred message of the automation page: an icon, a title, a text and an optional action.
class KavelinAutomationMessage final : public QWidget {
    Q_OBJECT
public:
    KavelinAutomationMessage(shell::KavelinShellIcon icon, const QString &title, const QString &message,
                             QWidget *action = nullptr, QWidget *parent = nullptr);
    const QString &title() const { return _title; }

private:
    QString _title;
};

// "Configuration historique préservée": dismissible; shown again when the count (or the route) changes.
class KavelinLegacyAutomationNotice final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinLegacyAutomationNotice(qint64 count, std::optional<QString> routeName, QWidget *parent = nullptr);
    void setCount(qint64 count, std::optional<QString> routeName);
    message::KavelinDismissibleNotice *notice() const { return _notice; }
    bool isDismissed() const;

private:
    std::shared_ptr<qint64> _count = std::make_shared<qint64>(0);
    message::KavelinDismissibleNotice *_notice;
};

} // namespace kavelin::workspace_automation
