#pragma once

#include "commerce/kavelin_sales_catalog_dialogs.h"

#include <QWidget>

namespace kavelin::commerce {

// A fake of the sales catalogue for the tests of the buttons that open it: each dialog says what
// the real one is for and for which workspace and conversation it was opened, and closes with
// "Fermer". It reads nothing and calls no backend.
class FakeKavelinSalesCatalogDialogs final : public KavelinSalesCatalogDialogs {
public:
    static std::shared_ptr<FakeKavelinSalesCatalogDialogs> shared();

    QWidget *buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) override;
    QWidget *buildCommerceDialog(QString workspaceId, QString conversationId) override;
};

// Installs the fake as the program's catalogue while it lives.
class ScopedFakeSalesCatalog final {
public:
    ScopedFakeSalesCatalog() { installKavelinSalesCatalogDialogs(FakeKavelinSalesCatalogDialogs::shared()); }
    ~ScopedFakeSalesCatalog() { installKavelinSalesCatalogDialogs(nullptr); }
    ScopedFakeSalesCatalog(const ScopedFakeSalesCatalog &) = delete;
    ScopedFakeSalesCatalog &operator=(const ScopedFakeSalesCatalog &) = delete;
};

// The fake's dialog content: a title, what the dialog is for, its scope and "Fermer".
class FakeKavelinCatalogDialog final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { waitlist, commerce };
    FakeKavelinCatalogDialog(Kind kind, QString workspaceId, std::optional<QString> conversationId,
                             QWidget *parent = nullptr);

    Kind kind() const { return _kind; }
    QString workspaceId() const { return _workspaceId; }
    std::optional<QString> conversationId() const { return _conversationId; }
    QString title() const;
    QString purpose() const;
    QString scope() const;
    // Its fixed width and the height its wrapped texts need at that width.
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    Kind _kind;
    QString _workspaceId;
    std::optional<QString> _conversationId;
};

} // namespace kavelin::commerce
