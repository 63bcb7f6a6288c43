/*
 * Builds the widgets of the message actions: a picker of conversations to forward to, a list of
 * pinned or starred messages, and a bar shown while messages are selected. In the picker,
 * _selected holds the chosen ids, and each toggle or search edit rebuilds the rows from _targets,
 * so a row keeps no state that must survive. The picker and the list only emit signals; the two
 * show functions at the end wrap them in a popup surface, close it on those signals and wait for
 * the dialog. With masking on, titles, subtitles and message texts go through
 * maskSensitiveFreeText before they are shown.
 */
#include "message_actions/kavelin_message_action_dialogs.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/accessibility.h"
#include "text_rules/masking_rules.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QTextBoundaryFinder>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace kavelin::message_actions {

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::utils;
using namespace kavelin::widgets;

namespace action_dialogs {

enum class Glyph { pin, star, forward, search, close, send };

// The small line icons of these dialogs, drawn in the text colour of the look.
class GlyphIcon final : public QWidget {
public:
    // The mouse passes through, so an icon never takes a click meant for the widget beneath it.
    GlyphIcon(Glyph glyph, int size, QWidget *parent = nullptr) : QWidget(parent), _glyph(glyph) {
        setFixedSize(size, size);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = palette().color(QPalette::WindowText);
        // The shapes are given as fractions of the width, so one drawing serves each size. The pen
        // is a twelfth of it but at least 1.5: a 22 pixel icon gets about 1.8, a 16 pixel one gets
        // 1.5 instead of 1.3.
        const double s = width();
        p.setPen(QPen(ink, std::max(1.5, s / 12), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Without a brush the open strokes stay lines; a filled path would be closed and painted
        // as an area. The pin and the star set their own brush.
        p.setBrush(Qt::NoBrush);
        QPainterPath path;
        switch (_glyph) {
        case Glyph::pin:
            p.setBrush(ink);
            p.drawEllipse(QPointF(s * 0.5, s * 0.32), s * 0.2, s * 0.2);
            p.drawLine(QPointF(s * 0.5, s * 0.5), QPointF(s * 0.5, s * 0.92));
            return;
        case Glyph::star: {
            p.setBrush(ink);
            // Ten points 36 degrees apart alternate between the outer radius 0.46 and the inner
            // 0.2, which gives five tips. The start at -90 degrees puts the first tip at the top,
            // at height 0.54 - 0.46 = 0.08 of the size.
            for (int i = 0; i < 10; ++i) {
                const double r = (i % 2 ? 0.2 : 0.46) * s;
                const double a = -M_PI / 2 + i * M_PI / 5;
                const QPointF point(s / 2 + r * std::cos(a), s * 0.54 + r * std::sin(a));
                if (i == 0) path.moveTo(point);
                else path.lineTo(point);
            }
            path.closeSubpath();
            break;
        }
        case Glyph::forward:
            path.moveTo(s * 0.15, s * 0.8);
            path.quadTo(s * 0.2, s * 0.42, s * 0.62, s * 0.42);
            path.moveTo(s * 0.5, s * 0.24);
            path.lineTo(s * 0.82, s * 0.42);
            path.lineTo(s * 0.5, s * 0.6);
            break;
        case Glyph::search:
            // The lens is drawn at once and the handle goes through the shared path, so the pen
            // applies to both.
            p.drawEllipse(QPointF(s * 0.42, s * 0.42), s * 0.26, s * 0.26);
            path.moveTo(s * 0.62, s * 0.62);
            path.lineTo(s * 0.88, s * 0.88);
            break;
        case Glyph::close:
            path.moveTo(s * 0.25, s * 0.25);
            path.lineTo(s * 0.75, s * 0.75);
            path.moveTo(s * 0.75, s * 0.25);
            path.lineTo(s * 0.25, s * 0.75);
            break;
        case Glyph::send:
            path.moveTo(s * 0.12, s * 0.2);
            path.lineTo(s * 0.9, s * 0.5);
            path.lineTo(s * 0.12, s * 0.8);
            path.lineTo(s * 0.26, s * 0.5);
            path.closeSubpath();
            break;
        }
        p.drawPath(path);
    }

private:
    Glyph _glyph;
};

QLabel *title(const QString &text) {
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setPointSize(font.pointSize() + 3);
    font.setBold(true);
    label->setFont(font);
    return label;
}

// `text` on at most `lines` lines of `width`, the last one ended by an ellipsis when cut.
QString elided(const QString &text, const QFont &font, int width, int lines) {
    // Line breaks become spaces, so the line limit counts only lines wrapped by width, and a
    // message of many short lines still fills the space it has.
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    layout.beginLayout();
    QStringList kept;
    int start = 0;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        // A text that ends before the limit gives an invalid line here, so fewer than `lines`
        // lines come back.
        if (!line.isValid()) break;
        line.setLineWidth(width);
        start = line.textStart();
        // The last allowed line takes all the remaining text, not just what the wrap put on it, so
        // elidedText can see whether something is left over and add the ellipsis. With two lines,
        // the first holds its wrapped part and the second everything after it, shortened if
        // needed.
        if (i == lines - 1) {
            kept << QFontMetrics(font).elidedText(flat.mid(start), Qt::ElideRight, width);
            break;
        }
        // Trimming removes the space at which the line was wrapped.
        kept << flat.mid(start, line.textLength()).trimmed();
    }
    layout.endLayout();
    return kept.join(QLatin1Char('\n'));
}

QFrame *divider() {
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    return line;
}

// Cuts at a grapheme boundary, so an emoji or a letter with a combining accent made of several
// code units stays whole. With no boundary found it takes one unit, which for an empty text is
// still empty.
QString firstGrapheme(const QString &text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    const qsizetype end = finder.toNextBoundary();
    return text.left(end > 0 ? end : 1);
}

// One target of the picker: tapping it asks the picker to toggle it.
class TargetRow final : public QWidget {
public:
    TargetRow(const KavelinForwardTarget &target, bool masked, bool checked, std::function<void()> onTap)
        : _onTap(std::move(onTap)) {
        setObjectName(QStringLiteral("kavelin-forward-") + target.conversationId);
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(6, 6, 6, 6);
        row->setSpacing(10);
        _box = new QCheckBox;
        _box->setChecked(checked);
        // The box only displays the state. Letting the mouse through and refusing focus leaves the
        // row's tap as the one way to toggle, so the box cannot differ from the picker's
        // selection.
        _box->setAttribute(Qt::WA_TransparentForMouseEvents);
        _box->setFocusPolicy(Qt::NoFocus);
        row->addWidget(_box);
        const QString title = masked ? maskSensitiveFreeText(target.title, true) : target.title;
        const QString subtitle = masked ? maskSensitiveFreeText(target.subtitle, true) : target.subtitle;
        // A masked row passes an empty title, which gives "?", so not even the first letter of the
        // name is shown.
        auto *avatar = new QLabel(KavelinForwardPicker::avatarText(masked ? QString() : target.title));
        avatar->setObjectName(QStringLiteral("kavelin-forward-avatar"));
        avatar->setAlignment(Qt::AlignCenter);
        avatar->setFixedSize(36, 36);
        avatar->setStyleSheet(QStringLiteral("border-radius: 18px; background: rgba(127,127,127,0.25); font-weight: 600;"));
        row->addWidget(avatar);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *titleLabel = new QLabel;
        QFont bold = titleLabel->font();
        bold.setBold(true);
        titleLabel->setFont(bold);
        // Plain text keeps QLabel from reading markup in a conversation's title as rich text.
        titleLabel->setTextFormat(Qt::PlainText);
        titleLabel->setText(QFontMetrics(bold).elidedText(title, Qt::ElideRight, 300));
        auto *subtitleLabel = new QLabel;
        subtitleLabel->setTextFormat(Qt::PlainText);
        subtitleLabel->setText(QFontMetrics(subtitleLabel->font()).elidedText(subtitle, Qt::ElideRight, 300));
        subtitleLabel->setForegroundRole(QPalette::PlaceholderText);
        texts->addWidget(titleLabel);
        texts->addWidget(subtitleLabel);
        row->addLayout(texts, 1);
        // The accessible name is the same title as the visible one, masked when that is masked,
        // but not shortened.
        accessibility::setControl(this, objectName(), title, checked ? QStringLiteral("sélectionnée") : QString());
    }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override {
        // A release outside the row does nothing, so a press can be called off by dragging away.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onTap) _onTap();
    }

private:
    QCheckBox *_box = nullptr;
    std::function<void()> _onTap;
};

} // namespace action_dialogs

KavelinForwardPicker::KavelinForwardPicker(QList<KavelinForwardTarget> targets, bool masked, QWidget *parent)
    : QWidget(parent), _targets(std::move(targets)), _masked(masked) {
    setObjectName(QStringLiteral("kavelin-forward-picker"));
    // 440 × 520 where the window has room; in a smaller window it shrinks with its card (the
    // list scrolls), never past the card's edges.
    setMinimumSize(300, 300);
    setMaximumSize(440, 520);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(10);
    auto *heading = new QHBoxLayout;
    heading->addWidget(new action_dialogs::GlyphIcon(action_dialogs::Glyph::forward, 22));
    heading->addWidget(action_dialogs::title(QStringLiteral("Transférer vers")), 1);
    column->addLayout(heading);

    auto *searchRow = new QHBoxLayout;
    searchRow->addWidget(new action_dialogs::GlyphIcon(action_dialogs::Glyph::search, 18));
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("kavelin-forward-search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher une conversation"));
    _search->setClearButtonEnabled(true);
    searchRow->addWidget(_search, 1);
    column->addLayout(searchRow);
    _count = new QLabel;
    _count->setObjectName(QStringLiteral("kavelin-forward-count"));
    column->addWidget(_count);

    auto *scroll = new QScrollArea;
    // Lets the list follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *list = new QWidget;
    _rows = new QVBoxLayout(list);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(2);
    scroll->setWidget(list);
    column->addWidget(scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    cancel->setObjectName(QStringLiteral("kavelin-forward-cancel"));
    auto *confirm = new QzGlassButton(QString(), QzGlassButtonTone::primary);
    confirm->setObjectName(QStringLiteral("kavelin-forward-confirm"));
    _confirm = confirm;
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    column->addLayout(actions);

    connect(_search, &QLineEdit::textChanged, this, [this]() { rebuildRows(); });
    // An empty answer means cancelled. The confirm handler below never sends an empty list, so the
    // two cannot be confused.
    connect(cancel, &QAbstractButton::clicked, this, [this]() { emit answered({}); });
    connect(confirm, &QAbstractButton::clicked, this, [this]() {
        QStringList ids;
        for (const KavelinForwardTarget &target : chosen()) ids << target.conversationId;
        if (!ids.isEmpty()) emit answered(ids);
    });
    // Both calls read widgets created above: the rows need the search field and the list's layout,
    // the count needs its label and the confirm button.
    rebuildRows();
    refreshCount();
}

// Finds the trimmed query anywhere in the title or subtitle, ignoring case: " Ana " matches
// "Banane". A blank query matches every target.
bool KavelinForwardPicker::matches(const KavelinForwardTarget &target, const QString &search) {
    const QString query = search.trimmed().toLower();
    if (query.isEmpty()) return true;
    return target.title.toLower().contains(query) || target.subtitle.toLower().contains(query);
}

// Gives the first character in upper case, so " élodie" becomes "É", and "?" for a blank title.
QString KavelinForwardPicker::avatarText(const QString &title) {
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("?");
    return action_dialogs::firstGrapheme(trimmed).toUpper();
}

// Goes through the field, whose textChanged signal rebuilds the rows, just as typing does.
void KavelinForwardPicker::setSearch(const QString &text) { _search->setText(text); }

// At kMaxTargets a further id is ignored, while one already selected can still be removed. The
// ignored case returns early, since nothing shown has changed.
void KavelinForwardPicker::toggle(const QString &conversationId) {
    if (_selected.contains(conversationId)) _selected.remove(conversationId);
    else if (_selected.size() < kMaxTargets) _selected.insert(conversationId);
    else return;
    rebuildRows();
    refreshCount();
}

// Walks _targets rather than the set, so the result keeps the list's order, not the order of
// tapping. Selected targets hidden by the search are included, because filtering does not touch
// _selected.
QList<KavelinForwardTarget> KavelinForwardPicker::chosen() const {
    QList<KavelinForwardTarget> chosen;
    for (const KavelinForwardTarget &target : _targets)
        if (_selected.contains(target.conversationId)) chosen.append(target);
    return chosen;
}

// Gives ids rather than targets because the filter may run on masked copies; rebuildRows() uses
// the ids to pick the original targets.
QStringList KavelinForwardPicker::shownIds() const {
    QStringList ids;
    // The search runs on what is shown: masked texts are not searched in the clear.
    for (const KavelinForwardTarget &target : _targets)
        if (matches(_masked ? KavelinForwardTarget{target.conversationId, target.channel,
                                                   maskSensitiveFreeText(target.title, true),
                                                   maskSensitiveFreeText(target.subtitle, true)}
                            : target,
                    _search->text()))
            ids << target.conversationId;
    return ids;
}

QString KavelinForwardPicker::countText() const {
    return QStringLiteral("%1/%2 sélectionnées").arg(_selected.size()).arg(kMaxTargets);
}

void KavelinForwardPicker::rebuildRows() {
    // takeAt() hands the layout item to the caller, and deleting that item does not delete its
    // widget, so the two are freed separately. The loop removes the closing stretch as well, which
    // is why it is added again at the end.
    while (QLayoutItem *item = _rows->takeAt(0)) {
        // Hidden at once; deleted later, since a row's own tap rebuilds the list.
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const QStringList shown = shownIds();
    for (const KavelinForwardTarget &target : std::as_const(_targets)) {
        if (!shown.contains(target.conversationId)) continue;
        const QString id = target.conversationId;
        // The guard lets a row's callback do nothing if the picker is already gone.
        QPointer<KavelinForwardPicker> self = this;
        _rows->addWidget(new action_dialogs::TargetRow(target, _masked, _selected.contains(id), [self, id]() {
            if (self) self->toggle(id);
        }));
    }
    // Takes up the spare height, so a few rows stay at the top instead of spreading out.
    _rows->addStretch();
}

void KavelinForwardPicker::refreshCount() {
    _count->setText(countText());
    _confirm->setText(QStringLiteral("Transférer (%1)").arg(_selected.size()));
    // Matches the check in the confirm handler, which does not answer without a selection.
    _confirm->setEnabled(!_selected.isEmpty());
    // The number changes the width of the button's text, so the layout is told to read its size
    // again.
    _confirm->updateGeometry();
}

KavelinSavedMessagesContent::KavelinSavedMessagesContent(const QList<KavelinWorkspaceMessage> &messages, bool pinned,
                                                         bool masked, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-saved-messages"));
    setFixedWidth(420);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(8);
    column->addWidget(action_dialogs::title(titleText(pinned)));
    if (messages.isEmpty()) {
        auto *empty = new QLabel(emptyText(pinned));
        empty->setObjectName(QStringLiteral("kavelin-saved-messages-empty"));
        empty->setWordWrap(true);
        column->addWidget(empty);
    }
    for (int i = 0; i < messages.size(); ++i) {
        // Dividers stand only between messages: three messages get two.
        if (i > 0) column->addWidget(action_dialogs::divider());
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(new action_dialogs::GlyphIcon(pinned ? action_dialogs::Glyph::pin : action_dialogs::Glyph::star, 16),
                       0, Qt::AlignTop);
        auto *text = new QLabel;
        text->setObjectName(QStringLiteral("kavelin-saved-message-") + messages[i].id);
        text->setTextFormat(Qt::PlainText);
        // Masking runs on the whole text before it is cut, so the masking rules see complete
        // values rather than pieces left by the ellipsis.
        const QString shown = masked ? maskSensitiveFreeText(messages[i].displayText(), true) : messages[i].displayText();
        // At most two lines of 360 pixels. The fixed width of 420, less margins of 16, the icon's
        // 16 and the spacing of 10, leaves 378, so the wrapped lines fit.
        text->setText(action_dialogs::elided(shown, text->font(), 360, 2));
        row->addWidget(text, 1);
        column->addLayout(row);
    }
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *close = new QzGlassButton(QStringLiteral("Fermer"), QzGlassButtonTone::primary);
    close->setObjectName(QStringLiteral("kavelin-saved-messages-close"));
    actions->addWidget(close);
    column->addSpacing(4);
    column->addLayout(actions);
    connect(close, &QAbstractButton::clicked, this, &KavelinSavedMessagesContent::closed);
}

KavelinMessageSelectionBar::KavelinMessageSelectionBar(std::function<void()> cancel, std::function<void()> forward,
                                                       QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin-message-selection-bar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 12, 6);
    row->setSpacing(10);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("kavelin-message-selection-cancel"));
    close->setToolTip(QStringLiteral("Annuler la sélection"));
    close->setAccessibleName(QStringLiteral("Annuler la sélection"));
    close->setAutoRaise(true);
    close->setText(QStringLiteral("✕"));
    row->addWidget(close);
    _label = new QLabel;
    _label->setObjectName(QStringLiteral("kavelin-message-selection-count"));
    row->addWidget(_label, 1);
    auto *send = new QzGlassButton(QStringLiteral("↪  Transférer"), QzGlassButtonTone::primary);
    send->setObjectName(QStringLiteral("kavelin-forward-selected-button"));
    row->addWidget(send);
    // The callback is copied into the connection, and an empty one makes the button do nothing.
    connect(close, &QToolButton::clicked, this, [cancel]() {
        if (cancel) cancel();
    });
    connect(send, &QAbstractButton::clicked, this, [forward]() {
        if (forward) forward();
    });
    // A new bar starts hidden, until setCount() is given a positive number.
    setCount(0);
}

void KavelinMessageSelectionBar::setCount(int count) {
    // A negative count is treated as zero, so it hides the bar too.
    _count = std::max(0, count);
    _label->setText(countText(_count));
    // Nothing and no space without a selection.
    setVisible(_count > 0);
}

void KavelinMessageSelectionBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    const KavelinTheme theme = kavelinThemeOf(this);
    // Falls back to the plain surface colour when the theme sets no low container colour.
    const QColor fill = theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface;
    painter.fillRect(rect(), fill);
}

Task<QList<KavelinForwardTarget>> showKavelinForwardPicker(QWidget *context, QList<KavelinForwardTarget> targets,
                                                           bool masked) {
    // Without a context no dialog opens, and the caller gets the same empty list as after a
    // cancel.
    if (!context) co_return {};
    KavelinPopupBuilder builder = [targets, masked](QWidget *) -> QWidget * {
        auto *picker = new KavelinForwardPicker(targets, masked);
        auto *surface = new QzPopupSurface(picker);
        // The ids become the dialog's result. With the surface as the receiver, the connection
        // ends when the surface is destroyed.
        QObject::connect(picker, &KavelinForwardPicker::answered, surface,
                         [surface](QStringList ids) { closeKavelinPopup(surface, ids); });
        return surface;
    };
    const QVariant result = co_await showKavelinDialog(context, builder);
    // A result that holds no list of strings converts to an empty one, so closing the dialog
    // without an answer chooses nothing.
    const QStringList ids = result.toStringList();
    QList<KavelinForwardTarget> chosen;
    // Rebuilds the choice from the caller's own targets, in their order and with their unmasked
    // texts, since only ids come back from the dialog.
    for (const KavelinForwardTarget &target : targets)
        if (ids.contains(target.conversationId)) chosen.append(target);
    co_return chosen;
}

Task<void> showKavelinSavedMessages(QWidget *context, QList<KavelinWorkspaceMessage> messages, bool pinned, bool masked) {
    if (!context) co_return;
    KavelinPopupBuilder builder = [messages, pinned, masked](QWidget *) -> QWidget * {
        auto *content = new KavelinSavedMessagesContent(messages, pinned, masked);
        auto *surface = new QzPopupSurface(content);
        // The content is fixed at 420 wide, so this limit leaves the surface up to 48 pixels
        // beyond it.
        surface->setMaxWidth(420 + 48);
        QObject::connect(content, &KavelinSavedMessagesContent::closed, surface, [surface]() { closeKavelinPopup(surface); });
        return surface;
    };
    // Resumes once the dialog has ended; its result is ignored, as this list only shows messages.
    co_await showKavelinDialog(context, builder);
}

} // namespace kavelin::message_actions
