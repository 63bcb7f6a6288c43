#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "access_records/kavelin_access_context.h"
#include "commerce/kavelin_product_repository.h"
#include "runtime/clock/clock.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace kavelin::privacy {
class KavelinTutorialEditField;
}
namespace kavelin::management {
class KavelinCardGrid;
class KavelinManagementButton;
} // namespace kavelin::management

namespace kavelin::commerce {

class KavelinCatalogShopField;
class KavelinProductsModel;

// What the products page calls and times with.
struct KavelinProductsPageDependencies {
    relance::RelanceRpcInvoker invoke; // none: the process's backend client
    Clock *clock = nullptr;            // none: the shared clock
};

// "/products": the workspace's part of the central catalog. The agent picks a source and a
// shop, searches by name (300 ms after the last key), pages 40 at a time; a catalog manager
// adds, changes and retires the products of the chosen shop. Only the newest load's answer is
// shown; save and retire answers only while the page still shows their workspace. Without a
// strictly selected workspace it says so and calls nothing.
class KavelinProductsPage final : public QWidget {
    Q_OBJECT
public:
    using Dependencies = KavelinProductsPageDependencies;
    static constexpr qint64 kDebounceMicros = 300'000;
    static constexpr qint64 kSnackMicros = 4'000'000;

    explicit KavelinProductsPage(access::KavelinAccessContext accessContext, Dependencies dependencies = {},
                                 QWidget *parent = nullptr);
    ~KavelinProductsPage() override;

    // Another selected workspace clears the search, the list and the shop, and loads.
    void setAccessContext(access::KavelinAccessContext accessContext);
    QString workspaceId() const;

    const QList<Json> &products() const;
    bool isLoading() const { return _loading; }
    bool hasMore() const { return _hasMore; }
    bool canManage() const { return _canManage; }
    std::optional<QString> error() const { return _error; }
    QString catalogMode() const { return _catalogMode; }
    QString qdlCatalogMode() const { return _qdlCatalogMode; }
    QString currencyCode() const { return _currencyCode; }
    QString catalogAuthority() const { return _catalogAuthority; }
    bool setupRequired() const { return _setupRequired; }
    const QList<KavelinCatalogShop> &shops() const { return _shops; }
    std::optional<KavelinCatalogShop> selectedShop() const { return _selectedShop; }
    quint64 generation() const { return _generation; }
    // Loads that ended and were applied (tests wait on it).
    int finishedLoads() const { return _finishedLoads; }

    privacy::KavelinTutorialEditField *searchField() const { return _search; }
    KavelinCatalogShopField *shopField() const { return _shopField; }
    management::KavelinCardGrid *grid() const { return _grid; }
    KavelinProductsModel *model() const { return _model; }
    management::KavelinManagementButton *reloadButton() const { return _reload; }
    management::KavelinManagementButton *addButton() const { return _add; }
    management::KavelinManagementButton *moreButton() const { return _more; }
    management::KavelinManagementButton *errorButton() const { return _errorButton; }

    Task<void> load(bool append = false);
    // Typing in the search field, as the field reports it.
    void searchTyped();
    // A change of source or shop, as the shop field reports it.
    void shopChanged(std::optional<KavelinCatalogShop> shop);
    // Opens the editor for this product (none: a new one) in the selected shop.
    Task<void> edit(std::optional<Json> product = std::nullopt);
    Task<void> retire(Json product);

signals:
    void loadFinished();

private:
    void refreshView();
    void placeSaved(const Json &stored);
    void removeRetired(const QString &id);
    void cardTriggered(int row, int action);

    access::KavelinAccessContext _accessContext;
    Clock *_clock;
    std::shared_ptr<KavelinProductRepository> _repository;
    Timer _debounce;
    quint64 _generation = 0;
    int _finishedLoads = 0;
    bool _loading = false;
    bool _hasMore = false;
    bool _canManage = false;
    std::optional<QString> _error;
    QString _catalogMode = QStringLiteral("canonical");
    QString _qdlCatalogMode = QStringLiteral("canonical");
    QString _currencyCode = QStringLiteral("XAF");
    QString _catalogAuthority = QStringLiteral("quendo.catalog_items");
    bool _setupRequired = false;
    QList<KavelinCatalogShop> _shops;
    std::optional<KavelinCatalogShop> _selectedShop;
    std::optional<QString> _shopsWorkspaceId;

    KavelinCatalogShopField *_shopField = nullptr;
    QLabel *_authority = nullptr;
    QWidget *_galbern = nullptr;
    QLabel *_setup = nullptr;
    privacy::KavelinTutorialEditField *_search = nullptr;
    management::KavelinManagementButton *_reload = nullptr;
    management::KavelinManagementButton *_add = nullptr;
    QLabel *_mode = nullptr;
    QProgressBar *_progress = nullptr;
    management::KavelinManagementButton *_errorButton = nullptr;
    QLabel *_empty = nullptr;
    QLabel *_noWorkspace = nullptr;
    KavelinProductsModel *_model = nullptr;
    management::KavelinCardGrid *_grid = nullptr;
    management::KavelinManagementButton *_more = nullptr;
};

} // namespace kavelin::commerce
