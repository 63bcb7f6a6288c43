#pragma once

#include "shell/kavelin_access_bridge.h"

#include <QWidget>
#include <optional>

// The page of the inbox routes. For now a plain page that says the agent has arrived (the
// inbox screen takes its place) with the account and the logout button.
class KavelinWorkspaceInboxPage final : public QWidget {
    Q_OBJECT
public:
    KavelinWorkspaceInboxPage(const KavelinGatedPageInputs &inputs, std::optional<QString> initialConversationId,
                              QWidget *parent = nullptr);
    const std::optional<QString> &initialConversationId() const { return _initialConversationId; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::optional<QString> _initialConversationId;
};
