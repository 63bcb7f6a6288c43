#pragma once

#include "access_records/kavelin_access_context.h"
#include "app_services/backend_reachability_watch.h"
#include "shell_kit/kavelin_shell_icons.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

namespace kavelin::mature_workspace {

using namespace kavelin::access;
using namespace kavelin::shell;

// A round icon button of the inbox's top bars: the label is its tooltip; without an action it
// is disabled.
class KavelinTopIconButton final : public QAbstractButton {
    Q_OBJECT
public:
    KavelinTopIconButton(const QString &label, std::function<void()> action, KavelinShellIcon icon,
                         QWidget *parent = nullptr);
    QSize sizeHint() const override { return {36, 36}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    KavelinShellIcon _icon;
};

// The logo and "Kavelin", 94 px wide when compact, 108 otherwise; an invalid colour is the look's ink.
class KavelinTopBrandLabel final : public QWidget {
    Q_OBJECT
public:
    KavelinTopBrandLabel(QColor color, bool compact, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor _color;
};

// The workspace selector in its compact form, between 100 and 240 px when compact and 190 and
// 320 px otherwise.
class KavelinTopWorkspaceChip final : public QWidget {
    Q_OBJECT
public:
    KavelinTopWorkspaceChip(std::shared_ptr<const KavelinAccessContext> context,
                            std::function<void(QString)> onChangeWorkspace, bool compact, QWidget *parent = nullptr);
};

struct KavelinTopBarInputs {
    std::shared_ptr<const KavelinAccessContext> accessContext;
    std::function<void(QString workspaceId)> onChangeWorkspace;
    std::function<void()> onRefresh;
    std::function<void()> onPurge;
    std::function<void()> onNewQueueDelay; // none: no "Nouveau Queue Delay"
    // Whether the backend answers; none: the bar says nothing of it.
    services::BackendReachabilityWatch::Probe reachability;
    Clock *clock = nullptr; // the probes' clock; none: the root's
};

// The inbox screen's top bar: one 56 px row from a window width of 820 px, two 52 px rows
// below it (the global actions scroll sideways, the logout stays in the first row). It follows
// its window's width: crossing 820 or 600 px builds it again.
class KavelinRichTopBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 820;
    static constexpr int kTutorialFrom = 600;

    explicit KavelinRichTopBar(KavelinTopBarInputs inputs, QWidget *parent = nullptr);
    bool isNarrow() const { return _narrow; }
    // The bar's workspace id: the strictly selected workspace, trimmed; empty when none.
    QString workspaceId() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuildForWidth();
    void build();
    QList<QWidget *> globalActions(bool narrow, bool withTutorial);

    KavelinTopBarInputs _inputs;
    QPointer<QWidget> _watched;
    QWidget *_content = nullptr;
    bool _built = false;
    bool _narrow = false;
    bool _tutorial = true;
    services::BackendReachabilityWatch *_reachability = nullptr;
    QPointer<QLabel> _unreachable; // "Serveur injoignable : …" of the current build
    void showReachability();
};

} // namespace kavelin::mature_workspace
