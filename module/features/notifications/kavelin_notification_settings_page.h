#pragma once

#include "notifications/kavelin_notification_settings.h"

#include <QPointer>
#include <QWidget>

class QBoxLayout;
class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavelin::notifications {

// "Notifications Kavelin": the delivery card (master switch, new messages, system
// notifications, banner, preview, vibration, the device permission) and the sound card (sound,
// its choice, a sample), side by side from `twoColumnBreakpoint` px, stacked below it. It only
// shows the controller's view model and forwards each change to it.
class KavelinNotificationSettingsPage final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinNotificationSettingsPage(KavelinPersistentNotificationSettingsController *controller,
                                             int twoColumnBreakpoint = 840, QWidget *parent = nullptr);

    // The widget of a row, by its key ("kavelin-notification-master", …).
    QWidget *control(const QString &key) const;
    bool isTwoColumns() const { return _twoColumns; }
    int sideMargin() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void applyLook();
    void refresh();
    void relayout();
    QCheckBox *addSwitch(QVBoxLayout *rows, const QString &key, const QString &title, const QString &subtitle,
                         std::function<void(bool)> change);

    QPointer<KavelinPersistentNotificationSettingsController> _controller;
    int _breakpoint;
    bool _twoColumns = false;
    bool _applying = false;
    QBoxLayout *_cards = nullptr;
    QVBoxLayout *_column = nullptr;
    QLabel *_soundLine = nullptr;
    QLabel *_permissionLine = nullptr;
    QHash<QString, QWidget *> _controls;
};

// The page of the route `/settings/notifications`: a controller for the workspace, the loading
// view until it loaded, then the settings page.
class KavelinNotificationSettingsRoutePage final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinNotificationSettingsRoutePage(QString workspaceId,
                                                  KavelinPersistentNotificationSettingsController::Dependencies dependencies = {},
                                                  QWidget *parent = nullptr);
    ~KavelinNotificationSettingsRoutePage() override;

    void setWorkspaceId(QString workspaceId);
    KavelinPersistentNotificationSettingsController *controller() const { return _controller; }
    KavelinNotificationSettingsPage *settingsPage() const { return _page; }

private:
    void makeController();
    void showCurrent();

    QString _workspaceId;
    KavelinPersistentNotificationSettingsController::Dependencies _dependencies;
    QPointer<KavelinPersistentNotificationSettingsController> _controller;
    QPointer<KavelinNotificationSettingsPage> _page;
    QPointer<QWidget> _shown;
};

} // namespace kavelin::notifications
