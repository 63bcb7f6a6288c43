/*
 * Wraps an editing control in a captioned field: a label above, a filled box with an icon around
 * the control, and a helper line below. The decoration holds the focus state and derives the
 * accent, outline colour and outline width from it; the box stores none of this and reads it back
 * at each paint. Focus events of the control arrive through an event filter, which updates the
 * state and repaints the box.
 */
#include "ai_tray/ai_tray_field_decoration.h"

#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::message {

namespace ai_field_detail {
constexpr int kIconSize = 16;
constexpr int kIconLeft = 9;
// 9 + 16 + 6 = 31, used as the row's left margin so that the control starts clear of the icon.
constexpr int kControlLeft = kIconLeft + kIconSize + 6;
} // namespace ai_field_detail

// The filled box: its fill, outline and icon are painted here; the control lies over it.
class AiTrayFieldBox final : public QWidget {
public:
    // The box is a child of the decoration it refers to, so it does not outlive the owner's
    // destruction.
    explicit AiTrayFieldBox(AiTrayFieldDecoration &decoration) : QWidget(&decoration), _decoration(decoration) {}

protected:
    void paintEvent(QPaintEvent *) override {
        const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double width = _decoration.outlineWidth();
        // The pen is centred on its path, so insetting by half its width keeps the whole outline
        // inside the widget, focused or not.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        // A theme may leave the container colour unset; the plain surface colour then serves as
        // the fill.
        const QColor base = theme.scheme.surfaceContainerHighest.isValid() ? theme.scheme.surfaceContainerHighest : theme.scheme.surface;
        p.setPen(QPen(_decoration.outlineColour(), width));
        p.setBrush(theme::colors::withOpacity(base, theme.isDark() ? 0.55 : 0.7));
        p.drawRoundedRect(box, AiTrayFieldDecoration::kRadius, AiTrayFieldDecoration::kRadius);
        const QColor ink = _decoration._focused ? _decoration.accent() : theme.muted();
        paintAiTrayIcon(p, _decoration.icon(),
                        QRectF(ai_field_detail::kIconLeft, (height() - ai_field_detail::kIconSize) / 2.0, ai_field_detail::kIconSize,
                               ai_field_detail::kIconSize),
                        ink);
    }

private:
    AiTrayFieldDecoration &_decoration;
};

// The control is moved into the box, which then owns it as its parent, so the caller must not
// delete it separately while expecting this field to go on working.
AiTrayFieldDecoration::AiTrayFieldDecoration(QWidget *control, std::optional<QColor> accent, AiTrayIcon icon, const QString &label,
                                             const QString &helperText, QWidget *parent)
    : QWidget(parent), _control(control), _accent(accent), _icon(icon) {
    setObjectName(QStringLiteral("ai_tray.field"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    _caption = aiTrayPlainLabel(label, this, false, 0.85);
    // The buddy ties the caption to the control, so a mnemonic in the label moves the focus there.
    _caption->setBuddy(control);
    column->addWidget(_caption);
    _box = new AiTrayFieldBox(*this);
    auto *row = new QHBoxLayout(_box);
    row->setContentsMargins(ai_field_detail::kControlLeft, 1, 4, 1);
    control->setParent(_box);
    // The box draws the field's frame and fill; the control draws its text over them.
    if (auto *edit = qobject_cast<QLineEdit *>(control)) {
        edit->setFrame(false);
        QPalette palette = edit->palette();
        // An opaque base would hide the box's fill behind the text; the other palette roles are
        // kept.
        palette.setColor(QPalette::Base, Qt::transparent);
        edit->setPalette(palette);
    } else if (auto *box = qobject_cast<QComboBox *>(control)) {
        box->setFrame(false);
    }
    row->addWidget(control);
    column->addWidget(_box);
    _help = aiTrayPlainLabel(QString(), this, false, 0.8);
    _help->setObjectName(QStringLiteral("ai_tray.field.help"));
    column->addWidget(_help);
    // Has to follow the creation of _help, which it writes to.
    setHelperText(helperText);
    control->installEventFilter(this);
    // Focus requested for the decoration goes to the control, whose focus events then come back
    // through the filter.
    setFocusProxy(control);
}

// Without an accent of its own the field asks the theme on each call, so a later theme's primary
// colour is used at the next paint.
QColor AiTrayFieldDecoration::accent() const { return _accent.value_or(theme::kavelinThemeOf(this).scheme.primary); }

void AiTrayFieldDecoration::setHelperText(const QString &text) {
    _help->setText(text);
    // A hidden label takes no room in the column, so an empty helper text leaves no blank line.
    _help->setVisible(!text.isEmpty());
}

QColor AiTrayFieldDecoration::outlineColour() const {
    if (_focused) return accent();
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    return theme::colors::withOpacity(theme.scheme.outline, 0.55);
}

double AiTrayFieldDecoration::outlineWidth() const { return _focused ? kFocusedWidth : 1.0; }

// Observes without consuming: the event goes on to the base class, and the control still handles
// its own focus change.
bool AiTrayFieldDecoration::eventFilter(QObject *watched, QEvent *event) {
    if (watched == _control && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool focused = event->type() == QEvent::FocusIn;
        // Repaints just the box, and just when the state really flips.
        if (focused != _focused) {
            _focused = focused;
            _box->update();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The field belongs to the given parent; with a null parent the caller has to delete it.
AiTrayFieldDecoration *buildAiTrayFieldDecoration(QWidget *control, std::optional<QColor> accent, AiTrayIcon icon, const QString &label,
                                                  const QString &helperText, QWidget *parent) {
    return new AiTrayFieldDecoration(control, accent, icon, label, helperText, parent);
}

} // namespace kavelin::message
