/*
 * Lets the user pick one workspace from a searchable list, with names masked while privacy mode is
 * on. The dialog keeps the full list, the query and the mask flag; a change of either of the last
 * two goes through rebuild(), which filters the list again and refills the item model that the row
 * delegate paints from. A click, an activation or Return ends in choose(), which emits the id. The
 * awaitable entry point at the end wraps this in a popup: the chosen id or the close request
 * closes it, and the awaiting caller gets the id or nothing.
 */
#include "workspace_picker/kavelin_workspace_picker_dialog.h"

#include "popups/kavelin_popups.h"
#include "privacy/privacy_masking_builder.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "theme/kavelin_theme.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/kavelin_theme_tokens.h"
#include "ui/accessibility.h"
#include "text_rules/masking_rules.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

namespace kavelin::workspace {

using namespace kavelin::shell;
using namespace kavelin::theme;

// Trims before masking, so outer blanks never reach the mask. Both the row text and the search go
// through here, which keeps what is matched equal to what is shown.
QString kavelinWorkspaceDisplayName(const KavelinWorkspaceContext &workspace, bool masked) {
    const QString name = workspace.workspaceName.trimmed();
    return masked ? utils::tutorialMaskWords(name) : name;
}

// Keeps the input order and ignores case and outer blanks: " NOR " becomes "nor" and finds
// "Atelier Nord" but not "Studio". A blank query keeps every workspace. Matching runs on the
// masked name when masking is on, so a search cannot confirm a name the list hides.
QList<KavelinWorkspaceContext> kavelinWorkspacePickerResults(const QList<KavelinWorkspaceContext> &workspaces,
                                                             const QString &query, bool masked) {
    const QString needle = query.trimmed().toLower();
    QList<KavelinWorkspaceContext> found;
    for (const KavelinWorkspaceContext &workspace : workspaces)
        if (needle.isEmpty() || kavelinWorkspaceDisplayName(workspace, masked).toLower().contains(needle))
            found.append(workspace);
    return found;
}

namespace workspace_picker {

constexpr int rowHeight = 48;

// One result row: the check-circle of the current workspace or the workspaces icon, then the name.
class RowDelegate final : public QStyledItemDelegate {
public:
    explicit RowDelegate(QObject *parent) : QStyledItemDelegate(parent) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override {
        // The height is constant, which the list relies on through setUniformItemSizes(true): a
        // height that varied by row would break its layout.
        return {0, rowHeight}; // as wide as the list
    }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
        const KavelinTheme theme = kavelinThemeOf(option.widget);
        const bool current = index.data(KavelinWorkspacePickerDialog::currentRole).toBool();
        // Takes 2 px off the top and bottom, so a 48 px row gets a 44 px box and neighbouring
        // fills stay 4 px apart.
        const QRectF box = QRectF(option.rect).adjusted(0, 2, 0, -2);
        // The view paints its rows with one painter, so pen, brush, font and render hint must be
        // restored or they leak into the next row.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (current || (option.state & QStyle::State_MouseOver)) {
            QColor fill = theme.scheme.primary;
            // The current row keeps its stronger tint under the mouse too; the light one is for
            // hovering over other rows.
            fill.setAlphaF(current ? 0.14 : 0.06);
            p->setPen(Qt::NoPen);
            p->setBrush(fill);
            p->drawRoundedRect(box, 10, 10);
        }
        const QColor ink = current ? theme.scheme.primary : theme.scheme.onSurface;
        const QRectF icon(box.left() + 12, box.center().y() - 11, 22, 22);
        shell_icons::paint(*p, current ? KavelinShellIcon::checkCircle : KavelinShellIcon::workspace, icon,
                           current ? theme.scheme.primary : theme.muted());
        QFont font = option.font;
        font.setWeight(current ? QFont::DemiBold : QFont::Normal);
        p->setFont(font);
        p->setPen(ink);
        // Text starts 16 px after the icon and ends 12 px before the box edge. With the box at x =
        // 0 the icon spans 12 to 34, so the text begins at 50.
        const QRectF text = box.adjusted(icon.right() - box.left() + 16, 0, -12, 0);
        // Elision measures with the weighted font set above, not option.font: the current row's
        // DemiBold text may be wider and would otherwise be cut without an ellipsis.
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, int(text.width())));
        p->restore();
    }
};

} // namespace workspace_picker

KavelinWorkspacePickerDialog::KavelinWorkspacePickerDialog(QList<KavelinWorkspaceContext> workspaces,
                                                           std::optional<QString> currentWorkspaceId, QWidget *parent,
                                                           privacy::KavelinPrivacyMaskingController *controller)
    : QWidget(parent), _workspaces(std::move(workspaces)), _currentId(std::move(currentWorkspaceId)) {
    setObjectName(QStringLiteral("kavelin-workspace-picker"));
    // Leaves the corners outside the rounded panel drawn by paintEvent() see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 12, 16);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new KavelinIconView(KavelinShellIcon::accountTree, 22, KavelinIconView::Tone::primary));
    auto *title = new QLabel(QStringLiteral("Sélectionner un workspace"));
    title->setObjectName(QStringLiteral("kavelin-workspace-picker-title"));
    QFont titleFont = kavelinScaledFont(title->font(), 1.15);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    header->addWidget(title, 1);
    auto *close = new QToolButton;
    close->setObjectName(QStringLiteral("kavelin-workspace-picker-close"));
    close->setToolTip(QStringLiteral("Fermer"));
    close->setAutoRaise(true);
    close->setFixedSize(36, 36);
    auto *closeIcon = new KavelinIconView(KavelinShellIcon::close, 18, KavelinIconView::Tone::muted, close);
    // Centres the 18 px icon in the 36 px button: (36 - 18) / 2 = 9.
    closeIcon->move(9, 9);
    // The icon is a child widget lying over the button; without this it would receive the presses
    // meant for the button.
    closeIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    ui::accessibility::setControl(close, close->objectName(), QStringLiteral("Fermer"));
    header->addWidget(close);
    column->addLayout(header);

    auto *searchRow = new QHBoxLayout;
    searchRow->setSpacing(8);
    searchRow->addWidget(new KavelinIconView(KavelinShellIcon::search, 20, KavelinIconView::Tone::muted));
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("kavelin-workspace-search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher un workspace"));
    _search->setAccessibleName(QStringLiteral("Rechercher un workspace"));
    _search->setClearButtonEnabled(true);
    _search->setMinimumHeight(40);
    searchRow->addWidget(_search, 1);
    column->addLayout(searchRow);

    _body = new QStackedWidget;
    _model = new QStandardItemModel(this);
    _results = new QListView;
    _results->setObjectName(QStringLiteral("kavelin-workspace-results"));
    _results->setModel(_model);
    // A view does not take ownership of its delegate, so the delegate is parented to the list to
    // be deleted with it.
    _results->setItemDelegate(new workspace_picker::RowDelegate(_results));
    _results->setFrameShape(QFrame::NoFrame);
    _results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The highlight comes from currentRole alone, so clicking a row does not leave a second,
    // selection-based mark.
    _results->setSelectionMode(QAbstractItemView::NoSelection);
    _results->setMouseTracking(true);
    _results->setUniformItemSizes(true);
    _results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Viewport and list both stay unfilled, so the raised panel behind them shows through.
    _results->viewport()->setAutoFillBackground(false);
    _results->setAutoFillBackground(false);
    _results->setAccessibleName(QStringLiteral("Workspaces"));
    _empty = new QLabel(QStringLiteral("Aucun workspace trouvé"));
    _empty->setObjectName(QStringLiteral("kavelin-workspace-no-results"));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setForegroundRole(QPalette::PlaceholderText);
    _body->addWidget(_results);
    _body->addWidget(_empty);
    column->addWidget(_body, 1);

    connect(_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Stored as typed; trimming and lowercasing happen in the filter.
        _query = text;
        rebuild();
    });
    // Return chooses the result when the search left exactly one.
    connect(_search, &QLineEdit::returnPressed, this, [this]() {
        if (_model->rowCount() == 1) choose(_model->index(0, 0).data(idRole).toString());
    });
    connect(_results, &QListView::clicked, this,
            [this](const QModelIndex &index) { choose(index.data(idRole).toString()); });
    connect(_results, &QListView::activated, this,
            [this](const QModelIndex &index) { choose(index.data(idRole).toString()); });
    connect(close, &QToolButton::clicked, this, &KavelinWorkspacePickerDialog::closeRequested);
    // Names follow the privacy mode for as long as the dialog is open; the first call builds the rows.
    privacy::PrivacyMaskingBuilder::watch(this, [this](bool masked) {
        // Set before rebuild(), which uses it for both matching and row text. The watch is
        // installed after the model, list and empty label exist because rebuild() touches all of
        // them.
        _masked = masked;
        rebuild();
    }, controller);
    _search->setFocus();
}

// Goes through the field, so its textChanged handler updates the query and the rows; setting the
// text it already holds emits nothing and rebuilds nothing.
void KavelinWorkspacePickerDialog::setQuery(const QString &text) { _search->setText(text); }

// Refills the model from the full list, so a shorter query brings back rows an earlier one
// removed. Model indexes taken before the call are no longer valid afterwards.
void KavelinWorkspacePickerDialog::rebuild() {
    _model->clear();
    const QString current = _currentId.value_or(QString());
    for (const KavelinWorkspaceContext &workspace : kavelinWorkspacePickerResults(_workspaces, _query, _masked)) {
        auto *item = new QStandardItem(kavelinWorkspaceDisplayName(workspace, _masked));
        // Rows are a filtered subset, so a row number does not index the workspace list; handlers
        // read the id from the row instead.
        item->setData(workspace.workspaceId, idRole);
        // The has_value() test keeps a workspace with an empty id from being marked when there is
        // no current workspace, since value_or() yields an empty string then.
        item->setData(_currentId.has_value() && workspace.workspaceId == current, currentRole);
        item->setData(QStringLiteral("workspace-") + workspace.workspaceId, keyRole);
        _model->appendRow(item);
    }
    _body->setCurrentWidget(_model->rowCount() > 0 ? static_cast<QWidget *>(_results) : _empty);
    // Keeps the current workspace in view after each refill; skipped when the search filtered it
    // out.
    if (const int row = selectedRow(); row >= 0) _results->scrollTo(_model->index(row, 0));
}

QStringList KavelinWorkspacePickerDialog::shownIds() const {
    QStringList ids;
    for (int row = 0; row < _model->rowCount(); ++row) ids << _model->index(row, 0).data(idRole).toString();
    return ids;
}

// Returns the first row marked current, or -1 when there is none, including when the query hides
// it. Callers must test for -1 before using the row.
int KavelinWorkspacePickerDialog::selectedRow() const {
    for (int row = 0; row < _model->rowCount(); ++row)
        if (_model->index(row, 0).data(currentRole).toBool()) return row;
    return -1;
}

bool KavelinWorkspacePickerDialog::showsNoResults() const { return _body->currentWidget() == _empty; }

void KavelinWorkspacePickerDialog::choose(const QString &workspaceId) {
    // An index without data also reads as an empty string, so such a row never emits a choice.
    if (!workspaceId.isEmpty()) emit chosen(workspaceId);
}

QSize KavelinWorkspacePickerDialog::sizeHint() const {
    // As tall as the overlay allows; the popup frame bounds it to the window less its margin.
    return {dialogWidth, 4000};
}

void KavelinWorkspacePickerDialog::showEvent(QShowEvent *event) {
    // The overlay holds no palette of the look: texts and the field take the look's own.
    setPalette(kavelinThemeOf(this).palette());
    QWidget::showEvent(event);
    // Typing starts in the search: the overlay places its own focus while it opens, so the
    // field takes it once the opening is done.
    QMetaObject::invokeMethod(_search, [search = QPointer<QLineEdit>(_search)]() {
        // The popup may be hidden again before the queued call runs; focus is then left alone.
        if (search && search->isVisible()) search->setFocus(Qt::PopupFocusReason);
    }, Qt::QueuedConnection);
}

void KavelinWorkspacePickerDialog::paintEvent(QPaintEvent *) {
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.tokenSet().border, 1));
    p.setBrush(theme.tokenSet().raised);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole border inside the
    // widget: at width 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

namespace workspace_picker {

// Parameters are taken by value because the coroutine suspends while the popup is open and
// references to the caller's arguments could dangle. The QPointer reads as null if the context
// widget is destroyed before it is used.
Task<std::optional<QString>> run(QPointer<QWidget> context, QList<KavelinWorkspaceContext> workspaces,
                                 std::optional<QString> currentWorkspaceId) {
    // Captures copies, so the builder does not depend on the lifetime of the parameters.
    message::KavelinPopupBuilder builder = [workspaces, currentWorkspaceId](QWidget *) -> QWidget * {
        auto *dialog = new KavelinWorkspacePickerDialog(workspaces, currentWorkspaceId);
        // The dialog is also the receiver context, so these connections end with it and the
        // captured pointer is not used after its deletion.
        QObject::connect(dialog, &KavelinWorkspacePickerDialog::chosen, dialog,
                         [dialog](const QString &id) { message::closeKavelinPopup(dialog, id); });
        QObject::connect(dialog, &KavelinWorkspacePickerDialog::closeRequested, dialog,
                         [dialog]() { message::closeKavelinPopup(dialog); });
        return dialog;
    };
    const QVariant result = co_await message::showKavelinDialog(context.data(), builder);
    // Only a string counts as a choice; any other result means the dialog ended without one.
    if (result.typeId() != QMetaType::QString) co_return std::nullopt;
    co_return result.toString();
}

} // namespace workspace_picker

Task<std::optional<QString>> showKavelinWorkspacePickerDialog(QWidget *context, QList<KavelinWorkspaceContext> workspaces,
                                                              std::optional<QString> currentWorkspaceId) {
    // Not a coroutine itself: it hands on the task from run(), turning the raw context pointer
    // into a guarded one.
    return workspace_picker::run(context, std::move(workspaces), std::move(currentWorkspaceId));
}

} // namespace kavelin::workspace
