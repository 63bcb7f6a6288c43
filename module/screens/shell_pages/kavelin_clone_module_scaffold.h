#pragma once

#include "access_records/kavelin_access_context.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QList>
#include <QWidget>

class QBoxLayout;

namespace kavelin::shell {

using namespace kavelin::access;

class KavelinCloneNavigation;
class KavelinTopBar;

// The frame of every management page: a title bar with the way back to the inbox, the list
// of the modules (a rail from 900 px on, a side drawer below), a header that names the page
// and says what the user may do in the selected workspace, and a centred, width-limited,
// scrollable column for the page's content. It reads only the access context it is given.
class KavelinCloneModuleScaffold final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        KavelinAccessContext accessContext;
        QString title;
        QString subtitle;
        KavelinShellIcon icon = KavelinShellIcon::info;
        QList<QWidget *> children; // taken over
        QList<QWidget *> actions;  // taken over
        bool compact = false;
        int maxWidth = 1280;
        bool showReadonlyNotice = false;
    };
    explicit KavelinCloneModuleScaffold(Options options, QWidget *parent = nullptr);

    const QString &title() const { return _title; }
    bool isNarrow() const { return _narrow; }
    bool isDrawerOpen() const;
    void openDrawer();
    void closeDrawer();

    static constexpr int narrowBelow = 900;
    // Opens the inbox alone: the back history is emptied.
    static void openInbox(QWidget *from);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyWidth();

    QString _title;
    bool _narrow = false;
    KavelinTopBar *_narrowBar = nullptr;
    KavelinTopBar *_wideBar = nullptr;
    KavelinCloneNavigation *_rail = nullptr;
    QWidget *_drawer = nullptr;
    QWidget *_barrier = nullptr;
    QWidget *_actions = nullptr; // the page's actions, on the bar in use
    QWidget *_wideSlot = nullptr;
    QWidget *_narrowSlot = nullptr;
    int _maxWidth = 1280;
    QList<QBoxLayout *> _responsiveRows; // chips beside the title from 720 px on
};

} // namespace kavelin::shell
