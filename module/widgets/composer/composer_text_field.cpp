/*
 * Mirrors the draft between a plain text edit and the composer's text controller, and fits the
 * field's height to its wrapped text. Edits, caret moves and input-method events are pushed out,
 * while sync() pulls the controller's value in and then refreshes colours, counter and layout. A
 * flag keeps a pull from being echoed back as a push. Key presses are offered to the composer
 * before the edit's own handling.
 */
#include "composer/composer_text_field.h"

#include "chat_models/message_text_limits.h"
#include "composer/composer_controller.h"
#include "composer/composer_icon_button.h"
#include "theme/kavelin_theme_scope.h"

#include <QAbstractTextDocumentLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTextBlock>

namespace kavelin::message {

using namespace kavelin::theme;

ComposerTextField::ComposerTextField(ComposerController *composer, QWidget *parent)
    : QPlainTextEdit(parent), _composer(composer) {
    setObjectName(QStringLiteral("chat_composer_text_field"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; }"));
    QFont f = font();
    f.setPixelSize(14);
    setFont(f);
    document()->setDocumentMargin(0);
    setViewportMargins(composerTextPadding(false, true) + QMargins(0, 0, 28, 0));

    _paste = new ComposerIconButton(ComposerIcon::paste, QStringLiteral("Coller"), ComposerIconButton::Shape::circle, this);
    _paste->setObjectName(QStringLiteral("chat_composer_paste_button"));
    _paste->setSide(32);
    _paste->setIconSize(20);
    connect(_paste, &QAbstractButton::clicked, this, [this]() {
        if (_composer && _composer->bar().onPaste) _composer->bar().onPaste(true);
    });
    _counter = new QLabel(this);
    _counter->setObjectName(QStringLiteral("chat_composer_counter_chip"));
    _counter->setAttribute(Qt::WA_TransparentForMouseEvents);
    // A pill: a radius of half the height (a larger one draws square corners).
    _counter->setFixedHeight(16);
    _counter->setAlignment(Qt::AlignCenter);
    _counter->hide();

    // One edit can raise both this signal and the cursor one. The second push does no harm,
    // because setValue drops a value equal to the current one.
    connect(this, &QPlainTextEdit::textChanged, this, [this]() {
        pushToController();
        updateHeight();
    });
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, [this]() { pushToController(); });
    sync();
}

void ComposerTextField::setMaxLines(int lines) {
    // At least 1, since updateHeight uses it as the upper bound of a range that starts at 1.
    _maxLines = qMax(1, lines);
    updateHeight();
}

void ComposerTextField::setSingleLine(bool singleLine) {
    if (_singleLine == singleLine) return;
    _singleLine = singleLine;
    updateHeight();
}

// On a single line the text sits 3 pixels above centre: 9 above and 15 below, or 16 and 22 with
// the counter. With several lines just the bottom grows, from 12 to 26, which leaves room for the
// 16-pixel counter.
QMargins ComposerTextField::composerTextPadding(bool counterVisible, bool singleLine) {
    if (singleLine) {
        const int base = counterVisible ? 19 : 12;
        return QMargins(8, base - 3, 8, base + 3);
    }
    return QMargins(8, 12, 8, counterVisible ? 26 : 12);
}

bool ComposerTextField::counterVisible() const { return messageCodePointCount(toPlainText()) > 99; }

QString ComposerTextField::counterText() const {
    const int limit = _composer ? _composer->composerTextLimit() : 6000;
    return QString::number(messageCodePointCount(toPlainText())) + QLatin1Char('/') + QString::number(limit);
}

void ComposerTextField::sync() {
    if (!_composer) return;
    const ChatInputBarConfig &bar = _composer->bar();
    setPlaceholderText(bar.hintText);
    // The paste button is there only with the host's paste action.
    _paste->setVisible(bool(bar.onPaste));
    // Comes before the counter is worked out, because the count is taken from the field's own
    // text.
    pullFromController();
    const KavelinTheme theme = kavelinThemeOf(this);
    QPalette pal = palette();
    pal.setColor(QPalette::Text, theme.scheme.onSurface);
    pal.setColor(QPalette::PlaceholderText, theme.scheme.onSurfaceVariant);
    setPalette(pal);
    const bool visible = counterVisible();
    _counter->setVisible(visible);
    if (visible) {
        const int count = messageCodePointCount(toPlainText());
        const bool over = count > _composer->composerTextLimit();
        const QColor color = over ? theme.scheme.error : colors::withOpacity(theme.scheme.onSurfaceVariant, 0.9);
        _counter->setText(counterText());
        _counter->setStyleSheet(QStringLiteral("QLabel { color: %1; border: 1px solid %2; border-radius: 7px; padding: 0 6px;"
                                               " font-size: 10px; font-weight: 700; background: transparent; }")
                                    .arg(color.name(QColor::HexArgb), theme.scheme.outlineVariant.name(QColor::HexArgb)));
        _counter->adjustSize();
    }
    layoutOverlays();
    updateHeight();
}

void ComposerTextField::pullFromController() {
    if (!_composer || !_composer->bar().controller) return;
    const ComposerTextValue value = _composer->bar().controller->value();
    // Equal text and selection end the pull here, so the cursor is not reset needlessly. With
    // equal text, a controller value without a selection also leaves the field's caret where it
    // is.
    if (value.text == toPlainText()) {
        const QTextCursor current = textCursor();
        if (value.selectionBase < 0 || (current.anchor() == value.selectionBase && current.position() == value.selectionExtent))
            return;
    }
    // setPlainText and setTextCursor raise the same signals as typing. Without the flag,
    // pushToController would write a half-applied caret back over the controller's value.
    _syncing = true;
    // Done just for a real difference, as setPlainText also discards the undo history.
    if (value.text != toPlainText()) setPlainText(value.text);
    QTextCursor cursor = textCursor();
    const int length = int(value.text.size());
    const int base = value.selectionBase < 0 ? length : qMin(value.selectionBase, length);
    const int extent = value.selectionExtent < 0 ? length : qMin(value.selectionExtent, length);
    cursor.setPosition(base);
    // The base becomes the anchor and the extent the moving end, so a backward selection survives:
    // base 5 and extent 2 put the caret at 2.
    cursor.setPosition(extent, QTextCursor::KeepAnchor);
    setTextCursor(cursor);
    _syncing = false;
}

void ComposerTextField::pushToController() {
    if (_syncing || !_composer || !_composer->bar().controller) return;
    const QTextCursor cursor = textCursor();
    _composer->bar().controller->setValue(ComposerTextValue{toPlainText(), cursor.anchor(), cursor.position(), _composing});
}

void ComposerTextField::keyPressEvent(QKeyEvent *event) {
    if (_composer) {
        const ComposerKeyEvent key{event->key(), event->modifiers(),
                                   event->isAutoRepeat() ? ComposerKeyEvent::Phase::repeat : ComposerKeyEvent::Phase::down};
        if (_composer->handleKeyEvent(key) == ComposerKeyResult::handled) {
            event->accept();
            return;
        }
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerTextField::inputMethodEvent(QInputMethodEvent *event) {
    // Set before the base call, since the signals raised inside it already push this flag to the
    // controller.
    _composing = !event->preeditString().isEmpty();
    QPlainTextEdit::inputMethodEvent(event);
    // Preedit text is not part of toPlainText(), so a composition may start or end without a text
    // or caret signal. This push still reports the flag, which handleKeyEvent reads before sending
    // on Enter.
    pushToController();
}

void ComposerTextField::focusInEvent(QFocusEvent *event) {
    QPlainTextEdit::focusInEvent(event);
    if (parentWidget()) parentWidget()->update();
}

void ComposerTextField::focusOutEvent(QFocusEvent *event) {
    QPlainTextEdit::focusOutEvent(event);
    if (parentWidget()) parentWidget()->update();
}

void ComposerTextField::resizeEvent(QResizeEvent *event) {
    QPlainTextEdit::resizeEvent(event);
    layoutOverlays();
    // A new width can wrap the text differently, so the height is worked out again.
    updateHeight();
}

void ComposerTextField::layoutOverlays() {
    _paste->move(width() - _paste->width(), (height() - _paste->height()) / 2);
    // The counter's right edge stays 50 pixels from the field's, clear of the 32-pixel paste
    // button. At width 300 and height 60, a 40-pixel-wide counter lands at 210, 41.
    if (_counter->isVisible()) _counter->move(width() - 50 - _counter->width(), height() - 3 - _counter->height());
}

void ComposerTextField::updateHeight() {
    // Measured here rather than read from the document, whose layout runs late.
    const int width = qMax(1, viewport()->width() - 2);
    const QFontMetrics metrics(font());
    const int lines = qBound(1, wrappedLineCount(metrics, toPlainText(), width, _maxLines), _maxLines);
    // The paste button sits in the right padding.
    const QMargins padding = composerTextPadding(counterVisible(), _singleLine);
    // Left and right padding are the same in each mode, so switching modes does not alter the wrap
    // width measured above.
    setViewportMargins(padding + QMargins(0, 0, 28, 0));
    // With a line spacing of 17, one line in single-line mode without the counter gives 17 + 9 +
    // 15 + 2 = 43.
    const int wanted = lines * metrics.lineSpacing() + padding.top() + padding.bottom() + 2;
    // setFixedHeight leads back here through resizeEvent; the comparison ends that loop once the
    // height fits.
    if (height() != wanted) {
        setFixedHeight(wanted);
        updateGeometry();
    }
    layoutOverlays();
}

// Counts wrapped lines up to the cap, with an empty paragraph taking one: "a", an empty line and
// "b" give 3.
int ComposerTextField::wrappedLineCount(const QFontMetrics &metrics, QStringView text, int width, int cap) {
    const auto linesOf = [&](QStringView paragraph) {
        // The very tall rectangle leaves the wrapped text room to grow, so its height reflects the
        // lines it needs.
        return qMax(1, metrics.boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, paragraph.toString()).height() /
                           qMax(1, metrics.lineSpacing()));
    };
    int lines = 0;
    for (const QStringView paragraph : text.tokenize(u'\n')) {
        if (lines >= cap) break;
        // A code unit is at least a pixel wide but for marks that draw nothing: the prefix that
        // holds as many as the remaining lines' pixels, measured first, settles most texts.
        // Twice the units of average width the lines hold are tried before that.
        const qsizetype bound = qsizetype(cap - lines) * qMax(1, width) + 1;
        // With 3 lines left, width 200 and an average character of 7, this is 3 * 29 * 2 = 174
        // units, against 601 for the bound.
        const qsizetype likely = qsizetype(cap - lines) * (qMax(1, width) / qMax(1, metrics.averageCharWidth()) + 1) * 2;
        // A prefix that already reaches the cap settles the answer, so a very long paste need not
        // be measured whole. If neither prefix does, the full paragraph is measured below.
        for (const qsizetype reach : {likely, bound})
            if (paragraph.size() > reach && lines + linesOf(paragraph.first(reach)) >= cap) return cap;
        lines += linesOf(paragraph);
    }
    return qMin(lines, cap);
}

// Both hints return the height fixed by updateHeight, whose updateGeometry call makes the parent
// layout ask again.
QSize ComposerTextField::sizeHint() const { return {200, height()}; }
QSize ComposerTextField::minimumSizeHint() const { return {60, height()}; }

} // namespace kavelin::message
