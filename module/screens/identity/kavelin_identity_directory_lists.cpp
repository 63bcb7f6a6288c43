/*
 * Shows a workspace's employees and invitations as painted cards in one list, with buttons that
 * are drawn instead of being widgets. The model flattens the directory data into rows once, in its
 * constructor; the delegate measures and paints them, and its actionRect() decides where each
 * button lies. The view uses the same rectangles to turn a mouse position into an action and emits
 * a signal with the record behind the row. View and delegate each hold a flag for changes, so it
 * must be set through the view's setChangesEnabled().
 */
#include "identity/kavelin_identity_directory_lists.h"

#include <QScrollBar>

#include "identity/kavelin_identity_text.h"
#include "theme/kavelin_theme_scope.h"
#include "app_widgets/chat_list_scroll_bar_style.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace kavelin::identity {

using namespace kavelin::theme;
using Kind = IdentityDirectoryListModel::Kind;
using Action = IdentityDirectoryListModel::Action;

namespace {

// Measuring, painting and hit testing all compute from these values, so they stay in step when one
// is changed.
constexpr int cardPadding = 14;
constexpr int cardGap = 8;
constexpr int titleHeight = 22;
constexpr int lineHeight = 19;
constexpr int buttonHeight = 30;
constexpr int buttonGap = 8;

// The text also sets the button's width in actionRect(), so a new wording moves the buttons after
// it and their hit areas.
QString actionLabel(Action action) {
    switch (action) {
    case Action::edit:
        return QStringLiteral("Modifier les droits Kavelin");
    case Action::copy:
        return QStringLiteral("Copier le lien d’invitation");
    case Action::revoke:
        return QStringLiteral("Révoquer l’invitation");
    case Action::none:
        break;
    }
    return {};
}

} // namespace

IdentityDirectoryListModel::IdentityDirectoryListModel(IdentityDirectoryData data, QObject *parent)
    : QAbstractListModel(parent), _data(std::move(data)) {
    // Adds a row without lines or actions; actionAt() therefore finds no button on headings and
    // notes.
    const auto text = [this](Kind kind, const QString &value) {
        Row row;
        row.kind = kind;
        row.title = value;
        _rows.append(row);
    };
    if (_data.managesEmployees()) {
        text(Kind::heading, QStringLiteral("Employés gérés"));
        text(Kind::note, QStringLiteral("Les anciens employés conservent leur annuaire habituel."));
        if (_data.employees.isEmpty()) text(Kind::note, QStringLiteral("Aucun employé dans cet annuaire."));
        _rows.reserve(_rows.size() + _data.employees.size());
        for (int i = 0; i < _data.employees.size(); ++i) {
            const IdentityEmployee &employee = _data.employees[i];
            Row row;
            row.kind = Kind::employee;
            // An index into _data.employees, not into the rows: behind the heading and the note,
            // employee 0 is row 2. The view needs it to find the record again.
            row.source = i;
            row.title = employee.displayName();
            row.lines << employee.email() << identityStatus(employee.status());
            for (const IdentityApplication &app : employee.applications()) row.lines << app.description();
            if (employee.status() == QStringLiteral("active")) row.actions << Action::edit;
            _rows.append(row);
        }
    }
    if (_data.managesInvitations()) {
        text(Kind::heading, QStringLiteral("Invitations"));
        if (_data.invitations.isEmpty()) text(Kind::note, QStringLiteral("Aucune invitation."));
        for (int i = 0; i < _data.invitations.size(); ++i) {
            const IdentityInvitation &invitation = _data.invitations[i];
            Row row;
            row.kind = Kind::invitation;
            row.source = i;
            row.title = invitation.email();
            row.lines << identityStatus(invitation.status());
            for (const IdentityApplication &app : invitation.applications()) row.lines << app.description();
            row.lines << QStringLiteral("Aucun e-mail envoyé.");
            // Without actions the card has no button row, and sizeHint() makes it shorter.
            if (invitation.status() == QStringLiteral("pending") && inKavelinScope(invitation.applications()))
                row.actions << Action::copy << Action::revoke;
            _rows.append(row);
        }
    }
}

int IdentityDirectoryListModel::rowCount(const QModelIndex &parent) const {
    // The list is flat, so a valid parent, which is one of its items, has no rows below it.
    return parent.isValid() ? 0 : int(_rows.size());
}

QVariant IdentityDirectoryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= _rows.size()) return {};
    const Row &row = _rows[index.row()];
    // Title and lines are joined by line breaks, which gives assistive tools the text that the
    // delegate paints by hand.
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return row.lines.isEmpty() ? row.title : row.title + QLatin1Char('\n') + row.lines.join(QLatin1Char('\n'));
    return {};
}

QSize IdentityDirectoryDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
    // The cast needs the view to use this model directly; a proxy model in between would break it.
    const auto *model = static_cast<const IdentityDirectoryListModel *>(index.model());
    const IdentityDirectoryListModel::Row &row = model->row(index.row());
    const int width = option.rect.width() > 0 ? option.rect.width() : 400;
    if (row.kind == Kind::heading) return {width, 40};
    if (row.kind == Kind::note) return {width, 26};
    // Lines are elided and never wrapped, so the height follows from counts alone. An active
    // employee with one application has 3 lines and a button: 28 + 22 + 57 + 8 = 115, plus 8 + 30
    // gives 153.
    int height = cardPadding * 2 + titleHeight + int(row.lines.size()) * lineHeight + cardGap;
    if (!row.actions.isEmpty()) height += buttonGap + buttonHeight;
    return {width, height};
}

// Takes the whole item rectangle, gap included. An action the row does not have gives an empty
// rectangle, which contains no point.
QRect IdentityDirectoryDelegate::actionRect(const IdentityDirectoryListModel::Row &row, const QRect &rect, Action action) const {
    if (!row.actions.contains(action)) return {};
    const QRect card = rect.adjusted(0, 0, 0, -cardGap);
    // Must be the font paint() uses for the labels, otherwise the widths would not fit the drawn
    // text.
    const QFontMetrics metrics(theme::kavelinThemeOf(qobject_cast<QWidget *>(parent())).font(KavelinTextRole::labelLarge, 600));
    int x = card.left() + cardPadding;
    // bottom() is the last pixel inside the card, hence the + 1. For an item of 153 from 0, the
    // card ends at 144 and the button starts at 144 - 14 - 30 + 1 = 101, leaving 14 pixels below
    // it.
    const int y = card.bottom() - cardPadding - buttonHeight + 1;
    // Buttons stand side by side in the order of row.actions. A label 100 pixels wide gives a
    // button of 128, so the next one starts 136 further right.
    for (Action each : row.actions) {
        const int width = metrics.horizontalAdvance(actionLabel(each)) + 28;
        if (each == action) return {x, y, width, buttonHeight};
        x += width + buttonGap;
    }
    return {};
}

void IdentityDirectoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
    const auto *model = static_cast<const IdentityDirectoryListModel *>(index.model());
    const IdentityDirectoryListModel::Row &row = model->row(index.row());
    const auto *view = qobject_cast<QWidget *>(parent());
    const KavelinTheme theme = theme::kavelinThemeOf(view);
    const KavelinColorScheme &scheme = theme.scheme;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    if (row.kind == Kind::heading || row.kind == Kind::note) {
        painter->setFont(row.kind == Kind::heading ? theme.font(KavelinTextRole::titleMedium, 700)
                                                   : theme.font(KavelinTextRole::bodyMedium));
        painter->setPen(row.kind == Kind::heading ? scheme.onSurface : scheme.onSurfaceVariant);
        painter->drawText(rect.adjusted(2, 0, -2, 0), Qt::AlignLeft | (row.kind == Kind::heading ? Qt::AlignBottom : Qt::AlignVCenter),
                          row.title);
        // The painter is shared with the other items, so this early exit has to restore it as
        // well.
        painter->restore();
        return;
    }
    // One pixel narrower than the card in actionRect(); left and bottom are equal, and those are
    // what the buttons are placed by.
    const QRect card = rect.adjusted(0, 0, -1, -cardGap);
    QPainterPath path;
    // Half a pixel inwards puts the one-pixel outline on pixel centres, so antialiasing does not
    // smear it over two.
    path.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter->fillPath(path, scheme.surfaceContainerLow);
    painter->setPen(QPen(scheme.outlineVariant, 1));
    painter->drawPath(path);
    const int textLeft = card.left() + cardPadding;
    const int textWidth = card.width() - 2 * cardPadding;
    int y = card.top() + cardPadding;
    painter->setFont(theme.font(KavelinTextRole::titleSmall, 700));
    painter->setPen(scheme.onSurface);
    // Taken after setFont(), so that eliding measures with the font that is drawn.
    const QFontMetrics titleMetrics(painter->font());
    painter->drawText(QRect(textLeft, y, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      titleMetrics.elidedText(row.title, Qt::ElideRight, textWidth));
    y += titleHeight;
    painter->setFont(theme.font(KavelinTextRole::bodyMedium));
    const QFontMetrics lineMetrics(painter->font());
    for (int i = 0; i < row.lines.size(); ++i) {
        // The status line stands out; the others are muted.
        const bool status = (row.kind == Kind::employee && i == 1) || (row.kind == Kind::invitation && i == 0);
        painter->setPen(status ? scheme.primary : scheme.onSurfaceVariant);
        painter->drawText(QRect(textLeft, y, textWidth, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                          lineMetrics.elidedText(row.lines[i], Qt::ElideRight, textWidth));
        y += lineHeight;
    }
    painter->setFont(theme.font(KavelinTextRole::labelLarge, 600));
    for (Action action : row.actions) {
        const QRect button = actionRect(row, rect, action);
        // Copying is exempt from the switch for changes. Both mouse handlers apply the same rule,
        // and the three must agree or a dimmed button would react.
        const bool enabled = action == Action::copy || _changesEnabled;
        QColor ink = action == Action::revoke ? scheme.error : scheme.primary;
        if (!enabled) ink.setAlphaF(0.38);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(button).adjusted(0.5, 0.5, -0.5, -0.5), buttonHeight / 2.0, buttonHeight / 2.0);
        if (action != Action::revoke) {
            QColor outline = scheme.outline;
            if (!enabled) outline.setAlphaF(0.3);
            painter->setPen(QPen(outline, 1));
            painter->drawPath(shape);
        }
        painter->setPen(ink);
        painter->drawText(button, Qt::AlignCenter, actionLabel(action));
    }
    painter->restore();
}

IdentityDirectoryLists::IdentityDirectoryLists(IdentityDirectoryData data, QWidget *parent) : QListView(parent) {
    setObjectName(QStringLiteral("kavelin-identity-directory-lists"));
    _model = new IdentityDirectoryListModel(std::move(data), this);
    // The delegate takes its theme from its parent, so the parent has to be the view.
    _delegate = new IdentityDirectoryDelegate(this);
    setItemDelegate(_delegate);
    setModel(_model);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not follow the pointer.
    setMouseTracking(true);
    setResizeMode(QListView::Adjust);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    widgets::ChatListScrollBarStyle::install(verticalScrollBar());
    // actionTriggered comes from the user's steps, pages and drags and not from setValue(), so
    // applying the pending position does not cancel it.
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this]() { _pendingScroll = -1; });
}

// The value is kept as well as applied, since setValue() is bound by the current range: 900 with a
// maximum of 200 gives 200 now, and 900 once the range has grown. -1 means that nothing is
// pending.
void IdentityDirectoryLists::restoreScroll(int value) {
    _pendingScroll = value;
    updateGeometries();
}

void IdentityDirectoryLists::updateGeometries() {
    // The base call comes first because it updates the scroll bar's range, which limits
    // setValue().
    QListView::updateGeometries();
    // Applied again while the lists settle (their width changes the cards' heights), until the
    // agent scrolls himself.
    if (_pendingScroll >= 0) verticalScrollBar()->setValue(_pendingScroll);
}

void IdentityDirectoryLists::scrollTo(const QModelIndex &index, ScrollHint hint) {
    // Otherwise the next geometry update would pull the view back from the item to the pending
    // position.
    _pendingScroll = -1;
    QListView::scrollTo(index, hint);
}

void IdentityDirectoryLists::wheelEvent(QWheelEvent *event) {
    // Cleared before the base call, so a geometry update during the scroll cannot restore the old
    // position.
    _pendingScroll = -1;
    QListView::wheelEvent(event);
}

// The delegate paints by its own flag and the mouse handlers read the view's, so both are set. The
// model reports no change, hence the explicit repaint.
void IdentityDirectoryLists::setChangesEnabled(bool enabled) {
    _changesEnabled = enabled;
    _delegate->setChangesEnabled(enabled);
    viewport()->update();
}

// In viewport coordinates; a row out of range gives an empty rectangle.
QRect IdentityDirectoryLists::actionRect(int row, Action action) const {
    if (row < 0 || row >= _model->rowCount()) return {};
    return _delegate->actionRect(_model->row(row), visualRect(_model->index(row)), action);
}

// Gives -1 and none off the rows, the row and none beside the buttons, and the row with its action
// on a button. Disabled actions are reported too, so callers test _changesEnabled themselves.
std::pair<int, Action> IdentityDirectoryLists::actionAt(const QPoint &point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid()) return {-1, Action::none};
    const IdentityDirectoryListModel::Row &row = _model->row(index.row());
    for (Action action : row.actions)
        if (_delegate->actionRect(row, visualRect(index), action).contains(point)) return {index.row(), action};
    return {index.row(), Action::none};
}

void IdentityDirectoryLists::mouseMoveEvent(QMouseEvent *event) {
    const auto [row, action] = actionAt(event->position().toPoint());
    // The hand shows exactly where releasing the left button would emit a signal.
    const bool live = action == Action::copy || (action != Action::none && _changesEnabled);
    viewport()->setCursor(live ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QListView::mouseMoveEvent(event);
}

void IdentityDirectoryLists::mouseReleaseEvent(QMouseEvent *event) {
    QListView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) return;
    const auto [index, action] = actionAt(event->position().toPoint());
    if (action == Action::none) return;
    // An action other than none comes with a valid row, so the index needs no test. Edit exists on
    // employee rows, copy and revoke on invitation rows, so row.source fits the list it is used
    // with below.
    const IdentityDirectoryListModel::Row &row = _model->row(index);
    const IdentityDirectoryData &data = _model->directory();
    if (action == Action::copy) {
        emit copyRequested(data.invitations[row.source]);
        return;
    }
    if (!_changesEnabled) return;
    if (action == Action::edit) emit editRequested(data.employees[row.source]);
    if (action == Action::revoke) emit revokeRequested(data.invitations[row.source]);
}

} // namespace kavelin::identity
