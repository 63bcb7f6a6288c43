#pragma once

#include "shell_gate/kavelin_access_bridge.h"

#include <QWidget>
#include <optional>

namespace kavelin::mature_workspace {

using namespace kavelin::shell;

class KavelinMatureWorkspacePage;

// The page of the inbox routes: hands the access decision, the workspace switch, the retry and
// the route's conversation to the inbox screen.
class KavelinWorkspaceInboxPage final : public QWidget {
    Q_OBJECT
public:
    KavelinWorkspaceInboxPage(const KavelinGatedPageInputs &inputs, std::optional<QString> initialConversationId,
                              QWidget *parent = nullptr);
    const std::optional<QString> &initialConversationId() const { return _initialConversationId; }
    KavelinMatureWorkspacePage *screen() const { return _screen; }

private:
    std::optional<QString> _initialConversationId;
    KavelinMatureWorkspacePage *_screen = nullptr;
};

} // namespace kavelin::mature_workspace
