/*
 * Paints the rounded box of a chat-page notice and keeps a closed notice hidden while its identity
 * stays the same. The close button stores the identity it was made with; staysClosed compares it
 * with the identity of the next update and forgets it at the first difference, so an older
 * identity that returns later is shown again.
 */
#include "chat_page/chat_page_notice_banner.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "theme/kavelin_theme_scope.h"

#include <QBoxLayout>
#include <QPainter>
#include <QPointer>

namespace kavelin::message {

void ChatPageNoticeBox::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    QColor fill;
    QColor border;
    if (_tone == Tone::error) {
        border = theme.scheme.error;
        border.setAlphaF(0.45);
        fill = theme.scheme.error;
        fill.setAlphaF(theme.scheme.dark ? 0.18 : 0.10);
    } else {
        fill = theme.scheme.secondaryContainer;
        fill.setAlphaF(theme.scheme.dark ? 0.45 : 0.85);
        border = theme.scheme.secondary;
        border.setAlphaF(theme.scheme.dark ? 0.7 : 0.45);
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    // Half a pixel in on each side, the 1 px pen falls on whole pixels: a 100 px wide box is
    // outlined from 0.5 to 99.5.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

ChatPageNoticeBanner::ChatPageNoticeBanner(const QString &objectName, QWidget *parent) : QWidget(parent) {
    setObjectName(objectName);
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(8, 4, 8, 4);
}

QStringList ChatPageNoticeBanner::shownTexts() const {
    if (!_notice || _notice->isDismissed() || isHidden()) return {};
    return _lines;
}

bool ChatPageNoticeBanner::staysClosed(const QVariant &identity) {
    if (_dismissedIdentity && *_dismissedIdentity == identity) {
        setVisible(false);
        return true;
    }
    _dismissedIdentity.reset();
    setVisible(true);
    return false;
}

void ChatPageNoticeBanner::addCloseButton(QBoxLayout *row, QWidget *box, const QString &objectName, const QVariant &identity,
                                          std::function<void()> dismiss) {
    auto *close = new KavelinNoticeCloseButton(std::nullopt, box);
    close->setObjectName(objectName);
    QPointer<ChatPageNoticeBanner> self(this);
    QObject::connect(close, &QAbstractButton::clicked, box, [self, dismiss, identity]() {
        if (self) {
            // Stored before dismiss runs, so an update that dismiss sets off already finds this
            // identity closed.
            self->_dismissedIdentity = identity;
            self->setVisible(false);
        }
        // Runs even when the banner is gone; dismiss must hold a function, since an empty one
        // throws when called.
        dismiss();
    });
    row->addWidget(close, 0, Qt::AlignTop);
}

} // namespace kavelin::message
