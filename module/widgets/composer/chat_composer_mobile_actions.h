#pragma once

#include "runtime/async/task.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace kavelin::message {

class ChatComposerToolScope;
class ComposerIconButton;

// One quick action as the narrow layout lists it: its label and a builder of the host's button
// (built again each time the menu opens, since the menu owns what it shows).
struct ChatComposerMobileActionItem {
    QString label;
    std::function<QWidget *()> button;
};

// A row of the narrow-layout tool menu: the label taking the free width, then the host's button
// (at least 48 x 48).
class ChatComposerMobileAction final : public QWidget {
    Q_OBJECT
public:
    ChatComposerMobileAction(const QString &label, QWidget *button, QWidget *parent = nullptr);
    QString label() const { return _label; }

private:
    QString _label;
};

// The apps button that opens the quick actions in a bottom sheet (at most 60 % of the window).
class ChatComposerMobileToolMenu final : public QWidget {
    Q_OBJECT
public:
    explicit ChatComposerMobileToolMenu(QList<ChatComposerMobileActionItem> actions, QWidget *parent = nullptr);

    ComposerIconButton *toggle() const { return _toggle; }
    const QList<ChatComposerMobileActionItem> &actions() const { return _actions; }
    Task<void> open();

private:
    QList<ChatComposerMobileActionItem> _actions;
    ComposerIconButton *_toggle = nullptr;
};

// The narrow layout's composer actions: a tool scope over `child` whose tools are the menu of
// the actions (none when there are none) and whose scroll-to-latest action is the given one.
class ChatComposerMobileActions final : public QWidget {
    Q_OBJECT
public:
    ChatComposerMobileActions(QWidget *child, QList<ChatComposerMobileActionItem> actions,
                              std::function<void()> scrollToLatest, QWidget *parent = nullptr);

    void setActions(QList<ChatComposerMobileActionItem> actions, std::function<void()> scrollToLatest);
    ChatComposerToolScope *scope() const { return _scope; }
    ChatComposerMobileToolMenu *menu() const { return _menu; }

private:
    ChatComposerToolScope *_scope = nullptr;
    QPointer<ChatComposerMobileToolMenu> _menu;
};

} // namespace kavelin::message
