/*
 * Stacks a caption row (mark, caption, optional suffix) above a field's control in a new
 * parentless box. The layouts make the box the parent of control and suffix, so they are deleted
 * with it.
 */
#include "queue_delay/queue_delay_input_decoration.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace kavelin::relance {

QWidget *queueDelayInputDecoration(const QString &label, QueueDelayFormIcon icon, QWidget *control, const QColor &ink, QWidget *suffix) {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    auto *mark = new QLabel;
    mark->setPixmap(queueDelayFormIcon(icon, ink, 16).pixmap(16, 16));
    top->addWidget(mark);
    auto *caption = new QLabel(label);
    // Plain text keeps a label containing "<" from being read as markup.
    caption->setTextFormat(Qt::PlainText);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() - 1);
    font.setWeight(QFont::DemiBold);
    caption->setFont(font);
    top->addWidget(caption, 1);
    if (suffix) top->addWidget(suffix);
    column->addLayout(top);
    column->addWidget(control);
    return box;
}

} // namespace kavelin::relance
