/*
 * Keeps two drop-downs in step with one state: the list of shops, the selected shop if there is
 * one, and the chosen source. Shops come in through setShops, and picks arrive through
 * chooseSource and chooseShop. Each of these updates the state first and then refills both boxes
 * from it in rebuild, so a change made to the boxes alone is lost at the next refill. Only the two
 * choose methods call the callback; setShops, setActive and reset stay silent.
 */
#include "commerce/kavelin_catalog_shop_field.h"

#include "commerce/kavelin_product_terms_editor.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

namespace kavelin::commerce {


namespace shop_field {

constexpr int kShopNameWidth = 320;

} // namespace shop_field

KavelinCatalogShopField::KavelinCatalogShopField(ChangeCallback onChanged, QWidget *parent)
    : QWidget(parent), _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("kavelin-catalog-shop-field"));
    _sourceBox = new QComboBox;
    _sourceBox->setObjectName(QStringLiteral("kavelin-catalog-source"));
    _shopBox = new QComboBox;
    _shopBox->setObjectName(QStringLiteral("kavelin-catalog-shop"));
    _shopBox->setMinimumContentsLength(24);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Source"), _sourceBox), 1, Qt::AlignTop);
    row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Boutique"), _shopBox, QStringLiteral("Choisissez une boutique pour afficher ses produits.")), 2,
                   Qt::AlignTop);
    // activated fires only when the user picks an entry, so setCurrentIndex in rebuild cannot come
    // back here as a choice.
    connect(_sourceBox, &QComboBox::activated, this, [this](int index) { chooseSource(_sourceBox->itemData(index).toString()); });
    connect(_shopBox, &QComboBox::activated, this, [this](int index) { chooseShop(_shopBox->itemData(index).toString()); });
    rebuild();
}

QString KavelinCatalogShopField::sourceName(const QString &source) {
    static const QHash<QString, QString> names{
        {QStringLiteral("youcan"), QStringLiteral("YouCan")},       {QStringLiteral("shopify"), QStringLiteral("Shopify")},
        {QStringLiteral("woocommerce"), QStringLiteral("WooCommerce")}, {QStringLiteral("wexaly"), QStringLiteral("Wexaly")},
        {QStringLiteral("quendo"), QStringLiteral("Quendo")},       {QStringLiteral("workspace"), QStringLiteral("Workspace")},
    };
    // An unlisted source is shown under its raw identifier instead of as a blank entry.
    return names.value(source, source);
}

QStringList KavelinCatalogShopField::sourcesOf(const QList<KavelinCatalogShop> &shops) {
    QStringList sources;
    for (const KavelinCatalogShop &shop : shops)
        if (!sources.contains(shop.source)) sources.append(shop.source);
    std::sort(sources.begin(), sources.end(), [](const QString &a, const QString &b) { return QString::compare(a, b) < 0; });
    return sources;
}

void KavelinCatalogShopField::setShops(QList<KavelinCatalogShop> shops, std::optional<KavelinCatalogShop> selected) {
    _shops = std::move(shops);
    _selected = std::move(selected);
    // Without a selected shop the earlier source choice stays, so handing in new shops does not
    // lose the user's filter.
    if (_selected) _source = _selected->source;
    rebuild();
}

void KavelinCatalogShopField::setActive(bool enabled) {
    // Built again only on a change, so that a list the user holds open stays open.
    if (enabled == _enabled) return;
    _enabled = enabled;
    rebuild();
}

void KavelinCatalogShopField::reset() {
    _source.reset();
    _selected.reset();
    _shops.clear();
    rebuild();
}

std::optional<QString> KavelinCatalogShopField::currentSource() const {
    if (_selected) return _selected->source;
    return _source;
}

void KavelinCatalogShopField::chooseSource(const QString &source) {
    if (!_enabled) return;
    _source = source;
    // The old shop may belong to another source, and currentSource would prefer it over the new
    // choice, so it has to go before rebuild.
    _selected.reset();
    rebuild();
    if (_onChanged) _onChanged(std::nullopt);
}

// A key that matches no shop changes nothing and reports nothing.
void KavelinCatalogShopField::chooseShop(const QString &key) {
    if (!_enabled) return;
    for (const KavelinCatalogShop &shop : _shops)
        if (shop.key() == key) {
            _selected = shop;
            _source = shop.source;
            rebuild();
            if (_onChanged) _onChanged(shop);
            return;
        }
}

void KavelinCatalogShopField::rebuild() {
    const QSignalBlocker quietSources(_sourceBox);
    const QSignalBlocker quietShops(_shopBox);
    const QStringList sources = sourcesOf(_shops);
    const std::optional<QString> current = currentSource();
    _sourceBox->clear();
    _sourceBox->addItem(QStringLiteral("Toutes les sources"), QString());
    for (const QString &source : sources) _sourceBox->addItem(sourceName(source), source);
    // An empty source stands for all sources and counts as known. A source that left the shop list
    // gives index -1, which shows no entry, and so does having no choice yet.
    const bool known = current && (current->isEmpty() || sources.contains(*current));
    _sourceBox->setCurrentIndex(known ? _sourceBox->findData(*current) : -1);
    _sourceBox->setEnabled(_enabled);
    _shopBox->clear();
    const QFontMetrics metrics(_shopBox->font());
    if (current && !current->isEmpty())
        for (const KavelinCatalogShop &shop : _shops)
            if (shop.source == *current) {
                _shopBox->addItem(metrics.elidedText(shop.name, Qt::ElideRight, shop_field::kShopNameWidth), shop.key());
                _shopBox->setItemData(_shopBox->count() - 1, shop.name, Qt::ToolTipRole);
            }
    // Index -1 leaves the box without a choice, so the first shop does not look selected after a
    // refill.
    _shopBox->setCurrentIndex(_selected ? _shopBox->findData(_selected->key()) : -1);
    // With all sources chosen the shop list is empty, so the box stays disabled until one source
    // is picked.
    _shopBox->setEnabled(_enabled && _shopBox->count() > 0);
}

} // namespace kavelin::commerce
