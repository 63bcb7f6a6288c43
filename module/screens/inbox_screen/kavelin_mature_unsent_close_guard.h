#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

class QLabel;

namespace kavelin::widgets {
class QzGlassButton;
}

namespace kavelin::mature_workspace {

using namespace kavelin::widgets;

// What the window says when it is closed with messages still unsent: "Rester" or
// "Fermer quand même".
class KavelinMatureUnsentCloseContent final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinMatureUnsentCloseContent(int unsent, QWidget *parent = nullptr);

    static QString title();
    // The sentence for a number of unsent messages: they stay on this device and leave at the
    // next start.
    static QString sentence(int unsent);

    QLabel *sentenceLabel() const { return _sentence; }
    QzGlassButton *stayButton() const { return _stay; }
    QzGlassButton *closeButton() const { return _close; }

signals:
    void answered(bool close);

private:
    QLabel *_sentence;
    QzGlassButton *_stay;
    QzGlassButton *_close;
};

// Shows the question over `context`'s window; yes only on "Fermer quand même".
Task<bool> showKavelinMatureUnsentCloseDialog(QWidget *context, int unsent);

// Watches the window `page` lies in: a close while `unsent` gives more than zero is held and
// asked about (through `ask`, else the dialog above); a yes closes the window after all.
class KavelinMatureUnsentCloseGuard final : public QObject {
    Q_OBJECT
public:
    using Ask = std::function<Task<bool>(QWidget *context, int unsent)>;
    KavelinMatureUnsentCloseGuard(QWidget *page, std::function<int()> unsent, Ask ask);

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watchWindow();
    static Task<void> askThenClose(QPointer<KavelinMatureUnsentCloseGuard> self, int unsent);

    QPointer<QWidget> _page;
    QPointer<QWidget> _window;
    std::function<int()> _unsent;
    Ask _ask;
    bool _asking = false;
    bool _closing = false; // the agent said yes: the next close goes through
};

} // namespace kavelin::mature_workspace
