/*
 * Lays out a caption over a value, with an optional control at the right, and paints a rounded
 * frame behind them. Fonts and the caption's colour are taken from the theme once, in the
 * constructor, while the frame's colours are read again at each paint.
 */
#include "queue_delay/queue_delay_value_field.h"

#include "theme/kavelin_theme_scope.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::relance {

QueueDelayValueField::QueueDelayValueField(QString label, QString value, QWidget *trailing, QWidget *parent) : QWidget(parent) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 8, 6);
    auto *column = new QVBoxLayout;
    column->setSpacing(1);
    auto *caption = new QLabel(label);
    caption->setFont(look.font(theme::KavelinTextRole::labelSmall));
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, look.scheme.primary);
    caption->setPalette(captionPalette);
    column->addWidget(caption);
    // The trimmed text serves the test alone: "  " shows the blank sign, but " 12" keeps its
    // space.
    _value = new QLabel(value.trimmed().isEmpty() ? kBlank : value);
    _value->setObjectName(QStringLiteral("kavelin.queueDelayValueField.value"));
    _value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _value->setFont(look.font(theme::KavelinTextRole::bodyMedium));
    column->addWidget(_value);
    row->addLayout(column, 1);
    // The layout makes this field the control's parent, so the field deletes it.
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    setAccessibleName(label);
}

QString QueueDelayValueField::shownValue() const { return _value->text(); }

void QueueDelayValueField::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme look = theme::kavelinThemeOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(look.scheme.outlineVariant, 1));
    painter.setBrush(look.scheme.surfaceContainerHighest);
    // A 1 px pen straddles its path; moving in by half a pixel keeps the whole border inside the
    // widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
}

} // namespace kavelin::relance
