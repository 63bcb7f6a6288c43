/*
 * Shows a workspace's product catalog with shop choice, name search and paging, and lets the user
 * add, edit and retire products. User actions change the page's fields and start load, which reads
 * the shops once per workspace, then a page of products, and ends in refreshView, where visibility
 * and enabling are derived from the fields. A generation number lets just the newest load write
 * its answer. Saves and retirements update the list directly instead of loading it again. Code
 * that resumes after a wait must check that the page still exists and, where it matters, that the
 * workspace is the same.
 */
#include "commerce/kavelin_products_page.h"

#include "commerce/kavelin_catalog_amount.h"
#include "commerce/kavelin_catalog_shop_field.h"
#include "commerce/kavelin_product_card.h"
#include "commerce/kavelin_product_editor.h"
#include "management/kavelin_card_grid.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::access;
using namespace kavelin::management;
using namespace kavelin::message;
using namespace kavelin::privacy;
using namespace kavelin::shell;

namespace products_page {

const QString kUnavailable = QStringLiteral("Catalogue indisponible. Réessayez.");

// The id as text, so that products can be compared whatever JSON type their id has; empty for a
// product without one.
QString idOf(const Json &product) {
    const Json &value = json::member(product, "id");
    return value.is_null() ? QString() : KavelinCatalogAmount::textOfValue(value);
}

QLabel *plainLabel(const QString &objectName, const QString &text = {}) {
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// An icon beside a bold title and a text, in a rounded box.
QWidget *infoBox(const QString &objectName, KavelinShellIcon icon, const QString &title, QLabel *text) {
    auto *box = new KavelinShellBox(12);
    box->setObjectName(objectName);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    row->addWidget(new KavelinIconView(icon, 22, KavelinIconView::Tone::primary), 0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *heading = new KavelinShellLabel(title, KavelinTextRole::titleSmall, QFont::Bold);
    column->addWidget(heading);
    setWorkspaceLabelInk(text, WorkspaceLabelInk::muted);
    column->addWidget(text);
    row->addLayout(column, 1);
    return box;
}

// A save that outlives the editor or the page keeps what it needs by value.
Task<void> saveInShop(QPointer<KavelinProductsPage> page, std::shared_ptr<KavelinProductRepository> repository, QString workspaceId,
                      KavelinCatalogShop shop, Json product, std::function<void(const Json &)> place) {
    // The repository pointer and the other arguments live in the coroutine's frame, so closing the
    // editor or the page does not pull them away from a save in progress. Reference parameters
    // could dangle after the first wait.
    Task<Json> saving = repository->save(workspaceId, std::move(product), shop);
    const Json stored = co_await std::move(saving);
    // The product is already stored at this point; only its display is skipped when the page is
    // gone or shows another workspace. A save that throws never gets here, so the list stays as it
    // was.
    if (page && page->workspaceId() == workspaceId) place(stored);
}

} // namespace products_page

// Builds all widgets once, wires them, then starts the first load. Widgets that depend on state
// are created unconditionally and later shown or hidden by refreshView. The repository is shared
// so that a running request can hold its own reference beyond the page's life.
KavelinProductsPage::KavelinProductsPage(KavelinAccessContext accessContext, Dependencies dependencies, QWidget *parent)
    : QWidget(parent), _accessContext(std::move(accessContext)), _clock(dependencies.clock ? dependencies.clock : &Clock::shared()),
      _repository(std::make_shared<KavelinProductRepository>(std::move(dependencies.invoke))) {
    namespace d = products_page;
    setObjectName(QStringLiteral("kavelin-products-page"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    _noWorkspace = d::plainLabel(QStringLiteral("kavelin-products-no-workspace"),
                                 QStringLiteral("Sélectionnez un workspace pour afficher son catalogue."));
    column->addWidget(_noWorkspace);
    _shopField = new KavelinCatalogShopField([this](std::optional<KavelinCatalogShop> shop) { shopChanged(std::move(shop)); });
    column->addWidget(_shopField);
    _authority = d::plainLabel(QStringLiteral("kavelin-products-authority"));
    column->addWidget(d::infoBox(QStringLiteral("kavelin-products-info"), KavelinShellIcon::accountTree,
                                 QStringLiteral("Produits centraux Norvane"), _authority));
    _galbern = d::infoBox(QStringLiteral("kavelin-products-galbern"), KavelinShellIcon::offer, QStringLiteral("Galbern reste actif"),
                          d::plainLabel(QString(), QStringLiteral("Cette page affiche le catalogue central. Les prix et automatisations "
                                                                  "QDL continuent d’utiliser Galbern sans être remplacés.")));
    column->addWidget(_galbern);
    _setup = d::plainLabel(QStringLiteral("kavelin-products-setup"),
                           QStringLiteral("Le profil catalogue sera initialisé par Quendo lors du premier enregistrement."));
    column->addWidget(_setup);

    _search = new KavelinTutorialEditField;
    _search->setObjectName(QStringLiteral("kavelin-products-search"));
    _search->setPlaceholderText(QStringLiteral("Rechercher un produit par son nom"));
    _search->setAccessibleName(QStringLiteral("Rechercher un produit par son nom"));
    auto *searchRow = new QWidget;
    auto *searchLine = new QHBoxLayout(searchRow);
    searchLine->setContentsMargins(0, 0, 0, 0);
    searchLine->addWidget(new KavelinIconView(KavelinShellIcon::search, 20, KavelinIconView::Tone::muted));
    searchLine->addWidget(_search, 1);
    column->addWidget(new KavelinTutorialSensitive(searchRow, QStringLiteral("Recherche de produit masquée")));

    _add = new KavelinManagementButton(QStringLiteral("Ajouter un produit"), KavelinManagementButton::Kind::filled, ManagementGlyph::add);
    _add->setObjectName(QStringLiteral("kavelin-products-add"));
    auto *addRow = new QHBoxLayout;
    addRow->addStretch(1);
    addRow->addWidget(_add);
    column->addLayout(addRow);
    _mode = d::plainLabel(QStringLiteral("kavelin-products-mode"));
    column->addWidget(_mode);
    _progress = new QProgressBar;
    _progress->setObjectName(QStringLiteral("kavelin-products-progress"));
    // An empty range makes the bar run without a percentage, as the length of a load is unknown.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _errorButton = new KavelinManagementButton(d::kUnavailable, KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _errorButton->setObjectName(QStringLiteral("kavelin-products-error"));
    column->addWidget(_errorButton, 0, Qt::AlignLeft);
    _empty = d::plainLabel(QStringLiteral("kavelin-products-empty"), QStringLiteral("Aucun produit trouvé."));
    setWorkspaceLabelInk(_empty, WorkspaceLabelInk::muted);
    column->addWidget(_empty);
    _model = new KavelinProductsModel(this);
    _grid = new KavelinCardGrid([](int) { return 1; }, 10, QStringLiteral("kavelin-products-grid-"));
    _grid->setModel(_model);
    _grid->setItemDelegate(new KavelinProductCardDelegate(_model, _grid));
    column->addWidget(_grid);
    _more = new KavelinManagementButton(QStringLiteral("Afficher les produits suivants"), KavelinManagementButton::Kind::text);
    _more->setObjectName(QStringLiteral("kavelin-products-more"));
    column->addWidget(_more, 0, Qt::AlignHCenter);
    column->addStretch(1);

    _reload = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::icon, ManagementGlyph::refresh);
    _reload->setObjectName(QStringLiteral("kavelin-products-reload"));
    _reload->setToolTip(QStringLiteral("Recharger le catalogue"));
    _reload->setAccessibleName(QStringLiteral("Recharger le catalogue"));
    KavelinCloneModuleScaffold::Options options;
    options.accessContext = _accessContext;
    options.title = QStringLiteral("Produits");
    options.subtitle = QStringLiteral("Catalogue canonique partagé avec Quendo, Harvolt, Pelwick et Dressel.");
    options.icon = KavelinShellIcon::inventory;
    options.children = {body};
    options.actions = {_reload};
    options.compact = true;
    options.maxWidth = 1280;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new KavelinCloneModuleScaffold(std::move(options)));

    // The task is not awaited: the outcome reaches the page through the fields load writes and the
    // refreshView at its end. The error button uses the same path, so retrying is an ordinary
    // reload from the first page.
    const auto reload = [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    };
    connect(_reload, &QAbstractButton::clicked, this, reload);
    connect(_errorButton, &QAbstractButton::clicked, this, reload);
    connect(_more, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load(true);
        Q_UNUSED(loading);
    });
    connect(_add, &QAbstractButton::clicked, this, [this]() {
        Task<void> editing = edit();
        Q_UNUSED(editing);
    });
    connect(_search, &QLineEdit::textEdited, this, [this]() { searchTyped(); });
    connect(_grid, &KavelinCardGrid::triggered, this, &KavelinProductsPage::cardTriggered);
    // Gives the conditional widgets their state from the initial fields before the first answer.
    refreshView();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

// Drops a search still waiting for its delay. The timer's callback also checks its guarded pointer
// before touching the page.
KavelinProductsPage::~KavelinProductsPage() { _debounce.cancel(); }

// An empty string stands for no selected workspace. The coroutines keep this value and compare it
// again after a wait to notice a switch.
QString KavelinProductsPage::workspaceId() const {
    const std::optional<KavelinWorkspaceContext> selected = _accessContext.selectedWorkspaceStrict();
    return selected ? selected->workspaceId : QString();
}

const QList<Json> &KavelinProductsPage::products() const { return _model->products(); }

void KavelinProductsPage::setAccessContext(KavelinAccessContext accessContext) {
    // Read before the context is replaced, as the comparison needs the old id. With the same
    // workspace, the list, search and shop are kept and nothing is loaded.
    const QString before = workspaceId();
    _accessContext = std::move(accessContext);
    if (before == workspaceId()) return;
    _debounce.cancel();
    _search->setRealText(QString());
    _model->setProducts({});
    // The permission belonged to the former workspace, so adding stays hidden until an answer
    // grants it again.
    _canManage = false;
    _hasMore = false;
    _selectedShop.reset();
    // Makes load read the shops again. The load below also raises the generation, which drops
    // answers still under way for the former workspace.
    _shopsWorkspaceId.reset();
    _shops.clear();
    _shopField->reset();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

// Waits for a pause in typing: entering "a" and then "ab" within the delay cancels the first timer
// and leads to one search, for "ab", because load reads the field when it runs.
void KavelinProductsPage::searchTyped() {
    // A load made stale here ends without clearing _loading, so whoever cancels the timer must
    // start a new timer or a load, as all callers but the destructor do.
    _debounce.cancel();
    // An answer still on its way is for an older text.
    ++_generation;
    QPointer<KavelinProductsPage> self(this);
    _debounce = _clock->singleShot(kDebounceMicros, [self]() {
        if (!self) return;
        Task<void> loading = self->load();
        Q_UNUSED(loading);
    });
}

// The listed products belong to the former shop, so they go at once instead of staying until the
// answer arrives. The search text is kept and applies to the new shop too.
void KavelinProductsPage::shopChanged(std::optional<KavelinCatalogShop> shop) {
    _debounce.cancel();
    _selectedShop = std::move(shop);
    _model->setProducts({});
    _hasMore = false;
    Task<void> loading = load();
    Q_UNUSED(loading);
}

// With append, continues after the last listed product; otherwise starts over and replaces the
// list. Requests may overlap: if load 4 is waiting when a shop change starts load 5, the answer to
// 4 finds 5 in _generation and is dropped, with no loadFinished and no count in _finishedLoads.
Task<void> KavelinProductsPage::load(bool append) {
    namespace d = products_page;
    const quint64 generation = ++_generation;
    _loading = true;
    _error.reset();
    refreshView();
    // After a wait the page may be destroyed, so code below goes through this guarded pointer and
    // not through this. The workspace and the repository are copied for the same reason.
    QPointer<KavelinProductsPage> self(this);
    const QString workspace = workspaceId();
    std::shared_ptr<KavelinProductRepository> repository = _repository;
    if (workspace.isEmpty()) {
        // Nothing to ask without a workspace: the page says so.
        _loading = false;
        ++_finishedLoads;
        refreshView();
        emit loadFinished();
        co_return;
    }
    bool failed = false;
    try {
        // An unset id differs from every workspace, so the first load always reads the shops. The
        // id is stored only after they have arrived: if that request fails the next load asks
        // again, whereas a failed search does not make it repeat them.
        if (_shopsWorkspaceId != workspace) {
            Task<QList<KavelinCatalogShop>> reading = repository->shops(workspace);
            QList<KavelinCatalogShop> shops = co_await std::move(reading);
            if (!self || generation != self->_generation) co_return;
            self->_shops = std::move(shops);
            self->_shopsWorkspaceId = workspace;
            self->_shopField->setShops(self->_shops, self->_selectedShop);
        }
        const QList<Json> &listed = self->_model->products();
        // The last product is copied before the wait, so changes to the model meanwhile cannot
        // affect the request. Appending to an empty list has no product to continue from and asks
        // for the first page.
        const std::optional<Json> after = append && !listed.isEmpty() ? std::optional<Json>(listed.last()) : std::nullopt;
        Task<KavelinProductPage> searching = repository->search(workspace, self->_search->realText(), after, self->_selectedShop);
        KavelinProductPage page = co_await std::move(searching);
        // Checked after each wait, because the page can go away or a newer load can start during
        // either one.
        if (!self || generation != self->_generation) co_return;
        if (append)
            self->_model->append(page.products);
        else
            self->_model->setProducts(std::move(page.products));
        self->_hasMore = page.hasMore;
        self->_canManage = page.canManage;
        self->_catalogMode = page.catalogMode;
        self->_qdlCatalogMode = page.qdlCatalogMode;
        self->_currencyCode = page.currencyCode;
        self->_catalogAuthority = page.catalogAuthority;
        self->_setupRequired = page.setupRequired;
    } catch (...) {
        // Either request can end here. The products and fields already shown are left untouched,
        // so a failed reload keeps the old list beside the error.
        failed = true;
    }
    // An exception skips the checks inside the try, so they are repeated here. Without this, the
    // failure of an outdated load would show an error over the newer one.
    if (!self || generation != self->_generation) co_return;
    if (failed) self->_error = d::kUnavailable;
    self->_loading = false;
    ++self->_finishedLoads;
    self->refreshView();
    // Sent last: a receiver may destroy the page, so nothing of it is touched afterwards.
    emit self->loadFinished();
}

// Reads the fields and changes none, so it can be called after any change, and a method that
// alters one of them relies on a later call to make it visible.
void KavelinProductsPage::refreshView() {
    const bool withWorkspace = !workspaceId().isEmpty();
    // Editing needs a chosen shop, since a save is made for one, and waits until no load is
    // running.
    const bool canEdit = _selectedShop.has_value() && !_loading;
    _noWorkspace->setVisible(!withWorkspace);
    _shopField->setVisible(withWorkspace);
    _shopField->setActive(!_loading);
    _authority->setText(QStringLiteral("Autorité : ") + _catalogAuthority + QStringLiteral(" • Identifiant stable : catalog_item_id"));
    _galbern->setVisible(_qdlCatalogMode == QLatin1String("galbern"));
    _setup->setVisible(_setupRequired && _canManage);
    _add->setVisible(_canManage);
    _add->setEnabled(canEdit);
    _mode->setText(QStringLiteral("Mode catalogue inattendu : ") + _catalogMode);
    _mode->setVisible(_catalogMode != QLatin1String("canonical"));
    _progress->setVisible(_loading);
    _errorButton->setText(_error.value_or(QString()));
    _errorButton->setVisible(_error.has_value());
    // Hidden during a load, so that a list still on its way is not reported as empty.
    _empty->setVisible(withWorkspace && !_loading && _model->rowCount() == 0);
    _model->setRules(_currencyCode, _canManage, canEdit);
    // Stays visible but disabled while loading, so the next page cannot be requested twice.
    _more->setVisible(_hasMore);
    _more->setEnabled(!_loading);
    _reload->setEnabled(!_loading);
}

void KavelinProductsPage::cardTriggered(int row, int action) {
    if (row < 0 || row >= _model->rowCount()) return;
    // A copy, because the model may change while the dialog or the confirmation is open. Actions
    // other than edit and remove are ignored.
    const Json product = _model->product(row);
    if (KavelinProductCardAction(action) == KavelinProductCardAction::edit) {
        Task<void> editing = edit(product);
        Q_UNUSED(editing);
    } else if (KavelinProductCardAction(action) == KavelinProductCardAction::remove) {
        Task<void> retiring = retire(product);
        Q_UNUSED(retiring);
    }
}

// An edited product keeps its row; a new one goes to the top, even if it does not match the
// current search. Nothing is requested again.
void KavelinProductsPage::placeSaved(const Json &stored) {
    const int row = _model->rowOf(products_page::idOf(stored));
    if (row >= 0)
        _model->replace(row, stored);
    else
        _model->prepend(stored);
    refreshView();
}

void KavelinProductsPage::removeRetired(const QString &id) {
    _model->removeId(id);
    // Brings up the empty notice when the last listed product has gone.
    refreshView();
}

Task<void> KavelinProductsPage::edit(std::optional<Json> product) {
    namespace d = products_page;
    const QString workspace = workspaceId();
    const std::optional<KavelinCatalogShop> shop = _selectedShop;
    // Repeats the conditions behind the buttons, since a card action arrives here as well. The
    // shop copied above stays the target of the save even if the selection changes later.
    if (workspace.isEmpty() || !shop || _loading) co_return;
    // One branch is a temporary, so the expression yields a new value, which the reference keeps
    // alive until the coroutine ends.
    const Json &code = product ? json::member(*product, "currency_code") : Json();
    // The product's own currency wins: one stored in EUR opens in EUR even if the page's currency
    // is XOF. A new product, or one without a currency text, takes the page's.
    const QString currency = code.is_string() ? json::string(code) : _currencyCode;
    const QString editedId = product ? d::idOf(*product) : QString();
    QList<Json> parentOptions;
    // Possible parents are listed products that have no parent themselves, which keeps the choice
    // to one level, and not the edited product, which would become its own parent. Products on
    // pages not yet loaded are not offered.
    for (const Json &listed : _model->products())
        if (json::member(listed, "parent_catalog_item_id").is_null() && (editedId.isEmpty() || d::idOf(listed) != editedId))
            parentOptions.append(listed);
    QPointer<KavelinProductsPage> self(this);
    std::shared_ptr<KavelinProductRepository> repository = _repository;
    const auto place = [self](const Json &stored) {
        if (self) self->placeSaved(stored);
    };
    // A plain lambda that hands its values to a coroutine function. Were it a coroutine itself, it
    // would read its captures from the lambda object, which may be gone before the save ends.
    KavelinProductEditor::SaveCallback onSave = [self, repository, workspace, shop, place](Json map) {
        return d::saveInShop(self, repository, workspace, *shop, std::move(map), place);
    };
    KavelinPopupBuilder builder = [product, onSave, currency, parentOptions](QWidget *) -> QWidget * {
        auto *editor = new KavelinProductEditor(product, onSave, currency, parentOptions);
        return new WorkspaceLabelsSurface(editor, 600);
    };
    KavelinDialogOptions options;
    options.barrierDismissible = false;
    // Nothing follows this wait, so the page may be gone by the time it ends.
    co_await showKavelinDialog(this, builder, options);
}

// Asks first, then retires the product and takes it off the list. Unlike edit, it needs a
// workspace but no chosen shop.
Task<void> KavelinProductsPage::retire(Json product) {
    namespace d = products_page;
    const QString workspace = workspaceId();
    if (workspace.isEmpty()) co_return;
    QPointer<KavelinProductsPage> self(this);
    std::shared_ptr<KavelinProductRepository> repository = _repository;
    Task<bool> asking = confirmManagementAction(
        this, QStringLiteral("kavelin-product-retire"), QStringLiteral("Désactiver ce produit ?"),
        QStringLiteral("Il ne sera plus proposé pour les nouveaux suivis. Les suivis et prix déjà enregistrés restent conservés."),
        QStringLiteral("Annuler"), QStringLiteral("Désactiver"));
    const bool confirmed = co_await std::move(asking);
    // The confirmation can stay open for long. If the workspace has changed meanwhile, the request
    // is not sent, as the product belongs to the former one.
    if (!confirmed || !self || self->workspaceId() != workspace) co_return;
    bool failed = false;
    try {
        Task<void> retiring = repository->retire(workspace, product);
        co_await std::move(retiring);
    } catch (...) {
        failed = true;
    }
    if (!self) co_return;
    // A refused request leaves the product on the list and only shows a message.
    if (failed) {
        showManagementSnack(self, QStringLiteral("Suppression refusée. Rechargez le produit puis réessayez."), kSnackMicros);
        co_return;
    }
    // The product is retired by now, but the list may show another workspace since the request
    // began; then there is nothing to remove from it.
    if (self->workspaceId() == workspace) self->removeRetired(d::idOf(product));
}

} // namespace kavelin::commerce
