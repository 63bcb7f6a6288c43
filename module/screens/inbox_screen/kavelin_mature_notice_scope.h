#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace kavelin::mature_workspace {

class KavelinMatureNoticeController;

// Carries a notice controller down a widget subtree. Disabled, it hides the controller from
// the subtree (notices then fall back to snack bars).
class KavelinMatureNoticeScope final : public QObject {
    Q_OBJECT
public:
    // The scope of `root` (made on first use; it lives as long as `root`).
    static KavelinMatureNoticeScope *install(QWidget *root, KavelinMatureNoticeController *controller, bool enabled);
    static KavelinMatureNoticeScope *of(const QWidget *root);
    // The nearest scope at or above `widget`: its controller when enabled, else none.
    static KavelinMatureNoticeController *maybeOf(const QWidget *widget);

    KavelinMatureNoticeController *controller() const { return _controller; }
    bool isEnabled() const { return _enabled; }
    void setController(KavelinMatureNoticeController *controller);
    void setEnabled(bool enabled);

signals:
    // The controller or the enabled flag changed.
    void changed();

private:
    explicit KavelinMatureNoticeScope(QWidget *root);

    QPointer<KavelinMatureNoticeController> _controller;
    bool _enabled = false;
};

} // namespace kavelin::mature_workspace
