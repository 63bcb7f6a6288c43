/*
 * Draws the reply banner and keeps it in step with a reply selection. Changes of the selection and
 * of the privacy mode both end in sync, which hides the banner or refreshes its fonts, colours and
 * text, then moves the focus if the choice is new. The last seen revision is the shared state that
 * tells a new choice from a mere refresh. The full text is kept apart from the label, so that
 * fitting can start afresh at each width.
 */
#include "inbox_screen/kavelin_mature_reply_preview.h"

#include "inbox_screen/kavelin_mature_reply_selection.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_icons.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::message;
using namespace kavelin::theme;

// Null once the selection has been destroyed, since the banner holds it through a QPointer and
// does not own it.
KavelinMatureReplySelection *KavelinMatureReplyPreview::selection() const {
    return _selection;
}

KavelinMatureReplyPreview::KavelinMatureReplyPreview(KavelinMatureReplySelection *selection,
                                                     privacy::KavelinPrivacyMaskingController *privacy, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-outbound-reply-preview"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 6, 6, 6);
    row->setSpacing(8);
    struct ReplyIcon final : QWidget {
        explicit ReplyIcon(QWidget *parent) : QWidget(parent) { setFixedSize(20, 20); }
        void paintEvent(QPaintEvent *) override {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            // The colour is read at paint time, so a repaint picks up the theme then in force.
            QPen pen(kavelinThemeOf(this).scheme.primary, 1.8);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            QPainterPath arrow;
            arrow.moveTo(8, 4);
            arrow.lineTo(3, 9);
            arrow.lineTo(8, 14);
            p.drawPath(arrow);
            QPainterPath tail;
            tail.moveTo(3, 9);
            tail.cubicTo(11, 9, 17, 10, 17, 17);
            p.drawPath(tail);
        }
    };
    row->addWidget(new ReplyIcon(this), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(1);
    _title = new QLabel(kTitle, this);
    _title->setObjectName(QStringLiteral("kavelin-reply-preview-title"));
    // The look's muted ink, applied by the label whenever the look changes (a plain label's
    // default colour vanished on the dark look).
    _preview = new shell::KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, shell::KavelinShellLabel::Tone::muted, this);
    _preview->setObjectName(QStringLiteral("kavelin-reply-preview-text"));
    _preview->setWordWrap(true);
    // Plain text keeps a quoted message containing something like <b> from being rendered as
    // markup.
    _preview->setTextFormat(Qt::PlainText);
    texts->addWidget(_title);
    texts->addWidget(_preview);
    row->addLayout(texts, 1);
    _cancel = new ComposerIconButton(ComposerIcon::close, kCancel, ComposerIconButton::Shape::circle, this);
    _cancel->setObjectName(QStringLiteral("kavelin-reply-preview-cancel"));
    _cancel->setSide(30);
    row->addWidget(_cancel, 0, Qt::AlignTop);
    // The banner does not hide itself here: cancel emits changed, which comes back through sync
    // and finds no choice.
    connect(_cancel, &QAbstractButton::clicked, this, [this]() {
        if (_selection) _selection->cancel();
    });
    privacy::PrivacyMaskingBuilder::watch(
        this,
        [this](bool masked) {
            _masked = masked;
            sync();
        },
        privacy);
    // Needed before attach, which returns early for a null selection and so would never reach the
    // hide in sync.
    hide();
    attach(selection);
}

void KavelinMatureReplyPreview::attach(KavelinMatureReplySelection *selection) {
    if (selection == _selection) return;
    // Without this the former selection would go on triggering sync.
    if (_selection) disconnect(_selection, nullptr, this, nullptr);
    _selection = selection;
    if (_selection) {
        // A choice made before the banner was attached counts as already seen, so attaching shows
        // it without taking the focus.
        _seenRevision = _selection->selectionRevision();
        connect(_selection, &KavelinMatureReplySelection::changed, this, &KavelinMatureReplyPreview::sync);
    }
    sync();
}

bool KavelinMatureReplyPreview::event(QEvent *event) {
    const bool handled = QWidget::event(event);
    // A selection given explicitly is kept; the search runs only while there is none. The base
    // class has handled the event first, and the new parent is already in place when it arrives.
    if (event->type() == QEvent::ParentChange && !_selection) attach(KavelinMatureReplySelection::maybeOf(this));
    return handled;
}

void KavelinMatureReplyPreview::sync() {
    const std::optional<KavelinMatureReplySnapshot> current =
        _selection && !_selection->isDisposed() ? _selection->current() : std::nullopt;
    if (!current) {
        // Keeps pace with revisions that end a choice. With 4 seen, a cancel moves to 5 and is
        // noted here; the next choice is 6, differs, and takes the focus once.
        if (_selection) _seenRevision = _selection->selectionRevision();
        hide();
        return;
    }
    const KavelinTheme theme = kavelinThemeOf(this);
    QFont titleFont = theme.font(KavelinTextRole::labelLarge, QFont::DemiBold);
    _title->setFont(titleFont);
    QPalette titlePalette = _title->palette();
    titlePalette.setColor(QPalette::WindowText, theme.scheme.primary);
    _title->setPalette(titlePalette);
    const QString text = _masked ? kMasked : current->previewText;
    QFont body = theme.font(KavelinTextRole::bodySmall);
    _preview->setFont(body);
    // Stored uncut, because fitPreview cuts from it again after a resize.
    _fullText = text;
    fitPreview();
    // The tooltip is emptied under masking, or hovering would reveal the text the label hides.
    _preview->setToolTip(_masked ? QString() : text);
    show();
    if (current->selectionRevision != _seenRevision) {
        _seenRevision = current->selectionRevision;
        // After the frame, while the same reply is still chosen.
        QPointer<KavelinMatureReplyPreview> self = this;
        // Captured by value so the delayed call can tell whether another choice, or none, has
        // replaced this one by the time it runs.
        const quint64 revision = current->selectionRevision;
        QTimer::singleShot(0, this, [self, revision]() {
            if (!self || !self->_selection || !self->isVisible()) return;
            const auto &now = self->_selection->current();
            if (now && now->selectionRevision == revision && self->_focusTarget)
                self->_focusTarget->setFocus(Qt::OtherFocusReason);
        });
    }
    update();
}

void KavelinMatureReplyPreview::fitPreview() {
    // Two lines at most, the rest cut with an ellipsis; before the banner is laid out its text stays whole.
    const int width = _preview->width();
    if (!isVisible() || width < 40) {
        _preview->setText(_fullText);
        return;
    }
    // Compares the one-line length with two label widths. With a width of 200 and an average
    // character of 6, a text of 380 stays whole, while one of 500 is cut to 400 - 24 = 376; those
    // four characters allow for space lost where words wrap.
    const QFontMetrics metrics(_preview->font());
    const QString shown = metrics.horizontalAdvance(_fullText) > 2 * width
                              ? metrics.elidedText(_fullText, Qt::ElideRight, 2 * width - metrics.averageCharWidth() * 4)
                              : _fullText;
    _preview->setText(shown);
}

void KavelinMatureReplyPreview::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // Starts from the stored full text, so widening the banner brings back words cut at a narrower
    // width.
    fitPreview();
}

void KavelinMatureReplyPreview::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A banner of 300 by 50 gets a box of 288 by 44, starting at (6, 4).
    const QRectF r = QRectF(rect()).adjusted(6, 4, -6, -2);
    QPainterPath box;
    box.addRoundedRect(r, 10, 10);
    p.fillPath(box, colors::withOpacity(theme.scheme.primary, 0.10));
    // Clipping to the box makes the 3 pixel bar on the left follow its rounded corners.
    p.setClipPath(box);
    p.fillRect(QRectF(r.left(), r.top(), 3, r.height()), theme.scheme.primary);
}

} // namespace kavelin::mature_workspace
