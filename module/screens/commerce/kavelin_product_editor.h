#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "runtime/json/json.h"

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace kavelin::privacy {
class KavelinTutorialEditField;
}
namespace kavelin::management {
class KavelinManagementButton;
}

namespace kavelin::commerce {

class KavelinProductTermsEditor;

// The dialog content in which a catalog manager adds a product or changes one. It builds the
// product map from a copy of the loaded one (keys it does not know go back unchanged) and hands
// it to `onSave`; it closes itself when that succeeds and stays open with a French message when
// it fails.
class KavelinProductEditor final : public QWidget {
    Q_OBJECT
public:
    using SaveCallback = std::function<Task<void>(Json product)>;

    KavelinProductEditor(std::optional<Json> product, SaveCallback onSave, QString currencyCode, QList<Json> parentOptions,
                         QWidget *parent = nullptr);
    ~KavelinProductEditor() override;

    static const QList<std::pair<QString, QString>> &kinds(); // (value, label) in the offered order
    static QString refusedMessage();

    bool isNew() const { return !_product; }
    bool isSaving() const { return _saving; }
    std::optional<QString> error() const { return _error; }
    QString currency() const { return _currency; }
    QString itemId() const { return _itemId; }
    QString kind() const { return _kind; }
    bool trackStock() const { return _trackStock; }
    std::optional<QString> parentCatalogItemId() const { return _parentCatalogItemId; }
    QList<Json> &installments() { return _installments; }
    QList<Json> &bundles() { return _bundles; }

    privacy::KavelinTutorialEditField *nameField() const { return _name; }
    QLineEdit *priceField() const { return _price; }
    QLineEdit *skuField() const { return _sku; }
    QLineEdit *categoryField() const { return _category; }
    QLineEdit *variantLabelField() const { return _variantLabel; }
    QPlainTextEdit *descriptionField() const { return _description; }
    QComboBox *kindBox() const { return _kindBox; }
    QComboBox *currencyBox() const { return _currencyBox; }
    QComboBox *parentBox() const { return _parentBox; }
    QCheckBox *stockSwitch() const { return _stock; }
    QLabel *priceLabel() const { return _priceLabel; }
    QLabel *errorLabel() const { return _errorLabel; }
    KavelinProductTermsEditor *termsEditor() const { return _terms; }
    management::KavelinManagementButton *saveButton() const { return _saveButton; }
    management::KavelinManagementButton *cancelButton() const { return _cancelButton; }

    void chooseKind(const QString &kind);
    void chooseCurrency(const QString &currency);
    void chooseParent(const QString &id);
    // Validates, builds the map and awaits `onSave`; closes the dialog when it succeeds.
    Task<void> save();

protected:
    void showEvent(QShowEvent *event) override;

private:
    Json productMap() const;
    void applyState();
    void setError(std::optional<QString> error);

    std::optional<Json> _product;
    SaveCallback _onSave;
    QList<Json> _parentOptions;
    QList<Json> _installments;
    QList<Json> _bundles;
    bool _saving = false;
    bool _trackStock = false;
    std::optional<QString> _error;
    std::optional<QString> _parentCatalogItemId;
    QString _kind = QStringLiteral("service");
    Json _variantAttributes = Json::object();
    QString _itemId;
    QString _currency;

    privacy::KavelinTutorialEditField *_name = nullptr;
    QLineEdit *_price = nullptr;
    QLineEdit *_sku = nullptr;
    QLineEdit *_category = nullptr;
    QLineEdit *_variantLabel = nullptr;
    QWidget *_variantRow = nullptr;
    QPlainTextEdit *_description = nullptr;
    QComboBox *_kindBox = nullptr;
    QComboBox *_currencyBox = nullptr;
    QComboBox *_parentBox = nullptr;
    QCheckBox *_stock = nullptr;
    QLabel *_priceLabel = nullptr;
    QLabel *_errorLabel = nullptr;
    QWidget *_form = nullptr;
    KavelinProductTermsEditor *_terms = nullptr;
    management::KavelinManagementButton *_saveButton = nullptr;
    management::KavelinManagementButton *_cancelButton = nullptr;
};

} // namespace kavelin::commerce
