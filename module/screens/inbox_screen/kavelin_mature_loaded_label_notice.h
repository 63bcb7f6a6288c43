#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QAbstractButton;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
} // namespace kavelin::shell

namespace kavelin::mature_workspace {

class KavelinMatureWorkspaceController;

// The line above the list while a local filter (unread, assignment, labels) narrows the loaded
// rows: how many match, whether that is all of them or only of those loaded, "Tout" to clear
// the local filters and, while the backend holds more, "Charger la suite".
class KavelinMatureLoadedLabelNotice final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureLoadedLabelNotice(QWidget *parent = nullptr);

    // Follows `controller`'s state as it stands now (`shown`: the rows the filters keep).
    void update(const KavelinMatureWorkspaceController &controller, int shown);
    void setController(KavelinMatureWorkspaceController *controller) { _controller = controller; }

    // Every row of the query is loaded and the counters agree: the count is the whole answer.
    static bool isComplete(const KavelinMatureWorkspaceController &controller);
    static QString countText(int shown, bool complete);

    QString text() const;
    QAbstractButton *clearButton() const;
    QAbstractButton *moreButton() const;

private:
    QPointer<KavelinMatureWorkspaceController> _controller;
    shell::KavelinShellLabel *_count = nullptr;
    shell::KavelinShellButton *_clear = nullptr;
    shell::KavelinShellButton *_more = nullptr;
};

} // namespace kavelin::mature_workspace
