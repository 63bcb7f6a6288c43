#pragma once

#include "commerce/kavelin_product_repository.h"

#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;

namespace kavelin::commerce {

// The source and shop the products page shows: a source drop-down ("Toutes les sources" or one
// of the shops' sources) and the shops of the chosen source. Every change of source or shop is
// reported through `onChanged` (none: the whole catalog of the workspace).
class KavelinCatalogShopField final : public QWidget {
    Q_OBJECT
public:
    using ChangeCallback = std::function<void(std::optional<KavelinCatalogShop> shop)>;

    explicit KavelinCatalogShopField(ChangeCallback onChanged, QWidget *parent = nullptr);

    // The display name of a source.
    static QString sourceName(const QString &source);
    // The distinct sources of `shops`, in ascending text order.
    static QStringList sourcesOf(const QList<KavelinCatalogShop> &shops);

    void setShops(QList<KavelinCatalogShop> shops, std::optional<KavelinCatalogShop> selected);
    void setActive(bool enabled);
    // Another workspace: the chosen source is forgotten.
    void reset();

    // The source chosen now (of the selected shop, else the user's choice), none before any.
    std::optional<QString> currentSource() const;
    QComboBox *sourceBox() const { return _sourceBox; }
    QComboBox *shopBox() const { return _shopBox; }
    // What the user does, as the drop-downs report it.
    void chooseSource(const QString &source);
    void chooseShop(const QString &key);

private:
    void rebuild();

    ChangeCallback _onChanged;
    QList<KavelinCatalogShop> _shops;
    std::optional<KavelinCatalogShop> _selected;
    std::optional<QString> _source;
    bool _enabled = true;
    QComboBox *_sourceBox = nullptr;
    QComboBox *_shopBox = nullptr;
};

} // namespace kavelin::commerce
