#pragma once

#include "inbox_screen/kavelin_workspace_quick_action.h"
#include "runtime/clock/clock.h"

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <functional>
#include <optional>

class QHBoxLayout;

namespace kavelin::privacy {
class KavelinPrivacyMaskingController;
}

namespace kavelin::mature_workspace {

using namespace kavelin::privacy;

using KavelinQuickActionRun = std::function<void(const KavelinWorkspaceQuickAction &action)>;
using KavelinQuickActionLongPress = std::function<void(const KavelinWorkspaceQuickAction &action, QPoint globalPosition)>;

// One quick action as a round 40 px button: light grey when enabled, darker while some action
// runs (then it is disabled), a progress ring while this one runs. Its label is the action's
// tooltip, or "Action Kavelin" while the privacy mode is on. "ombrevo" and "payment_options"
// open their menu on a long press (held 500 ms) or a right click, while nothing runs.
class KavelinMatureQuickActionButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr qint64 kLongPressMicros = millis(500);
    static inline const QString kMaskedLabel = QStringLiteral("Action Kavelin");
    static QColor fillColor(bool enabled);
    static QColor iconColor(bool enabled);

    KavelinMatureQuickActionButton(KavelinWorkspaceQuickAction action, KavelinQuickActionRun run,
                                   KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                   KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    const KavelinWorkspaceQuickAction &action() const { return _action; }
    // busy: this action runs; locked: some action runs.
    void setState(bool busy, bool locked);
    bool isBusy() const { return _busy; }
    bool isLocked() const { return _locked; }
    QString label() const;
    bool offersLongPress() const;

    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;

private:
    void applyMasking(bool masked);
    void fireLongPress(QPoint globalPosition);

    KavelinWorkspaceQuickAction _action;
    KavelinQuickActionRun _run;
    KavelinQuickActionLongPress _longPress;
    Clock *_clock;
    Timer _holdTimer;
    bool _longPressFired = false;
    bool _busy = false;
    bool _locked = false;
    bool _masked = false;
};

// The quick actions in one row, in list order, inside a horizontal scroller; nothing at all
// when the list is empty. It holds no state of its own: the composer actions give it the list
// and the running code again whenever either changes.
class KavelinMatureQuickActionRail final : public QScrollArea {
    Q_OBJECT
public:
    // The width it claims in the tool row before the row shares what is left.
    static constexpr int kClaimedWidth = 400;

    KavelinMatureQuickActionRail(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode,
                                 KavelinQuickActionRun run, KavelinQuickActionLongPress longPress, Clock *clock = nullptr,
                                 KavelinPrivacyMaskingController *privacy = nullptr, QWidget *parent = nullptr);

    void setActions(QList<KavelinWorkspaceQuickAction> actions, std::optional<QString> runningCode);
    QList<KavelinMatureQuickActionButton *> buttons() const { return _buttons; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    QList<KavelinWorkspaceQuickAction> _actions;
    KavelinQuickActionRun _run;
    KavelinQuickActionLongPress _longPress;
    Clock *_clock;
    KavelinPrivacyMaskingController *_privacy;
    QWidget *_row = nullptr;
    QHBoxLayout *_layout = nullptr;
    QList<KavelinMatureQuickActionButton *> _buttons;
};

} // namespace kavelin::mature_workspace
