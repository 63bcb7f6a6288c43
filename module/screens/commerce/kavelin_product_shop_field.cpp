/*
 * Fills a drop-down with the workspace's shops and reports the user's pick through a callback. The
 * selected id and the loaded list are kept apart, and rebuild() joins them whenever either
 * changes, so they may arrive in any order. Loading starts in the constructor and runs again from
 * the retry button and after the shops dialog; a failed load shows its message as that button's
 * text.
 */
#include "commerce/kavelin_product_shop_field.h"

#include "commerce/kavelin_product_terms_editor.h"
#include "commerce/kavelin_shops_dialog.h"
#include "management/kavelin_management_kit.h"

#include <QComboBox>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;

namespace product_shop_field {

// Integer ids become decimal text, so 12 matches a selected id of "12". Other types give an empty
// id, which the box's handler does not report.
QString idOf(const Json &shop) {
    const Json &value = json::member(shop, "id");
    if (value.is_string()) return json::string(value);
    if (value.is_number_integer()) return QString::number(value.get<qint64>());
    return {};
}

} // namespace product_shop_field

KavelinProductShopField::KavelinProductShopField(QString workspaceId, QString label, std::optional<QString> selectedShopId,
                                                 ChangeCallback onChanged, QString defaultShopName, KavelinShopRepository repository,
                                                 QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _selectedShopId(std::move(selectedShopId)), _onChanged(std::move(onChanged)),
      _defaultShopName(std::move(defaultShopName)), _repository(std::move(repository)) {
    setObjectName(QStringLiteral("kavelin-product-shop-field"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    _box = new QComboBox;
    _box->setObjectName(QStringLiteral("kavelin-product-shop-box"));
    // `activated` fires for a user's choice, not for changes made by code, so rebuild() cannot
    // trigger the callback. The handler leaves _selectedShopId alone: unless the opener answers
    // with setSelectedShopId(), the next rebuild shows the former choice again.
    connect(_box, &QComboBox::activated, this, [this](int index) {
        const QString id = _box->itemData(index).toString();
        if (!id.isEmpty() && _onChanged) _onChanged(id);
    });
    column->addWidget(kavelinCatalogCaptioned(label, _box));
    _retry = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::text, ManagementGlyph::refresh);
    _retry->setObjectName(QStringLiteral("kavelin-product-shop-retry"));
    connect(_retry, &QAbstractButton::clicked, this, [this]() {
        Task<void> loading = load();
        Q_UNUSED(loading);
    });
    column->addWidget(_retry, 0, Qt::AlignLeft);
    _manage = new KavelinManagementButton(QStringLiteral("Créer / gérer les boutiques"), KavelinManagementButton::Kind::text,
                                          ManagementGlyph::add);
    _manage->setObjectName(QStringLiteral("kavelin-product-shop-manage"));
    connect(_manage, &QAbstractButton::clicked, this, [this]() {
        Task<void> managing = manage();
        Q_UNUSED(managing);
    });
    column->addWidget(_manage, 0, Qt::AlignLeft);
    // Puts the box and the hidden retry button into a consistent state before the first list
    // arrives.
    rebuild();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinProductShopField::~KavelinProductShopField() = default;

std::optional<QString> KavelinProductShopField::shownShopId() const {
    if (!_selectedShopId) return std::nullopt;
    for (const Json &shop : _shops)
        if (product_shop_field::idOf(shop) == *_selectedShopId) return _selectedShopId;
    return std::nullopt;
}

// An id that is not listed yet is kept. If "7" is set before loading ends, the box shows no
// choice, then selects "7" once a list containing it arrives.
void KavelinProductShopField::setSelectedShopId(std::optional<QString> id) {
    _selectedShopId = std::move(id);
    rebuild();
}

void KavelinProductShopField::rebuild() {
    // Clearing and refilling would otherwise emit index changes to whoever listens to the box.
    const QSignalBlocker quiet(_box);
    _box->clear();
    for (const Json &shop : _shops) {
        const Json &name = json::member(shop, "name");
        _box->addItem(name.is_string() ? json::string(name) : QString(), product_shop_field::idOf(shop));
    }
    const std::optional<QString> shown = shownShopId();
    // The -1 must be set explicitly, because QComboBox selects the first item added to an empty
    // box and would show a shop nobody chose.
    _box->setCurrentIndex(shown ? _box->findData(*shown) : -1);
    _retry->setText(_error.value_or(QString()));
    _retry->setVisible(_error.has_value());
}

Task<void> KavelinProductShopField::load() {
    // The widget may be destroyed while the list is pending. The guarded pointer is tested before
    // members are touched again, and the repository and workspace are local copies for the same
    // reason.
    QPointer<KavelinProductShopField> self(this);
    const KavelinShopRepository repository = _repository;
    const QString workspace = _workspaceId;
    Task<std::optional<QList<Json>>> listing = repository.listOrNone(workspace);
    const std::optional<QList<Json>> shops = co_await std::move(listing);
    if (!self) co_return;
    if (shops) {
        self->_shops = *shops;
        self->_error.reset();
    } else {
        // The shops from an earlier load stay in place, so a failed refresh does not empty the
        // box.
        self->_error = QStringLiteral("Impossible de charger les boutiques.");
    }
    self->rebuild();
}

Task<void> KavelinProductShopField::manage() {
    QPointer<KavelinProductShopField> self(this);
    Task<void> showing = KavelinShopsDialog::open(this, _workspaceId, _defaultShopName, _repository);
    co_await std::move(showing);
    // The field can disappear while the dialog is open. Otherwise it reloads however the dialog
    // ended, since shops may have changed there.
    if (!self) co_return;
    Task<void> loading = self->load();
    co_await std::move(loading);
}

} // namespace kavelin::commerce
