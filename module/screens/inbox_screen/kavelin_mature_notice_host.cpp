/*
 * Picks the notice controller for an open conversation, binds it to the scope key, then builds the
 * content around it.
 */
#include "inbox_screen/kavelin_mature_notice_host.h"

#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"

#include <QVBoxLayout>

namespace kavelin::mature_workspace {

KavelinMatureNoticeHost::KavelinMatureNoticeHost(Builder builder, QVariant scopeKey, QWidget *parent, Clock *clock)
    : QWidget(parent), _own(std::make_unique<KavelinMatureNoticeController>(clock)) {
    setObjectName(QStringLiteral("kavelin-mature-notice-host"));
    KavelinMatureNoticeController *above = KavelinMatureNoticeScope::maybeOf(parent);
    _controller = above ? above : _own.get();
    // Bound before the content is built, so the builder finds no notice left from another scope.
    _controller->bindScope(scopeKey);
    KavelinMatureNoticeScope::install(this, _controller, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (builder) _child = builder(this, *_controller);
    if (_child) layout->addWidget(_child);
}

KavelinMatureNoticeHost::~KavelinMatureNoticeHost() {
    // The content goes first: it may still listen to the controller.
    delete _child;
    _child = nullptr;
    // Only the controller created here is disposed; one taken from the scope above stays usable
    // there.
    _own->dispose();
}

} // namespace kavelin::mature_workspace
