/*
 * Shows a workspace's shops in a dialog with one name field that serves both creating and
 * renaming. A listing fills the shop list and rebuilds the rows; picking a row's rename button
 * copies that shop into the editing slot, and its presence decides what saving sends and how the
 * field and button are labelled. A successful save clears the slot and lists again. The busy flag
 * starts true, is raised again by a save and is lowered when a listing ends or a save fails; one
 * method turns flag, error and typed name into widget state.
 */
#include "commerce/kavelin_shops_dialog.h"

#include "commerce/kavelin_escape_refusal.h"
#include "commerce/kavelin_product_terms_editor.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "privacy/kavelin_tutorial_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;
using namespace kavelin::privacy;

namespace shops_dialog {

constexpr int kNameCap = 160;

// Strings pass unchanged and integers become decimal text, so 42 gives "42"; null, fractions,
// booleans and nested values give an empty string.
QString textOf(const Json &shop, const char *key) {
    const Json &value = json::member(shop, key);
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

} // namespace shops_dialog

KavelinShopsDialog::KavelinShopsDialog(QString workspaceId, QString defaultName, KavelinShopRepository repository, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _defaultName(std::move(defaultName)), _repository(std::move(repository)) {
    setObjectName(QStringLiteral("kavelin-shops-dialog"));
    // The condition is a callback, so it reads the current busy flag when asked, not its value at
    // construction.
    new KavelinEscapeRefusal(this, [this]() { return _busy; });
    auto *form = new QWidget;
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    auto *intro = new QLabel(QStringLiteral("Chaque produit appartient à une boutique. Les connexions existantes sont conservées."));
    intro->setWordWrap(true);
    setWorkspaceLabelInk(intro, WorkspaceLabelInk::muted);
    column->addWidget(intro);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("kavelin-shops-progress"));
    // An equal minimum and maximum make Qt draw a moving bar with no percentage, as the length of
    // a call is not known.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    auto *rows = new QWidget;
    _rows = new QVBoxLayout(rows);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(8);
    column->addWidget(rows);

    _name = new KavelinTutorialEditField;
    _name->setObjectName(QStringLiteral("kavelin-shops-name"));
    _name->setMaxLength(shops_dialog::kNameCap);
    // Runs the whole state pass on a text change, because the save button depends on the trimmed
    // name.
    connect(_name, &KavelinTutorialEditField::realTextChanged, this, [this]() { applyState(); });
    // The helper hands the caption label back through the last argument. applyState writes to that
    // label, so this must come before the first applyState call.
    column->addWidget(new KavelinTutorialSensitive(kavelinCatalogCaptioned(QString(), _name, {}, &_nameLabel),
                                                   QStringLiteral("Information masquée")));
    _errorLabel = kavelinCatalogErrorLabel(QStringLiteral("kavelin-shops-error"));
    column->addWidget(_errorLabel);
    _saveButton = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::filled, ManagementGlyph::add);
    _saveButton->setObjectName(QStringLiteral("kavelin-shops-save"));
    connect(_saveButton, &QAbstractButton::clicked, this, [this]() {
        Task<void> saving = save();
        Q_UNUSED(saving);
    });
    auto *saveRow = new QHBoxLayout;
    saveRow->addWidget(_saveButton);
    saveRow->addStretch(1);
    column->addLayout(saveRow);
    column->addStretch(1);

    QVBoxLayout *layout = kavelinCatalogDialogColumn(this, QStringLiteral("Boutiques"), form, 300);
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    _closeButton = new KavelinManagementButton(QStringLiteral("Fermer"), KavelinManagementButton::Kind::text);
    _closeButton->setObjectName(QStringLiteral("kavelin-shops-close"));
    connect(_closeButton, &QAbstractButton::clicked, this, [this]() {
        if (!_busy) closeKavelinPopup(this);
    });
    actions->addWidget(_closeButton);
    layout->addLayout(actions);
    // The busy flag is already true here, so the dialog first appears with its progress bar shown
    // and its save and close buttons disabled until the listing ends.
    applyState();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinShopsDialog::~KavelinShopsDialog() = default;

Task<void> KavelinShopsDialog::open(QWidget *context, QString workspaceId, QString defaultName, KavelinShopRepository repository) {
    // The values are captured by copy, so the builder does not depend on when the popup code calls
    // it or on this coroutine's parameters.
    KavelinPopupBuilder builder = [workspaceId, defaultName, repository](QWidget *) -> QWidget * {
        return new WorkspaceLabelsSurface(new KavelinShopsDialog(workspaceId, defaultName, repository), 600);
    };
    KavelinDialogOptions options;
    // A click outside the dialog must not close it, since that would bypass the busy check on the
    // close button.
    options.barrierDismissible = false;
    Task<QVariant> showing = showKavelinDialog(context, builder, options);
    co_await std::move(showing);
}

KavelinManagementButton *KavelinShopsDialog::renameButton(int index) const {
    return index >= 0 && index < _renameButtons.size() ? _renameButtons.at(index) : nullptr;
}

// Rebuilds the rows from the shop list. takeAt hands over the layout item but not its widget, so
// the two are disposed of separately. The button list is emptied too, as applyState would
// otherwise reach widgets that are about to be deleted. New buttons start enabled; load calls
// applyState right afterwards.
void KavelinShopsDialog::rebuildRows() {
    while (QLayoutItem *item = _rows->takeAt(0)) {
        if (QWidget *widget = item->widget()) widget->deleteLater();
        delete item;
    }
    _renameButtons.clear();
    for (int i = 0; i < _shops.size(); ++i) {
        const Json &shop = _shops.at(i);
        auto *row = new QWidget;
        auto *line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *name = new KavelinTutorialText(shops_dialog::textOf(shop, "name"));
        name->setObjectName(QStringLiteral("kavelin-shops-row-name"));
        setWorkspaceLabelInk(name, WorkspaceLabelInk::onSurface);
        texts->addWidget(name);
        const bool local = json::member(shop, "source_connection_id").is_null();
        auto *kind = new QLabel(local ? QStringLiteral("Boutique locale") : QStringLiteral("Boutique connectée"));
        setWorkspaceLabelInk(kind, WorkspaceLabelInk::muted);
        texts->addWidget(kind);
        line->addLayout(texts, 1);
        auto *rename = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::icon, ManagementGlyph::edit);
        rename->setToolTip(QStringLiteral("Renommer"));
        // The captured index stays right because load replaces the shop list and rebuilds the rows
        // without suspending in between.
        connect(rename, &QAbstractButton::clicked, this, [this, i]() { startRenaming(i); });
        line->addWidget(rename);
        _renameButtons.append(rename);
        _rows->addWidget(row);
    }
    // Rows come after the surface took its look: they take it now.
    applyWorkspaceLabelInks(_rows->parentWidget());
}

void KavelinShopsDialog::applyState() {
    _progress->setVisible(_busy);
    for (KavelinManagementButton *rename : _renameButtons) rename->setEnabled(!_busy);
    _nameLabel->setText(_editing ? QStringLiteral("Nom de la boutique") : QStringLiteral("Nom de la nouvelle boutique"));
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _saveButton->setText(_editing ? QStringLiteral("Enregistrer") : QStringLiteral("Créer la boutique"));
    // A name of spaces alone counts as empty; save applies the same trimmed test itself, since it
    // can also be called directly.
    _saveButton->setEnabled(!_busy && !_name->realText().trimmed().isEmpty());
    _closeButton->setEnabled(!_busy);
}

void KavelinShopsDialog::startRenaming(int index) {
    if (_busy || index < 0 || index >= _shops.size()) return;
    // The whole shop is copied, not just its name, so that save can send its other keys back
    // unchanged.
    _editing = _shops.at(index);
    _name->setRealText(shops_dialog::textOf(*_editing, "name"));
    applyState();
}

// Does not raise the busy flag: it is true from construction or from the save that leads here, and
// this method lowers it on success and failure alike. The error text is not cleared here either;
// save does that before it starts.
Task<void> KavelinShopsDialog::load() {
    QPointer<KavelinShopsDialog> self(this);
    const KavelinShopRepository repository = _repository;
    const QString workspace = _workspaceId;
    Task<std::optional<QList<Json>>> listing = repository.listOrNone(workspace);
    const std::optional<QList<Json>> shops = co_await std::move(listing);
    // The dialog may be destroyed during the wait. The guarded pointer is then null and no member
    // may be touched.
    if (!self) co_return;
    self->_busy = false;
    if (!shops) {
        // The rows already shown stay.
        self->_error = QStringLiteral("Boutiques indisponibles.");
        self->applyState();
        co_return;
    }
    self->_shops = *shops;
    // An empty list puts the proposed name in the field, replacing what it held, so the first shop
    // can be created with one click.
    if (self->_shops.isEmpty()) self->_name->setRealText(self->_defaultName);
    self->rebuildRows();
    self->applyState();
}

Task<void> KavelinShopsDialog::save() {
    const QString name = _name->realText().trimmed();
    if (_busy || name.isEmpty()) co_return;
    _busy = true;
    _error.reset();
    applyState();
    // Renaming starts from the stored map, creating from an empty one. With {id: 7, name: "A"}
    // being edited and "B" typed, {id: 7, name: "B"} is sent; with nothing edited, just {name:
    // "B"}.
    Json shop = _editing.value_or(Json::object());
    shop["name"] = name;
    QPointer<KavelinShopsDialog> self(this);
    const KavelinShopRepository repository = _repository;
    const QString workspace = _workspaceId;
    bool saved = false;
    try {
        Task<void> storing = repository.save(workspace, std::move(shop));
        co_await std::move(storing);
        saved = true;
    } catch (...) {
        saved = false;
    }
    if (!self) co_return;
    if (!saved) {
        // The typed name and the shop being renamed stay.
        self->_busy = false;
        self->_error = QStringLiteral("Enregistrement refusé : nom déjà utilisé, droits insuffisants ou modification simultanée.");
        self->applyState();
        co_return;
    }
    // The busy flag stays true from here until load ends, so no second save can start between the
    // two calls. The field is cleared before the reload because load may put the proposed name
    // into it; clearing afterwards would erase that.
    self->_editing.reset();
    self->_name->setRealText(QString());
    self->applyState();
    Task<void> reloading = self->load();
    co_await std::move(reloading);
}

} // namespace kavelin::commerce
