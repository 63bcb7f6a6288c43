/*
 * Holds the content of one notice and takes it away when it is dismissed or the signed-in user
 * changes. Each such change sets the state first and then calls rebuild(), which discards the old
 * content and asks the builder for new content unless the notice is dismissed. A dismissed notice
 * reports zero size.
 */
#include "feedback/kavelin_dismissible_notice.h"

#include "app_services/session_user_source.h"
#include "ui/accessibility.h"

#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::services;
using namespace kavelin::ui;

KavelinDismissibleNotice::KavelinDismissibleNotice(QVariant identity, Builder builder, QWidget *parent)
    : QWidget(parent), _identity(std::move(identity)), _builder(std::move(builder)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    try {
        _userId = SessionUserSource::shared().currentUserId();
        QPointer self = this;
        _auth = SessionUserSource::shared().onAuthChange([self](const std::optional<QString> &userId) {
            // The guarded pointer covers a callback that arrives after the widget is gone. A
            // report for the same user, such as a token refresh, leaves the notice in place.
            if (!self || userId == self->_userId) return;
            self->_userId = userId;
            self->_dismissed = true;
            self->rebuild();
        });
    } catch (...) {
        // Without a backend client there is no user to follow.
    }
    rebuild();
}

void KavelinDismissibleNotice::setIdentity(const QVariant &identity) {
    if (identity == _identity) return;
    _identity = identity;
    // A new identity means a new notice, so an earlier dismissal does not carry over.
    _dismissed = false;
    rebuild();
}

void KavelinDismissibleNotice::rebuild() {
    if (_content) {
        layout()->removeWidget(_content);
        // Dismissal usually comes from a click on a button inside this content; deleting at once
        // would destroy the button while it is still emitting its signal.
        _content->deleteLater();
        _content = nullptr;
    }
    if (_dismissed) {

        updateGeometry();
        return;
    }
    // Each content remembers the identity it was built for. If A's card has been replaced by B's,
    // a late dismissal from A no longer matches in dismiss() and B stays visible.
    const QVariant atBuild = _identity;
    QPointer self = this;
    _content = _builder ? _builder([self, atBuild]() {
        if (self) self->dismiss(atBuild);
    }) : nullptr;
    if (_content) {
        layout()->addWidget(_content);
        // A live region: assistive technology reads the notice when it appears.
        accessibility::announce(_content, _content->accessibleName());
    }
    updateGeometry();
}

void KavelinDismissibleNotice::dismiss(const QVariant &identityAtBuild) {
    if (_dismissed || identityAtBuild != _identity) return;
    _dismissed = true;
    rebuild();
}

QSize KavelinDismissibleNotice::sizeHint() const {
    return _dismissed || !_content ? QSize(0, 0) : QWidget::sizeHint();
}

QSize KavelinDismissibleNotice::minimumSizeHint() const {
    return _dismissed || !_content ? QSize(0, 0) : QWidget::minimumSizeHint();
}

bool KavelinDismissibleNotice::hasHeightForWidth() const {
    // Height follows width only while content is showing; otherwise the layout falls back on the
    // zero size hints.
    return _content && !_dismissed && _content->hasHeightForWidth();
}

int KavelinDismissibleNotice::heightForWidth(int width) const {
    return _content && !_dismissed ? _content->heightForWidth(width) : 0;
}

} // namespace kavelin::message
