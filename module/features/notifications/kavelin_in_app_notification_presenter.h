#pragma once

#include "notifications/kavelin_notification_event.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QLabel;
class QPushButton;

namespace kavelin::message {
class KavelinNoticeCloseButton;
}

namespace kavelin::privacy {
class KavelinTutorialText;
}

namespace kavelin::notifications {

// The banner of one new message: the channel's mark (only with previews, never for a
// confidential row), the title in bold on at most two lines, the body, a close button and
// "Ouvrir". Its texts are plain text, masked on screen while the privacy mode is on.
class KavelinNotificationBanner final : public QWidget {
    Q_OBJECT
public:
    KavelinNotificationBanner(const KavelinNotificationEvent &event, bool showPreview, QWidget *parent = nullptr);

    QString titleText() const;
    QString bodyText() const;
    bool hasChannelMark() const { return _mark != nullptr; }
    QPushButton *openButton() const { return _open; }
    QAbstractButton *closeButton() const;

signals:
    void openRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();

    QLabel *_mark = nullptr;
    privacy::KavelinTutorialText *_title = nullptr;
    privacy::KavelinTutorialText *_body = nullptr;
    message::KavelinNoticeCloseButton *_close = nullptr;
    QPushButton *_open = nullptr;
};

// Where the inbox page shows the banner: laid over the top of its parent's content, across its
// width (nothing below moves, so a click lands where the agent aimed), hidden until a banner
// arrives. The newest slot alive is the one the presenter uses.
class KavelinNotificationBannerSlot final : public QWidget {
    Q_OBJECT
public:
    // With `below` (the page's top bar), the slot takes the place just under it in the bar's
    // column, so a banner pushes the page's body down and hides none of its controls; without
    // a column there, it lies over the parent just under `below`.
    explicit KavelinNotificationBannerSlot(QWidget *parent = nullptr, QWidget *below = nullptr);
    ~KavelinNotificationBannerSlot() override;

    KavelinNotificationBanner *banner() const { return _banner; }
    void showBanner(KavelinNotificationBanner *banner);
    void removeBanner();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QPointer<KavelinNotificationBanner> _banner;
    QPointer<QWidget> _below;
    bool _inColumn = false;
};

// The one banner of the program: shown only while the inbox page of the event's workspace (or
// a popup above it) is what the agent sees, and gone as soon as it is not.
namespace KavelinInAppNotificationPresenter {
using Guard = std::function<bool()>;
// True when a banner was put up.
bool show(const KavelinNotificationEvent &event, Guard guard, bool showPreview);
void clear();
KavelinNotificationBanner *currentBanner();
} // namespace KavelinInAppNotificationPresenter

} // namespace kavelin::notifications
