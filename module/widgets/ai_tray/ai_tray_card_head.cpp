/*
 * Lays out and paints a title row with an icon above lines of coloured chips. chipBoxes is the one
 * source of chip geometry: the height, the painting and the change detection in setContent go
 * through it, so what is measured matches what is drawn. Laid-out texts are cached, in _texts for
 * the chips and in _title for the elided title, and filled when first needed. Both caches depend
 * on the font and are emptied when it changes.
 */
#include "ai_tray/ai_tray_card_head.h"

#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <cmath>

namespace kavelin::message {

namespace ai_card_head_detail {
constexpr int kIcon = 20;
constexpr int kTitleGap = 6;
constexpr int kChipHeight = 24;
constexpr int kChipGap = 6;
constexpr int kChipPad = 10;
constexpr int kChipIcon = 16; // room for a leading icon
// A chip is cut beyond this, so typing a long value does not make the chips wrap anew (and the
// editor lay out again) at every character.
constexpr int kChipMaxWidth = 220;
} // namespace ai_card_head_detail

namespace ach = ai_card_head_detail;

AiTrayCardHead::AiTrayCardHead(QWidget *parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QFont AiTrayCardHead::titleFont() const {
    QFont f = font();
    f.setBold(true);
    return f;
}

// Shared by measuring and painting; with different fonts a chip's box would no longer fit its
// text.
QFont AiTrayCardHead::chipFont() const {
    QFont f = font();
    f.setBold(true);
    scaleAiTrayFont(f, 0.92);
    return f;
}

QStringList AiTrayCardHead::texts() const {
    QStringList all{_content.title};
    for (const Chip &chip : _content.chips) all.append(chip.text);
    return all;
}

// The reference points into the hash, so use it before asking for another text, as an insertion
// can move the entries.
const QStaticText &AiTrayCardHead::chipText(const QString &text) const {
    auto found = _texts.find(text);
    if (found == _texts.end()) {
        QStaticText laid(text);
        laid.setTextFormat(Qt::PlainText);
        laid.prepare(QTransform(), chipFont());
        found = _texts.insert(text, laid);
    }
    return *found;
}

QList<QRect> AiTrayCardHead::chipBoxes(int width, int *height) const {
    const int top = std::max(ach::kIcon, QFontMetrics(titleFont()).height()) + ach::kTitleGap;
    QList<QRect> boxes;
    // `x` places the chips; `reach` decides the lines, counting a typed chip at its widest.
    int x = 0, reach = 0, y = top;
    for (const Chip &chip : _content.chips) {
        const int advance = int(std::ceil(chipText(chip.text).size().width()));
        // A text 50 wide gives a box of 70, or 86 with an icon; one of 300 is capped at 220, or at
        // the width if that is smaller.
        const int w = std::min({width, ach::kChipMaxWidth, advance + 2 * ach::kChipPad + (chip.icon ? ach::kChipIcon : 0)});
        // A typed chip 60 wide still reserves 220 here. At width 300 a following chip of 100 then
        // wraps, since 226 + 100 exceeds 300, although x stands at just 66.
        const int room = chip.roomForTyping ? std::min(width, ach::kChipMaxWidth) : w;
        if (reach > 0 && reach + room > width) {
            x = reach = 0;
            y += ach::kChipHeight + ach::kChipGap;
        }
        boxes.append(QRect(x, y, w, ach::kChipHeight));
        x += w + ach::kChipGap;
        reach += room + ach::kChipGap;
    }
    // Without chips the gap under the title is dropped as well, leaving the title row alone.
    if (height) *height = _content.chips.isEmpty() ? top - ach::kTitleGap : y + ach::kChipHeight;
    return boxes;
}

int AiTrayCardHead::heightForWidth(int width) const {
    int height = 0;
    // At least 1, so the boxes do not get a zero or negative width.
    chipBoxes(std::max(1, width), &height);
    return height;
}

QSize AiTrayCardHead::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

void AiTrayCardHead::setContent(Content content) {
    if (content == _content) return;
    int before = 0;
    // Measured before _content is replaced, because chipBoxes reads the current content.
    const QList<QRect> oldBoxes = chipBoxes(width(), &before);
    const Content old = _content;
    // An empty _title tells paintEvent to elide and lay out the title again.
    if (content.title != _content.title) _title = QStaticText();
    _content = std::move(content);
    // Only the texts still shown are kept.
    if (_texts.size() > 4 * _content.chips.size() + 8) _texts.clear();
    int after = 0;
    const QList<QRect> newBoxes = chipBoxes(width(), &after);
    // Another height asks the layout again; the same one repaints only what changed (a keystroke
    // changes one chip).
    if (after != before) {
        updateGeometry();
        update();
        return;
    }
    // The height is unchanged from here on, so only the areas that differ are collected.
    QRegion dirty;
    if (old.title != _content.title || old.icon != _content.icon || old.iconColour != _content.iconColour)
        dirty += QRect(0, 0, width(), std::max(ach::kIcon, QFontMetrics(titleFont()).height()));
    // Runs to the longer of the two lists: a removed chip has its old box cleared and an added one
    // has its new box painted. A chip that was merely pushed sideways has different boxes, so both
    // places are repainted.
    for (qsizetype i = 0; i < std::max(oldBoxes.size(), newBoxes.size()); ++i) {
        // The bounds come first, since && stops before indexing past the shorter list.
        const bool same = i < oldBoxes.size() && i < newBoxes.size() && oldBoxes[i] == newBoxes[i] && i < old.chips.size() &&
                          old.chips[i] == _content.chips[i];
        if (same) continue;
        if (i < oldBoxes.size()) dirty += oldBoxes[i];
        if (i < newBoxes.size()) dirty += newBoxes[i];
    }
    if (!dirty.isEmpty()) update(dirty);
}

void AiTrayCardHead::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // Both caches were laid out with the old font, and the new one may also need another
        // height.
        _texts.clear();
        _title = QStaticText();
        updateGeometry();
    }
}

void AiTrayCardHead::paintEvent(QPaintEvent *event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const int titleHeight = std::max(ach::kIcon, QFontMetrics(titleFont()).height());
    if (event->region().intersects(QRect(0, 0, width(), titleHeight))) {
        // The icon is 16 square and centred on the title row: with a row of 24 its top is at 4 and
        // its bottom at 20.
        paintAiTrayIcon(painter, _content.icon, QRectF(0, (titleHeight - ach::kIcon) / 2.0 + 2, ach::kIcon - 4, ach::kIcon - 4),
                        _content.iconColour.isValid() ? _content.iconColour : theme.scheme.primary);
        painter.setFont(titleFont());
        painter.setPen(theme.scheme.onSurface);
        const QRect titleBox(ach::kIcon + 6, 0, width() - ach::kIcon - 6, titleHeight);
        if (_title.text().isEmpty() && !_content.title.isEmpty()) {
            _title = QStaticText(QFontMetrics(titleFont()).elidedText(_content.title, Qt::ElideRight, titleBox.width()));
            _title.setTextFormat(Qt::PlainText);
            _title.prepare(QTransform(), titleFont());
        }
        painter.drawStaticText(QPointF(titleBox.left(), (titleHeight - _title.size().height()) / 2.0), _title);
    }
    painter.setFont(chipFont());
    const QList<QRect> boxes = chipBoxes(width(), nullptr);
    for (int i = 0; i < boxes.size(); ++i) {
        if (!event->region().intersects(boxes[i])) continue; // outside what is repainted
        const Chip &chip = _content.chips[i];
        // Inset by half the pen's width, so the 1-pixel outline falls on whole pixels and stays
        // inside the box that setContent marks for repainting.
        const QRectF box = QRectF(boxes[i]).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(theme::colors::withOpacity(chip.colour, 0.35), 1));
        painter.setBrush(theme::colors::withOpacity(chip.colour, 0.12));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        const QColor ink = aiTrayInk(chip.colour, theme);
        QRect text = boxes[i].adjusted(ach::kChipPad, 0, -ach::kChipPad, 0);
        if (chip.icon) {
            // The icon covers 8 to 21 from the box's left edge and the text starts at 26.
            paintAiTrayIcon(painter, *chip.icon, QRectF(text.left() - 2, boxes[i].top() + 5.5, 13, 13), ink);
            text.setLeft(text.left() + ach::kChipIcon);
        }
        painter.setPen(ink);
        const QStaticText &laid = chipText(chip.text);
        painter.save();
        // A text longer than the capped box is cut off here. The save and restore around it keep
        // the clip from reaching the next chip.
        painter.setClipRect(text);
        painter.drawStaticText(QPointF(text.left(), text.top() + (text.height() - laid.size().height()) / 2.0), laid);
        painter.restore();
    }
}

} // namespace kavelin::message
