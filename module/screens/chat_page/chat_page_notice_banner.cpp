#include "chat_page/chat_page_notice_banner.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"

#include <QBoxLayout>
#include <QPointer>

namespace kavelin::message {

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
            self->_dismissedIdentity = identity;
            self->setVisible(false);
        }
        dismiss();
    });
    row->addWidget(close, 0, Qt::AlignTop);
}

} // namespace kavelin::message
