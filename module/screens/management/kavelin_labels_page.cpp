/*
 * Runs the labels page: it reads a workspace's labels and the right to change them, shows them
 * filtered, and creates, copies, edits or deletes them. view() derives the page's state from the
 * last accepted load, showState() applies it to the widgets, and rebuildGrid() hands the filtered
 * labels to the model. Label writes go through the form: the edit dialog and a catalogue copy fill
 * its fields, and save() reads them back. _editingId and _customizing decide what a save does, and
 * while _saving is set, save(), edit() and confirmDelete() refuse to start.
 */
#include "management/kavelin_labels_page.h"

#include "management/kavelin_label_edit_dialog.h"
#include "management/kavelin_labels_filter.h"
#include "management/kavelin_labels_form.h"
#include "management/kavelin_labels_grid.h"
#include "management/kavelin_management_kit.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "theme/kavelin_theme_scope.h"
#include "workspace_actions/kavelin_workspace_actions_service.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

// A null service is replaced by a default one, so the coroutines can use _service without a check.
KavelinLabelsPage::KavelinLabelsPage(KavelinAccessContext context, std::shared_ptr<KavelinWorkspaceActionsService> service,
                                     QWidget *parent)
    : KavelinManagementPage(std::move(context), parent),
      _service(service ? std::move(service) : std::make_shared<KavelinWorkspaceActionsService>()) {
    setObjectName(QStringLiteral("kavelin-labels-page"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    _spinner = centredManagementContent(new KavelinBusyRing(32, 3, kavelinThemeOf(this).scheme.primary));
    _spinner->setObjectName(QStringLiteral("kavelin-labels-loading"));
    auto *retry = new KavelinManagementButton(QStringLiteral("Réessayer le chargement"), KavelinManagementButton::Kind::filled,
                                              ManagementGlyph::refresh);
    retry->setObjectName(QStringLiteral("kavelin-labels-retry"));
    _failed = centredManagementContent(retry);
    _failed->setObjectName(QStringLiteral("kavelin-labels-error"));
    _loaded = new QWidget;
    auto *loaded = new QVBoxLayout(_loaded);
    loaded->setContentsMargins(0, 0, 0, 0);
    loaded->setSpacing(16);
    _form = new KavelinLabelsForm;
    _search = new KavelinLabelsSearchBar;
    _model = new KavelinLabelsModel(this);
    _grid = kavelinLabelsGrid(_model);
    auto *empty = new QLabel(QStringLiteral("Aucune étiquette pour cette recherche."));
    empty->setObjectName(QStringLiteral("kavelin-labels-empty"));
    empty->setAlignment(Qt::AlignCenter);
    setWorkspaceLabelInk(empty, WorkspaceLabelInk::muted);
    _empty = empty;
    loaded->addWidget(_form);
    loaded->addWidget(_search);
    loaded->addWidget(_empty);
    loaded->addWidget(_grid);
    column->addWidget(_spinner);
    column->addWidget(_failed);
    column->addWidget(_loaded);

    _reload = installManagementFrame(this, _context, body,
                                     {QStringLiteral("Étiquettes"), QStringLiteral("Catalogue Kavelin et étiquettes propres au workspace."),
                                      KavelinShellIcon::label, 1680, QStringLiteral("Recharger les étiquettes"),
                                      ManagementGlyph::refresh, QStringLiteral("kavelin-labels-reload")});

    connect(_reload, &QAbstractButton::clicked, this, &KavelinLabelsPage::refresh);
    connect(retry, &QAbstractButton::clicked, this, &KavelinLabelsPage::refresh);
    // A search filters the labels already held and asks the service for nothing.
    connect(_search, &KavelinLabelsSearchBar::changed, this, [this]() { rebuildGrid(); });
    connect(_grid, &KavelinCardGrid::triggered, this, &KavelinLabelsPage::cardTriggered);
    // Here and below the Task handle is dropped at once, so the coroutine has to go on without it
    // and deal with its own failures; no caller is left to catch them.
    connect(_form, &KavelinLabelsForm::saveRequested, this, [this]() {
        Task<void> saving = save(currentCanLabel());
        Q_UNUSED(saving);
    });
    connect(_form, &KavelinLabelsForm::cancelRequested, this, [this]() {
        clearEditor(false);
        showState();
    });
    connect(_form, &KavelinLabelsForm::customColorRequested, this, [this]() {
        Task<void> choosing = chooseCustomColor();
        Q_UNUSED(choosing);
    });
    // The first load starts last because its end touches the form, the search bar and the grid,
    // which must all exist by then.
    clearEditor(false);
    showState();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinLabelsPage::~KavelinLabelsPage() = default;

KavelinLabelsPage::View KavelinLabelsPage::view() const {
    // The order of these tests matters. An error hides labels kept from an earlier load, and
    // labels read for another workspace count as still loading. During a plain reload nothing here
    // changes, so the loaded cards stay on screen until the new ones arrive.
    if (!_anyFinished) return View::loading;
    if (_error) return View::failed;
    if (!_data || _data->workspaceId != workspaceId()) return View::loading;
    return View::loaded;
}

// Only the loaded view guarantees that _data is set, so that test must come first.
bool KavelinLabelsPage::currentCanLabel() const { return view() == View::loaded && _data->canLabel; }

QList<KavelinWorkspaceLabel> KavelinLabelsPage::filteredLabels() const {
    if (!_data) return {};
    return KavelinLabelsFilter::apply(_data->labels, _search->field()->text());
}

void KavelinLabelsPage::setAccessContext(KavelinAccessContext context) {
    const QString before = workspaceId();
    _context = std::move(context);
    // A new context for the same workspace is stored without a reload, which keeps what the user
    // is typing. Another workspace clears the fields and the search, since an editing id from the
    // old one means nothing there.
    if (before == workspaceId()) return;
    clearEditor(true);
    refresh();
}

void KavelinLabelsPage::refresh() {
    Task<void> loading = load();
    Q_UNUSED(loading);
    showState();
}

Task<void> KavelinLabelsPage::load() {
    QPointer<KavelinLabelsPage> self(this);
    // Each load takes the next number. If load 5 is still waiting when load 6 starts, 5 finds the
    // counter at 6 when it resumes and leaves the page alone.
    const quint64 generation = ++_loadGeneration;
    const QString workspace = workspaceId();
    // The local shared pointer keeps the service alive across the waits even if the page is
    // destroyed meanwhile.
    std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    ViewData data;
    data.workspaceId = workspace;
    std::exception_ptr failure;
    // Without a workspace nothing is read, and the load still ends normally: the page leaves the
    // spinner and shows an empty list.
    if (!workspace.isEmpty()) {
        try {
            Task<QList<KavelinWorkspaceLabel>> reading = service->labelsList(workspace);
            data.labels = co_await std::move(reading);
            try {
                Task<KavelinActionCapabilities> asking = service->capabilities(workspace);
                data.canLabel = (co_await std::move(asking)).canLabel;
            } catch (...) {
                // Rights that cannot be read leave the labels read-only.
                data.canLabel = false;
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // Only the newest load may change the page; an older one keeps running and is dropped.
    if (!self || generation != self->_loadGeneration) co_return;
    self->_anyFinished = true;
    self->_error = failure;
    // A failed load leaves the earlier labels in _data; view() hides them while _error is set. A
    // later success clears _error, because failure is then null.
    if (!failure) self->_data = std::move(data);
    ++self->_finishedLoads;
    self->rebuildGrid();
    self->showState();
    // Emitted last, so listeners find the grid and the view already up to date.
    emit self->loadFinished();
}

void KavelinLabelsPage::clearEditor(bool clearSearch) {
    // With both cleared, the next save creates a label. edit() and customize() each set one and
    // clear the other, so the two are not active together.
    _editingId.reset();
    _customizing = false;
    _form->nameField()->clear();
    _form->colorField()->setText(QString::fromLatin1(kDefaultColor));
    if (clearSearch) _search->field()->clear();
}

void KavelinLabelsPage::showState() {
    // Exactly one of the three areas is visible, as each is compared with the same view.
    const View now = view();
    _spinner->setVisible(now == View::loading);
    _failed->setVisible(now == View::failed);
    _loaded->setVisible(now == View::loaded);
    _form->setState(currentCanLabel(), _editingId.has_value() || _customizing, _customizing, _saving);
}

void KavelinLabelsPage::rebuildGrid() {
    // The count, the empty line and the cards all come from this one list, so they cannot
    // disagree.
    const QList<KavelinWorkspaceLabel> shown = filteredLabels();
    _search->setCount(int(shown.size()));
    _empty->setVisible(shown.isEmpty());
    _grid->setVisible(!shown.isEmpty());
    _model->setLabels(shown, currentCanLabel());
}

void KavelinLabelsPage::cardTriggered(int row, int action) {
    if (row < 0 || row >= _model->rowCount()) return;
    // Copied, because the actions below can outlast this call and a reload replaces the model's
    // list.
    const KavelinWorkspaceLabel label = _model->label(row);
    const bool canLabel = _model->canLabel();
    switch (KavelinLabelCardAction(action)) {
    case KavelinLabelCardAction::tap:
        if (_model->rules(row).copyable) {
            customize(label);
            return;
        }
        // A tap on a card that is not copyable is treated as a press on edit, and edit() itself
        // turns away a label whose canEdit is false.
        [[fallthrough]];
    case KavelinLabelCardAction::edit: {
        Task<void> editing = edit(label);
        Q_UNUSED(editing);
        return;
    }
    case KavelinLabelCardAction::customize:
        customize(label);
        return;
    case KavelinLabelCardAction::remove: {
        Task<void> deleting = confirmDelete(label, canLabel);
        Q_UNUSED(deleting);
        return;
    }
    default:
        return;
    }
}

// "urgent" and "Urgent" are one label to the agents who pick them: a workspace label other than
// the one edited must not carry the name in another case. A catalogue label may (its copy hides it).
bool KavelinLabelsPage::namesAnotherWorkspaceLabel(const QString &name) const {
    if (!_data) return false;
    // A copy has no id to skip, so it is checked against every workspace label. When label A,
    // named "Urgent", is being edited, typing "urgent" passes, but the same name on workspace
    // label B is refused.
    const std::optional<QString> editing = _customizing ? std::nullopt : _editingId;
    for (const KavelinWorkspaceLabel &label : _data->labels) {
        if (!label.isWorkspaceOwned() || (editing && label.id == *editing)) continue;
        if (label.name.trimmed().compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

Task<void> KavelinLabelsPage::save(bool canLabel) {
    if (!canLabel || _saving) co_return;
    QPointer<KavelinLabelsPage> self(this);
    // Fields are read before the first wait, so later typing cannot change what is sent. The name
    // is trimmed here because namesAnotherWorkspaceLabel() trims just the stored names.
    const QString name = _form->nameField()->text().trimmed();
    const QString color = _form->colorField()->text().trimmed();
    if (name.isEmpty()) {
        showManagementSnack(this, QStringLiteral("Le nom de l’étiquette est obligatoire."));
        co_return;
    }
    static const QRegularExpression format(QStringLiteral("^#?[0-9A-Fa-f]{6}$"));
    if (!format.match(color).hasMatch()) {
        showManagementSnack(this, QStringLiteral("La couleur doit respecter le format #RRGGBB."));
        co_return;
    }
    if (namesAnotherWorkspaceLabel(name)) {
        showManagementSnack(this, QStringLiteral("Une étiquette de ce workspace porte déjà ce nom."));
        co_return;
    }
    // Labels are stored as "#RRGGBB" in capitals, whatever was typed.
    const QString stored = QStringLiteral("#") + (color.startsWith(QLatin1Char('#')) ? color.mid(1) : color).toUpper();
    const QString workspace = workspaceId();
    // A copy is sent without an id, like a new label; only an edit names the label it changes.
    const std::optional<QString> labelId = _customizing ? std::nullopt : _editingId;
    _saving = true;
    showState();
    std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    bool saved = false;
    try {
        Task<void> writing = service->labelUpsert(stored, name, workspace, labelId);
        co_await std::move(writing);
        saved = true;
    } catch (...) {
        saved = false;
    }
    if (!self) co_return;
    // If the page moved to another workspace during the write, its editor was already cleared and
    // the outcome is not announced there. After a failure the fields and the editing state stay,
    // so the user can try again.
    if (self->workspaceId() == workspace) {
        if (saved) {
            self->clearEditor(false);
            self->refresh();
            showManagementSnack(self, QStringLiteral("Étiquette enregistrée."));
        } else {
            showManagementSnack(self, QStringLiteral("Impossible d’enregistrer cette étiquette."));
        }
    }
    // Cleared whatever the outcome or workspace, otherwise the form would stay in its saving state
    // and refuse later saves.
    self->_saving = false;
    self->showState();
}

// The label is taken by value so that it lives in the coroutine while the dialog is open; a
// reference could dangle by then.
Task<void> KavelinLabelsPage::edit(KavelinWorkspaceLabel label) {
    if (!label.canEdit || _saving) co_return;
    QPointer<KavelinLabelsPage> self(this);
    const QString workspace = workspaceId();
    Task<std::optional<KavelinLabelEditResult>> asking =
        showKavelinLabelEditDialog(this, label.name, label.color.isEmpty() ? QString::fromLatin1(kDefaultColor) : label.color, false);
    const std::optional<KavelinLabelEditResult> result = co_await std::move(asking);
    if (!result || !self || self->workspaceId() != workspace) co_return;
    // Set before save() runs, because save() takes from it both the id to send and the label to
    // skip in the name check. If save() refuses the values, they stay in the form, ready to be
    // corrected.
    self->_editingId = label.id;
    self->_customizing = false;
    self->_form->nameField()->setText(result->name);
    self->_form->colorField()->setText(result->color);
    self->showState();
    // Saved at once, under the rights the page holds now.
    Task<void> saving = self->save(self->currentCanLabel());
    co_await std::move(saving);
}

void KavelinLabelsPage::customize(const KavelinWorkspaceLabel &label) {
    // A workspace label is edited in place; only a catalogue label is copied.
    if (label.isWorkspaceOwned()) {
        Task<void> editing = edit(label);
        Q_UNUSED(editing);
        return;
    }
    // This only prepares the form. Nothing is written until the save button is pressed, unlike
    // edit(), which saves straight after its dialog.
    _editingId.reset();
    _customizing = true;
    _form->nameField()->setText(label.name);
    _form->colorField()->setText(label.color.isEmpty() ? QString::fromLatin1(kDefaultColor) : label.color);
    showState();
}

Task<void> KavelinLabelsPage::chooseCustomColor() {
    QPointer<KavelinLabelsPage> self(this);
    const bool editing = _editingId.has_value() || _customizing;
    Task<std::optional<KavelinLabelEditResult>> asking =
        showKavelinLabelEditDialog(this, _form->nameField()->text(), _form->colorField()->text(), !editing);
    const std::optional<KavelinLabelEditResult> result = co_await std::move(asking);
    if (!result || !self) co_return;
    // The answer goes into the fields and is not saved. The editing state is left as it was, so a
    // label being edited is still the one a later save changes.
    self->_form->nameField()->setText(result->name);
    self->_form->colorField()->setText(result->color);
}

Task<void> KavelinLabelsPage::confirmDelete(KavelinWorkspaceLabel label, bool canLabel) {
    // The rights are tested before the question is asked, so the user is not asked to confirm
    // something the page would refuse.
    if (!canLabel || !label.canEdit || _saving) co_return;
    QPointer<KavelinLabelsPage> self(this);
    Task<bool> asking = confirmManagementAction(
        this, QStringLiteral("kavelin-label-delete-confirm"), QStringLiteral("Supprimer l’étiquette ?"),
        QStringLiteral("« ") + label.name + QStringLiteral(" » sera retirée de toutes les conversations de ce workspace."),
        QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    const bool yes = co_await std::move(asking);
    if (!yes || !self) co_return;
    Task<void> deleting = self->deleteLabel(label);
    co_await std::move(deleting);
}

Task<void> KavelinLabelsPage::deleteLabel(KavelinWorkspaceLabel label) {
    QPointer<KavelinLabelsPage> self(this);
    const QString workspace = workspaceId();
    // Deleting raises the same flag as saving, so the form shows its saving state meanwhile.
    _saving = true;
    showState();
    std::shared_ptr<KavelinWorkspaceActionsService> service = _service;
    bool deleted = false;
    try {
        Task<void> removing = service->labelDelete(label.id, workspace);
        co_await std::move(removing);
        deleted = true;
    } catch (...) {
        deleted = false;
    }
    if (!self) co_return;
    if (self->workspaceId() == workspace) {
        if (deleted) {
            // If the deleted label is the one in the form, the editor is emptied; otherwise the
            // next save would send an id that is gone. An edit of another label is kept.
            if (self->_editingId == label.id) self->clearEditor(false);
            self->refresh();
            showManagementSnack(self, QStringLiteral("Étiquette supprimée."));
        } else {
            showManagementSnack(self, QStringLiteral("Impossible de supprimer cette étiquette."));
        }
    }
    self->_saving = false;
    self->showState();
}

} // namespace kavelin::management
