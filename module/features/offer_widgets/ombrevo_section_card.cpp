/*
 * Builds a card with a header row of icon, title and subtitle above an optional content widget,
 * and paints its own rounded background. A null child leaves the header alone.
 */
#include "offer_widgets/ombrevo_section_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

OmbrevoSectionCard::OmbrevoSectionCard(const QString &title, const QString &icon, const QString &subtitle, QWidget *child, QWidget *parent)
    : QFrame(parent), _child(child) {
    setObjectName(QStringLiteral("ombrevo-section-card"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    auto *tile = new QLabel(icon, this);
    tile->setObjectName(QStringLiteral("ombrevo-section-tile"));
    tile->setFixedSize(36, 36);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QStringLiteral("#ombrevo-section-tile { border-radius: 10px; background: rgba(120,140,255,60); }"));
    row->addWidget(tile, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *heading = new QLabel(title, this);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    texts->addWidget(heading);
    auto *under = new QLabel(subtitle, this);
    under->setWordWrap(true);
    texts->addWidget(under);
    row->addLayout(texts, 1);
    column->addLayout(row);
    // Adding the child to the layout makes the card its parent, so the card deletes it.
    if (child) column->addWidget(child);
}

// Colours are read from the palette at each paint, so they follow a theme change. The pen is
// centred on its path: the half-pixel inset makes the left edge cover 0 to 1 and not -0.5 to 0.5.
// Child widgets are painted afterwards, on top of the fill.
void OmbrevoSectionCard::paintEvent(QPaintEvent *event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::WindowText);
    border.setAlphaF(0.18);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.35);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace kavelin::ombrevo
