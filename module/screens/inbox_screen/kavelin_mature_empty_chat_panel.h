#pragma once

#include <QPointer>
#include <QWidget>

namespace kavelin::shell {
class KavelinShellButton;
}

namespace kavelin::mature_workspace {

using namespace kavelin::shell;

class KavelinMatureWorkspaceController;

// The right pane while no conversation is selected: "Sélectionnez une conversation Kavelin.", and
// a way back to every channel when the channel filter hides conversations of other channels.
class KavelinMatureEmptyChatPanel final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureEmptyChatPanel(KavelinMatureWorkspaceController *controller, QWidget *parent = nullptr);
    void setController(KavelinMatureWorkspaceController *controller);
    bool showsAllConversationsButton() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    QPointer<KavelinMatureWorkspaceController> _controller;
    KavelinShellButton *_showAll = nullptr;
    QMetaObject::Connection _changed;
};

} // namespace kavelin::mature_workspace
