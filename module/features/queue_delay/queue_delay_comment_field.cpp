/*
 * Keeps a plain text editor and a text value in step, in both directions. Typing writes the text
 * and caret to the value, and refresh() copies the value back when it differs, with _mirroring
 * raised so that the copy is not taken for typing. The toggle button only runs the callback it was
 * given; the field changes size when refresh() is called with the new state.
 */
#include "queue_delay/queue_delay_comment_field.h"

#include "queue_delay/queue_delay_input_decoration.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::relance {

// The value is held by reference, not copied, so it must outlive this widget.
QueueDelayCommentField::QueueDelayCommentField(QueueDelayTextField &value, QueueDelayCommentFieldKind kind, bool customer,
                                               std::function<void()> toggle, QWidget *parent)
    : QWidget(parent), _value(value), _kind(std::move(kind)), _customer(customer) {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    _edit = new QPlainTextEdit;
    _edit->setObjectName(_kind.key);
    _edit->setAccessibleName(_kind.label);
    _edit->setTabChangesFocus(true);
    // Filled before textChanged is connected, so the first text is not written back to the value.
    _edit->setPlainText(_value.text());
    connect(_edit, &QPlainTextEdit::textChanged, this, [this]() {
        if (_mirroring) return;
        _value.setText(_edit->toPlainText(), _edit->textCursor().position());
    });

    _toggle = new QToolButton;
    _toggle->setObjectName(_kind.toggleKey);
    _toggle->setIconSize(QSize(18, 18));
    _toggle->setFixedSize(32, 32);
    _toggle->setAutoRaise(true);
    _toggle->setCursor(Qt::PointingHandCursor);
    connect(_toggle, &QToolButton::clicked, this, [toggle = std::move(toggle)]() {
        if (toggle) toggle();
    });

    auto *masked = new privacy::KavelinTutorialSensitive(_edit, _kind.maskedLabel);
    masked->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    _masked = masked;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(queueDelayInputDecoration(_kind.label, _kind.icon, masked, ink, _toggle));
    refresh(false);
}

void QueueDelayCommentField::refresh(bool expanded) {
    // Compared first because setPlainText() resets the caret and the undo history; after ordinary
    // typing both texts are equal and the editor is left alone.
    if (_edit->toPlainText() != _value.text()) {
        _mirroring = true;
        _edit->setPlainText(_value.text());
        QTextCursor caret = _edit->textCursor();
        // The stored caret may lie beyond a text that has become shorter, so it is held to the
        // end.
        caret.setPosition(std::min(_value.cursorPosition(), int(_value.text().size())));
        _edit->setTextCursor(caret);
        _mirroring = false;
    }
    _expanded = expanded;
    const int line = _edit->fontMetrics().lineSpacing();
    const int frame = 2 * _edit->frameWidth() + 8;
    // With a 20 px line and a 1 px frame, the extra is 10: the default 3 to 4 collapsed lines give
    // 70 to 90 px, and the 12 to 18 expanded ones 250 to 370 px.
    _edit->setMinimumHeight((expanded ? _kind.expandedMinLines : _kind.collapsedMinLines) * line + frame);
    _edit->setMaximumHeight((expanded ? _kind.expandedMaxLines : _kind.collapsedMaxLines) * line + frame);
    // The privacy wrapper takes the field's own bounds, not a text editor's default height.
    _masked->setMaximumHeight(_edit->maximumHeight());
    applyLook();
}

void QueueDelayCommentField::applyLook() {
    const QColor ink = theme::kavelinThemeOf(this).scheme.primary;
    _toggle->setIcon(queueDelayFormIcon(_expanded ? QueueDelayFormIcon::shrink : QueueDelayFormIcon::enlarge, ink, 18));
    _toggle->setToolTip(_expanded ? _kind.collapseText : _kind.expandText);
    _toggle->setAccessibleName(_toggle->toolTip());
}

void QueueDelayCommentField::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The icon is drawn in a fixed ink, so it must be made again when the palette changes or a new
    // parent brings another theme.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange) applyLook();
}

} // namespace kavelin::relance
