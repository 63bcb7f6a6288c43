/*
 * Builds a collapsible section whose open state lives in the header button's checked flag. A click
 * and setExpanded() both change that flag, and the toggled signal then turns the arrow and shows
 * or hides the body. Callers add their own widgets to the layout that body() returns.
 */
#include "offer_pages/ombrevo_owner_tile.h"

#include "shell_kit/kavelin_shell_widgets.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

using namespace kavelin::shell;

OmbrevoOwnerTile::OmbrevoOwnerTile(const QString &title, const QString &subtitle, QWidget *parent) : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 4, 0, 4);
    outer->setSpacing(4);
    _header = new QToolButton(this);
    _header->setCheckable(true);
    _header->setAutoRaise(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setArrowType(Qt::RightArrow);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _header->setText(title);
    _header->setAccessibleName(title);
    QFont font = _header->font();
    font.setBold(true);
    _header->setFont(font);
    outer->addWidget(_header);
    if (!subtitle.isEmpty()) {
        auto *line = new KavelinShellLabel(subtitle, KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        line->setWordWrap(true);
        // The same left indent as the body's, so the subtitle lines up with the content below it.
        line->setContentsMargins(26, 0, 0, 0);
        outer->addWidget(line);
    }
    _bodyWidget = new QWidget(this);
    _column = new QVBoxLayout(_bodyWidget);
    _column->setContentsMargins(26, 4, 0, 8);
    _column->setSpacing(8);
    outer->addWidget(_bodyWidget);
    // The header starts unchecked and emits nothing for that, so the body has to be hidden by hand
    // to match.
    _bodyWidget->hide();
    connect(_header, &QToolButton::toggled, this, [this](bool open) {
        _header->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        _bodyWidget->setVisible(open);
    });
}

bool OmbrevoOwnerTile::expanded() const { return _header->isChecked(); }

void OmbrevoOwnerTile::setExpanded(bool expanded) { _header->setChecked(expanded); }

} // namespace kavelin::ombrevo
