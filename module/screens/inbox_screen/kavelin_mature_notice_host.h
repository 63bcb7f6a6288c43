#pragma once

#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>

class Clock;

namespace kavelin::mature_workspace {

class KavelinMatureNoticeController;

// Around the content of an open conversation: it uses the controller of the enabled scope above
// it (the screen's), else one of its own, binds it to its scope key (so another conversation
// drops the previous notice) and offers it to its content through an enabled scope.
class KavelinMatureNoticeHost final : public QWidget {
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(QWidget *host, KavelinMatureNoticeController &controller)>;

    // `parent` must be given: the scope above is looked up from it. `clock` runs a controller of
    // its own (none: the root's clock).
    KavelinMatureNoticeHost(Builder builder, QVariant scopeKey, QWidget *parent, Clock *clock = nullptr);
    ~KavelinMatureNoticeHost() override;

    KavelinMatureNoticeController &controller() const { return *_controller; }
    bool usesOwnController() const { return _controller == _own.get(); }
    QWidget *child() const { return _child; }

private:
    std::unique_ptr<KavelinMatureNoticeController> _own;
    KavelinMatureNoticeController *_controller = nullptr;
    QWidget *_child = nullptr;
};

} // namespace kavelin::mature_workspace
