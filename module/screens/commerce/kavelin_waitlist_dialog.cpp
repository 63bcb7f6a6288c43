/*
 * Lists waiting entries page by page and lets the user edit, withdraw or, when opened for a
 * conversation, add one. The model holds the rows and the grid draws them; a click on a tile comes
 * back as a row and an action number. Editing and withdrawing do not change the rows themselves:
 * on success they load the first page again, so what is shown comes from the backend. The loading
 * flag, error, paging flag and rows are shared state that one method turns into widget visibility
 * and enabling, so it has to run after a change to them.
 */
#include "commerce/kavelin_waitlist_dialog.h"

#include "commerce/kavelin_product_terms_editor.h"
#include "commerce/kavelin_waitlist_tile.h"
#include "management/kavelin_card_grid.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/privacy_masking_builder.h"
#include "theme/kavelin_theme_scope.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;

namespace waitlist_dialog {

constexpr int kWidth = 700;
constexpr int kListHeight = 300;

// The hourglass before the title, in the title's ink.
class TitleGlyph final : public QWidget {
public:
    TitleGlyph() { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The ink is looked up on each paint, so a theme change shows at the next repaint.
        paintManagementGlyph(p, ManagementGlyph::hourglass, QRectF(rect()), theme::kavelinThemeOf(this).scheme.onSurface);
    }
};

} // namespace waitlist_dialog

KavelinWaitlistDialog::KavelinWaitlistDialog(QString workspaceId, std::optional<QString> conversationId,
                                             KavelinWaitlistDependencies dependencies, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)),
      _dependencies(std::move(dependencies)) {
    namespace d = waitlist_dialog;
    setObjectName(QStringLiteral("kavelin-waitlist-dialog"));
    auto *list = new QWidget;
    auto *listColumn = new QVBoxLayout(list);
    listColumn->setContentsMargins(0, 0, 8, 0);
    listColumn->setSpacing(10);
    _empty = new QLabel(QStringLiteral("Aucune attente. Ajoutez une conversation depuis son icône Liste d’attente."));
    _empty->setObjectName(QStringLiteral("kavelin-waitlist-empty"));
    _empty->setWordWrap(true);
    setWorkspaceLabelInk(_empty, WorkspaceLabelInk::muted);
    listColumn->addWidget(_empty);
    _model = new KavelinWaitlistModel(this);
    _grid = new KavelinCardGrid([](int) { return 1; }, 8, QStringLiteral("kavelin-waitlist-grid-"));
    _grid->setModel(_model);
    _grid->setItemDelegate(new KavelinWaitlistTileDelegate(_model, _grid));
    connect(_grid, &KavelinCardGrid::triggered, this, &KavelinWaitlistDialog::tileTriggered);
    // Tiles are painted by the delegate and are not widgets, so a change of masking needs an
    // explicit repaint of the viewport.
    privacy::PrivacyMaskingBuilder::watch(_grid, [this](bool) { _grid->viewport()->update(); });
    listColumn->addWidget(_grid);
    _more = new KavelinManagementButton(QStringLiteral("Afficher la suite"), KavelinManagementButton::Kind::text);
    _more->setObjectName(QStringLiteral("kavelin-waitlist-more"));
    connect(_more, &QAbstractButton::clicked, this, [this]() {
        // Asks for the page after the last row shown; the error and refresh buttons use the
        // default and start from the first page.
        Task<void> loading = load(true);
        Q_UNUSED(loading);
    });
    listColumn->addWidget(_more, 0, Qt::AlignHCenter);
    listColumn->addStretch(1);

    QLabel *title = nullptr;
    QVBoxLayout *layout = kavelinCatalogDialogColumn(this, QStringLiteral("Liste d’attente"), list, d::kListHeight, &title, d::kWidth);
    // The shared helper has already placed the title. It is taken out of the column, which does
    // not delete it, and put back beside the glyph in a row of its own.
    layout->removeWidget(title);
    auto *heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(new d::TitleGlyph);
    heading->addWidget(title, 1);
    layout->insertLayout(0, heading);
    auto *intro = new QLabel(QStringLiteral("Cette liste garde une demande en attente pour un produit, une boutique et un workspace jusqu’à "
                                            "la date choisie. Elle permet de retrouver, modifier ou retirer l’attente. Elle ne déclenche "
                                            "aucun message à l’échéance et reste distincte de Queue Delay et de la liste noire."));
    intro->setWordWrap(true);
    intro->setMaximumWidth(d::kWidth);
    setWorkspaceLabelInk(intro, WorkspaceLabelInk::muted);
    // Together with the heading at 0, the inserts at 1 to 4 push the list down and fix the order:
    // intro, history switch, progress, error. Changing one index shifts the widgets after it.
    layout->insertWidget(1, intro);
    _historySwitch = new QCheckBox(QStringLiteral("Afficher aussi les attentes expirées ou retirées"));
    _historySwitch->setObjectName(QStringLiteral("kavelin-waitlist-history"));
    setWorkspaceLabelInk(_historySwitch, WorkspaceLabelInk::onSurface);
    connect(_historySwitch, &QCheckBox::toggled, this, [this](bool on) { setHistory(on); });
    layout->insertWidget(2, _historySwitch);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("kavelin-waitlist-progress"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    layout->insertWidget(3, _progress);
    _errorButton = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _errorButton->setObjectName(QStringLiteral("kavelin-waitlist-error"));
    connect(_errorButton, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    });
    layout->insertWidget(4, _errorButton, 0, Qt::AlignLeft);

    auto *actions = new QHBoxLayout;
    _refresh = new KavelinManagementButton(QStringLiteral("Actualiser"), KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _refresh->setObjectName(QStringLiteral("kavelin-waitlist-refresh"));
    connect(_refresh, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    });
    actions->addWidget(_refresh);
    actions->addStretch(1);
    // An entry needs a conversation. A list opened for the whole workspace has none to offer, so
    // it gets no add button, and applyState tests the pointer before using it.
    if (_conversationId) {
        _add = new KavelinManagementButton(QStringLiteral("Mettre en attente"), KavelinManagementButton::Kind::tonal, ManagementGlyph::add);
        _add->setObjectName(QStringLiteral("kavelin-waitlist-add"));
        connect(_add, &QAbstractButton::clicked, this, [this]() {
            Task<void> editing = openEditor(std::nullopt);
            Q_UNUSED(editing);
        });
        actions->addWidget(_add);
    }
    _close = new KavelinManagementButton(QStringLiteral("Fermer"), KavelinManagementButton::Kind::text);
    _close->setObjectName(QStringLiteral("kavelin-waitlist-close"));
    // Closing is allowed during a load; the coroutine notices through its guarded pointer that the
    // dialog is gone.
    connect(_close, &QAbstractButton::clicked, this, [this]() { closeKavelinPopup(this); });
    actions->addWidget(_close);
    layout->addLayout(actions);
    applyState();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinWaitlistDialog::~KavelinWaitlistDialog() = default;

const QList<Json> &KavelinWaitlistDialog::rows() const { return _model->rows(); }

// Derives the widgets from the shared state. The empty text waits until loading has ended, so it
// does not flash before the first answer, while existing rows stay visible during a reload.
void KavelinWaitlistDialog::applyState() {
    _progress->setVisible(_loading);
    _errorButton->setText(_error.value_or(QString()));
    _errorButton->setVisible(_error.has_value());
    _errorButton->setEnabled(!_loading);
    _historySwitch->setEnabled(!_loading);
    _empty->setVisible(_model->rows().isEmpty() && !_loading);
    _grid->setVisible(!_model->rows().isEmpty());
    _model->setBusy(_loading);
    _more->setVisible(_hasMore);
    _more->setEnabled(!_loading);
    _refresh->setEnabled(!_loading);
    if (_add) _add->setEnabled(!_loading);
}

// Fetches one page and either replaces or extends the rows. The no-workspace branch returns before
// the counter of finished loads is raised; failed loads do count.
Task<void> KavelinWaitlistDialog::load(bool append) {
    QPointer<KavelinWaitlistDialog> self(this);
    if (_workspaceId.isEmpty()) {
        // Nothing is asked without a workspace.
        _loading = false;
        _empty->setText(QStringLiteral("Sélectionnez un workspace pour afficher sa liste d’attente."));
        applyState();
        co_return;
    }
    _loading = true;
    _error.reset();
    applyState();
    std::optional<QString> after;
    // The id of the last row is the cursor: with rows 5 and 9 shown, appending asks for what
    // follows 9. Without append, or with no rows yet, no cursor is sent and the first page is
    // requested.
    if (append && !_model->rows().isEmpty()) after = kavelinWaitlistText(_model->rows().constLast(), "id");
    const KavelinWaitlistRepository repository(_dependencies.invoke);
    Task<Json> listing = repository.list(_workspaceId, after, _conversationId, _history);
    std::optional<Json> answer;
    try {
        answer = co_await std::move(listing);
    } catch (...) {
        answer.reset();
    }
    // The wait may outlive the dialog, so this test comes before any member is touched, whether
    // the call succeeded or threw.
    if (!self) co_return;
    if (answer) {
        QList<Json> rows;
        const Json &listed = json::member(*answer, "rows");
        // Entries that are not objects are skipped, and an answer without a rows array counts as
        // an empty page. A plain load then clears the list, while an append leaves it as it is.
        if (listed.is_array())
            for (const Json &row : listed)
                if (row.is_object()) rows.append(row);
        if (append) self->_model->append(rows);
        else self->_model->setRows(rows);
        const Json &more = json::member(*answer, "has_more");
        // Anything but a true boolean, such as a missing value or the number 1, hides the button
        // for the next page.
        self->_hasMore = more.is_boolean() && more.get<bool>();
    } else {
        // The rows already shown stay.
        self->_error = QStringLiteral("Liste indisponible. Réessayez.");
    }
    self->_loading = false;
    ++self->_finishedLoads;
    self->applyState();
}

void KavelinWaitlistDialog::setHistory(bool on) {
    // Refused while loading, because the filter is sent with the request and a change would not
    // match the answer under way. An equal value does nothing, which avoids a needless reload.
    if (_loading || on == _history) return;
    _history = on;
    // When the change comes from code, setChecked would emit toggled and call this method again;
    // the blocker keeps it silent.
    const QSignalBlocker quiet(_historySwitch);
    _historySwitch->setChecked(on);
    Task<void> loading = load();
    Q_UNUSED(loading);
}

void KavelinWaitlistDialog::tileTriggered(int row, int action) {
    if (_loading || row < 0 || row >= _model->rows().size()) return;
    // The row is copied because a reload can replace the model's rows while the editor or the
    // confirmation is open.
    const Json picked = _model->row(row);
    if (KavelinWaitlistTileAction(action) == KavelinWaitlistTileAction::edit) {
        Task<void> editing = openEditor(picked);
        Q_UNUSED(editing);
    } else if (KavelinWaitlistTileAction(action) == KavelinWaitlistTileAction::withdraw) {
        Task<void> withdrawing = withdraw(picked);
        Q_UNUSED(withdrawing);
    }
}

Task<void> KavelinWaitlistDialog::openEditor(std::optional<Json> row) {
    QPointer<KavelinWaitlistDialog> self(this);
    // An existing row brings its own conversation, which is what makes editing work in the
    // workspace-wide list. A new entry takes the dialog's conversation, and with neither the
    // editor does not open.
    const QString conversation = row ? kavelinWaitlistText(*row, "conversation_id") : _conversationId.value_or(QString());
    if (conversation.isEmpty()) co_return;
    const bool saved = co_await KavelinWaitlistEditor::open(this, _workspaceId, conversation, row, _dependencies);
    // A cancelled editor leaves the list as it was; just a saved entry causes a reload.
    if (!self || !saved) co_return;
    co_await self->load();
}

// Suspends once for the confirmation and once for the cancellation, and checks after each that the
// dialog still exists.
Task<void> KavelinWaitlistDialog::withdraw(Json row) {
    QPointer<KavelinWaitlistDialog> self(this);
    const bool confirmed = co_await confirmManagementAction(
        this, QStringLiteral("kavelin-waitlist-withdraw"), QStringLiteral("Retirer de la liste d’attente ?"),
        QStringLiteral("La protection de cette boutique sera levée. Aucun message ne sera envoyé. Les autres protections restent actives."),
        QStringLiteral("Annuler"), QStringLiteral("Retirer"));
    if (!self || !confirmed) co_return;
    // Raised after the confirmation, so that answering no leaves the dialog's state untouched. It
    // disables the controls for the duration of the call.
    self->_loading = true;
    self->applyState();
    const KavelinWaitlistRepository repository(self->_dependencies.invoke);
    Task<void> cancelling = repository.cancel(self->_workspaceId, std::move(row));
    bool withdrawn = false;
    try {
        co_await std::move(cancelling);
        withdrawn = true;
    } catch (...) {
        withdrawn = false;
    }
    if (!self) co_return;
    if (withdrawn) {
        // load keeps the loading flag raised and lowers it itself at the end, so it is not reset
        // here.
        co_await self->load();
        co_return;
    }
    // No reload follows a refusal, so the flag must be lowered here or the controls would stay
    // disabled. The rows remain, and the message appears on the button that reloads the list.
    self->_loading = false;
    self->_error = QStringLiteral("Retrait refusé : rechargez la liste.");
    self->applyState();
}

} // namespace kavelin::commerce
