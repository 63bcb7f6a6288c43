#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QStackedLayout;

namespace kavelin::shell {
class KavelinShellButton;
}

namespace kavelin::mature_workspace {

using namespace kavelin::shell;

// The open conversation's message area: exactly one of four states, each in an accessible
// container "kavelin.message.state." + its name. Tested in this order, so that a reload or an
// error never hides messages already shown: loading (nothing shown yet), error (nothing shown),
// empty, loaded (the timeline).
class KavelinMatureMessageArea final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, error, empty, loaded };

    // `timeline` is taken over and shown in the loaded state; `retry` runs on the error button.
    KavelinMatureMessageArea(QWidget *timeline, std::function<void()> retry, QWidget *parent = nullptr);

    static State stateFor(bool loadingShown, bool errorShown, int visibleMessages);
    static QString stateName(State state);

    void setState(State state);
    State state() const { return _state; }
    QWidget *timeline() const { return _timeline; }

private:
    QStackedLayout *_stack = nullptr;
    QWidget *_timeline = nullptr;
    State _state = State::loading;
};

} // namespace kavelin::mature_workspace
