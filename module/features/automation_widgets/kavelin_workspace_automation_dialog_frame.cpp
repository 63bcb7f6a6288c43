/*
 * Lays out a fixed-width dialog as heading, scrolling content and a right-aligned row of actions,
 * and paints its rounded background. The scroll area and the content paint no background of their
 * own, so the painted box shows through them. The size hint is worked out from the content instead
 * of the scroll area, which lets the dialog grow with the content until the window's limit makes
 * it scroll.
 */
#include "automation_widgets/kavelin_workspace_automation_dialog_frame.h"

#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;

KavelinAutomationDialogFrame::KavelinAutomationDialogFrame(const QString &title, QWidget *content,
                                                           QList<QWidget *> actions, int width, QWidget *parent)
    : QWidget(parent), _title(title), _content(content), _width(width) {
    setObjectName(QStringLiteral("automation-dialog"));
    setFixedWidth(width);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    auto *heading = new KavelinShellLabel(title, KavelinTextRole::titleLarge, 700);
    heading->setObjectName(QStringLiteral("automation-dialog-title"));
    heading->setWordWrap(true);
    column->addWidget(heading);
    _scroll = new QScrollArea;
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setFocusPolicy(Qt::NoFocus); // the keyboard goes to the content's fields
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _scroll->viewport()->setAutoFillBackground(false);
    _scroll->setAutoFillBackground(false);
    _scroll->setWidget(content);
    // The scroll area fills its widget's background on setWidget: the frame paints it instead.
    content->setAutoFillBackground(false);
    column->addWidget(_scroll, 1);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch(1);
    for (QWidget *action : actions) row->addWidget(action);
    column->addLayout(row);
}

QSize KavelinAutomationDialogFrame::sizeHint() const {
    // As tall as the content asks, within 86 % of the window.
    const QMargins margins = layout()->contentsMargins();
    // The content is measured at the width it will get: a 520 wide frame leaves 520 - 24 - 24 =
    // 472.
    const int inner = _width - margins.left() - margins.right();
    const int contentHeight = _content->hasHeightForWidth() ? _content->heightForWidth(inner) : _content->sizeHint().height();
    int height = margins.top() + margins.bottom() + 32 + contentHeight;
    for (int i = 0; i < layout()->count(); ++i) {
        QLayoutItem *item = layout()->itemAt(i);
        // The scroll area's own hint says little about its content, whose height is already
        // counted above. The heading and the action row each add their hint and one spacing of 16.
        if (item->widget() == _scroll) continue;
        height += item->sizeHint().height() + layout()->spacing();
    }
    int maxHeight = 10000;
    // A frame that is its own window has nothing to be measured against and keeps the 10000 limit.
    // Inside a window 1000 high the limit is 860.
    if (window() && window() != this) maxHeight = int(window()->height() * 0.86);
    return {_width, std::min(height, maxHeight)};
}

void KavelinAutomationDialogFrame::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath box;
    // Moved in by half a pixel so that the 1 px border, centred on the path, stays inside the
    // widget.
    box.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
    p.fillPath(box, theme.scheme.surface);
    QColor border = theme.scheme.outlineVariant.isValid() ? theme.scheme.outlineVariant : theme.scheme.outline;
    border.setAlphaF(0.6);
    p.setPen(QPen(border, 1.0));
    p.drawPath(box);
}

} // namespace kavelin::workspace_automation
