/*
 * Shows quick-reply suggestions as a scrolling list in a rounded box and reports the one clicked.
 * The list widget hands the suggestions and the highlighted row to its model, the delegate reads
 * them back through the model's roles to paint each row, and a click is turned from a row into its
 * suggestion. The highlight is set from outside with each call and is not moved by the view. The
 * delegate's fixed row height is also what the widget computes its own height from, so the two
 * have to stay in agreement.
 */
#include "composer/quick_reply_suggestion_list.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include "composer/composer_icons.h"
#include "theme/kavelin_theme_scope.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::theme;
using namespace kavelin::widgets;

// When only the highlight moves, just the old and new rows are refreshed; a full reset would make
// the view drop its scroll position and current item. Either row may be out of range, for instance
// -1 for no highlight, and is then skipped.
void QuickReplySuggestionModel::setSuggestions(const QList<QuickReplySuggestion> &suggestions, int highlighted) {
    if (suggestions == _suggestions) {
        if (highlighted != _highlighted) {
            const int old = _highlighted;
            // Stored before the signals, so that whoever reads HighlightedRole in response gets
            // the new row.
            _highlighted = highlighted;
            if (old >= 0 && old < rowCount()) emit dataChanged(index(old), index(old));
            if (highlighted >= 0 && highlighted < rowCount()) emit dataChanged(index(highlighted), index(highlighted));
        }
        return;
    }
    beginResetModel();
    _suggestions = suggestions;
    _highlighted = highlighted;
    endResetModel();
}

int QuickReplySuggestionModel::rowCount(const QModelIndex &parent) const {
    // A flat list: rows have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : int(_suggestions.size());
}

QVariant QuickReplySuggestionModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _suggestions.size()) return {};
    const QuickReplySuggestion &reply = _suggestions.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case ShortcutRole: return QStringLiteral("/") + reply.shortcut();
    case ContentRole: return reply.content();
    case HasMediaRole: return !reply.media().isEmpty();
    case HighlightedRole: return index.row() == _highlighted;
    case Qt::AccessibleTextRole: return QStringLiteral("/") + reply.shortcut() + QStringLiteral(" : ") + reply.content();
    default: return {};
    }
}

namespace quick_reply_list {

// The content on at most two lines, the second one elided.
QStringList twoLines(const QString &text, const QFont &font, int width) {
    QStringList lines;
    // One character replaces one, so the offsets given by the layout fit `flat` as they are.
    const QString flat = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    layout.beginLayout();
    for (int i = 0; i < 2; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width has to be set before the line's length is read; it also fixes where the second
        // line starts.
        line.setLineWidth(width);
        if (i == 1) {
            // Takes all the text left from the second line's start, not just what fits on it, so
            // that the ellipsis appears when a third line would have been needed. A text that fits
            // on one line leaves the loop before this.
            lines << QFontMetrics(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            lines << flat.mid(line.textStart(), line.textLength()).trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

} // namespace quick_reply_list

void QuickReplySuggestionDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const KavelinTheme theme = kavelinThemeOf(option.widget);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (index.data(QuickReplySuggestionModel::HighlightedRole).toBool())
        p->fillRect(r, colors::withOpacity(theme.scheme.primary, 0.08));
    else if (option.state & QStyle::State_MouseOver)
        p->fillRect(r, colors::withOpacity(theme.scheme.onSurface, 0.04));
    // Drawn after the background fill, which would otherwise cover it; the first row has no
    // separator above it.
    if (index.row() > 0) p->fillRect(QRect(r.left(), r.top(), r.width(), 1), theme.divider);

    const QRectF iconBox(r.left() + 12, r.top() + 10, 20, 20);
    composer_icons::paint(*p, iconBox, ComposerIcon::shortcut, theme.scheme.primary);
    const bool hasMedia = index.data(QuickReplySuggestionModel::HasMediaRole).toBool();
    const int textLeft = r.left() + 42;
    // With a picture, 40 px are kept free for the 20 px icon that starts 32 px from the right
    // edge, which leaves a gap of 8. In a row 300 px wide starting at 0, the text runs from 42 to
    // 259 with a picture and to 287 without.
    const int textRight = r.right() - (hasMedia ? 40 : 12);
    QFont bold = theme.font(KavelinTextRole::bodyMedium, QFont::Bold);
    p->setFont(bold);
    p->setPen(theme.scheme.onSurface);
    const QFontMetrics boldMetrics(bold);
    p->drawText(QRect(textLeft, r.top() + 6, textRight - textLeft, boldMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                boldMetrics.elidedText(index.data(QuickReplySuggestionModel::ShortcutRole).toString(), Qt::ElideRight,
                                       textRight - textLeft));
    QFont body = theme.font(KavelinTextRole::bodySmall);
    p->setFont(body);
    p->setPen(theme.scheme.onSurfaceVariant);
    const QFontMetrics bodyMetrics(body);
    int y = r.top() + 6 + boldMetrics.height() + 1;
    for (const QString &line :
         quick_reply_list::twoLines(index.data(QuickReplySuggestionModel::ContentRole).toString(), body, textRight - textLeft)) {
        p->drawText(QRect(textLeft, y, textRight - textLeft, bodyMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += bodyMetrics.height();
    }
    if (hasMedia)
        composer_icons::paint(*p, QRectF(r.right() - 32, r.center().y() - 10, 20, 20), ComposerIcon::image,
                             theme.scheme.onSurfaceVariant);
    p->restore();
}

QSize QuickReplySuggestionDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const {
    return {option.rect.width(), rowHeight};
}

QuickReplySuggestionList::QuickReplySuggestionList(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_composer_quick_replies"));
    _model = new QuickReplySuggestionModel(this);
    _view = new QListView(this);
    _view->setModel(_model);
    _view->setItemDelegate(new QuickReplySuggestionDelegate(_view));
    // Holds because the size hint gives the same height for each row; the view may then measure
    // one row instead of all.
    _view->setUniformItemSizes(true);
    _view->setMouseTracking(true);
    _view->setFrameShape(QFrame::NoFrame);
    // A click on a suggestion leaves the keyboard focus where it was.
    _view->setFocusPolicy(Qt::NoFocus);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ChatListScrollBarStyle::install(_view->verticalScrollBar());
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view and its viewport stay transparent so that the rounded box painted by this widget
    // shows behind the rows.
    _view->viewport()->setAutoFillBackground(false);
    _view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 4, 1, 4);
    layout->addWidget(_view);
    connect(_view, &QListView::clicked, this, [this](const QModelIndex &index) {
        if (index.isValid() && index.row() < _model->suggestions().size()) emit replyChosen(_model->suggestions().at(index.row()));
    });
}

void QuickReplySuggestionList::setSuggestions(const QList<QuickReplySuggestion> &suggestions, int highlighted,
                                              int maxHeight) {
    _model->setSuggestions(suggestions, highlighted);
    // Of the 10 px added to the rows, 8 are the layout's top and bottom margins. An empty list
    // still asks for 10 px, as nothing here hides the widget.
    const int wanted = int(suggestions.size()) * QuickReplySuggestionDelegate::rowHeight + 10;
    // Not a fixed height: one larger than the room left would run under the tool row and the field.
    _wantedHeight = qMin(wanted, maxHeight);
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The parent layout may shrink the list to two rows and the view then scrolls: five
    // suggestions ask for five rows but accept two. If fewer are wanted, or `maxHeight` is lower
    // than that, minimum and maximum are equal.
    setMinimumHeight(qMin(_wantedHeight, 2 * QuickReplySuggestionDelegate::rowHeight + 10));
    setMaximumHeight(_wantedHeight);
    updateGeometry();
    // Comes after the model update, since the index must belong to the new rows. Without a valid
    // highlight the scroll position is left alone.
    if (highlighted >= 0 && highlighted < suggestions.size()) _view->scrollTo(_model->index(highlighted));
}

QSize QuickReplySuggestionList::sizeHint() const { return {QWidget::sizeHint().width(), _wantedHeight}; }

void QuickReplySuggestionList::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1 px outline on whole pixels; on the bare rectangle half of it
    // would fall outside the widget and be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(theme.scheme.surfaceContainerHigh);
    p.drawRoundedRect(box, 14, 14);
}

} // namespace kavelin::message
