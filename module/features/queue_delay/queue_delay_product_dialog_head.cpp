/*
 * Builds the top of a product dialog inside the caller's column and works out the dialog's size.
 * The constructor adds the header row, the search field and the label that replaces that field
 * under masking. It does not choose between field and label, so applyMasking must be called once
 * after construction and again whenever the masking state changes.
 */
#include "queue_delay/queue_delay_product_dialog_head.h"

#include "queue_delay/queue_delay_form_icons.h"
#include "privacy/kavelin_privacy_masking_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kavelin::relance {

QueueDelayProductDialogHead::QueueDelayProductDialogHead(QVBoxLayout *column, const QString &title, const QColor &ink,
                                                         const QString &closeName, const QString &fieldName,
                                                         const QString &placeholder) {
    auto *header = new QHBoxLayout;
    auto *mark = new QLabel;
    mark->setPixmap(queueDelayFormIcon(QueueDelayFormIcon::inventory, ink, 20).pixmap(20, 20));
    header->addWidget(mark);
    auto *heading = new QLabel(title);
    QFont titleFont = heading->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 2);
    heading->setFont(titleFont);
    header->addWidget(heading, 1);
    _close = new QToolButton;
    _close->setObjectName(closeName);
    _close->setIcon(queueDelayFormIcon(QueueDelayFormIcon::close, ink, 18));
    _close->setToolTip(QStringLiteral("Fermer"));
    _close->setAutoRaise(true);
    header->addWidget(_close);
    column->addLayout(header);

    // The widgets are owned by the widget that holds the column, not by this object, so the
    // pointers it hands out are valid only as long as that widget lives.
    _field = new QLineEdit;
    _field->setObjectName(fieldName);
    _field->setPlaceholderText(placeholder);
    _field->addAction(queueDelayFormIcon(QueueDelayFormIcon::search, ink, 16), QLineEdit::LeadingPosition);
    _field->setClearButtonEnabled(true);
    column->addWidget(_field);
    _masked = new QLabel(QStringLiteral("Recherche masquée"));
    column->addWidget(_masked);
}

void QueueDelayProductDialogHead::applyMasking() {
    const bool masked = privacy::tutorialMaskingActive();
    // Field and label get opposite visibility, so one of them takes the place of the other. Hiding
    // the field does not clear it: a typed search is still there when masking ends.
    _field->setVisible(!masked);
    _masked->setVisible(masked);
}

QSize queueDelayProductDialogSize(const QWidget *dialog, int width) {
    const QScreen *shown = dialog->screen();
    const int screenHeight = shown ? shown->availableGeometry().height() : 800;
    // The height is 65 percent of the available screen, held between 160 and 680: 1000 gives 650,
    // 1200 would give 780 and is cut to 680. With no screen, the assumed 800 gives 520.
    return {width, std::clamp(int(screenHeight * 0.65), 160, 680)};
}

} // namespace kavelin::relance
