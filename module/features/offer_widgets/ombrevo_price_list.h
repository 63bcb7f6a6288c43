#pragma once

#include "offers/ombrevo_records.h"
#include "runtime/async/task.h"

#include <QList>
#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QStandardItemModel;
class QTableView;

namespace kavelin::ombrevo {

class OmbrevoController;

// The shared ladder of reference prices of the composer's target kind. Every agent may take a
// price as the offer's manual base price; only an owner (the backend's owner check when the
// list opened) adds, edits and saves prices for everybody. The rows are a model/view list.
class OmbrevoPriceListPanel final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kMaximumPrice = 1'000'000'000;
    static inline const QString kNewPriceRefused = QStringLiteral("Saisissez un prix positif en FCFA.");
    static inline const QString kListRefused = QStringLiteral("La liste doit contenir des prix positifs.");
    static inline const QString kSaveFailed = QStringLiteral("Liste non enregistrée. Vérifiez votre accès et réessayez.");
    enum Column { numberColumn, priceColumn, useColumn };

    OmbrevoPriceListPanel(OmbrevoController &controller, bool canEdit, QWidget *parent = nullptr);

    void add();
    // Takes row `row`'s price as the manual base price and closes; nothing for an invalid one.
    void use(int row);
    Task<void> save();

    bool canEdit() const { return _canEdit; }
    bool saving() const { return _saving; }
    std::optional<QString> error() const { return _error; }
    QStringList rowTexts() const;
    QStandardItemModel *model() const { return _model; }
    QTableView *rows() const { return _rows; }
    QLineEdit *newPriceField() const { return _newPrice; }
    QAbstractButton *addButton() const;
    QAbstractButton *saveButton() const;
    QAbstractButton *closeButton() const;

    // A price the list accepts: readable, finite, above 0 and at most a billion.
    static std::optional<double> validPrice(const QString &text);
    // The plain numeric text of a price ("151600", "1250.5").
    static QString priceText(double value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void appendRow(const QString &text);
    void refresh();
    void closeList();

    OmbrevoController &_controller;
    const bool _canEdit;
    const OmbrevoTargetKind _kind;
    QLineEdit *_newPrice = nullptr;
    QAbstractButton *_add = nullptr;
    QLabel *_errorLine = nullptr;
    QStandardItemModel *_model = nullptr;
    QTableView *_rows = nullptr;
    QAbstractButton *_save = nullptr;
    QAbstractButton *_close = nullptr;
    std::optional<QString> _error;
    bool _saving = false;
};

// Opens the price list of `controller`'s target kind over `context`, after the owner check; ends
// when it has closed, or at once when an input is pending or an operation runs.
Task<void> showOmbrevoPriceList(QWidget *context, OmbrevoController *controller);

} // namespace kavelin::ombrevo
