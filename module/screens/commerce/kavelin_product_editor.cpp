/*
 * Builds the form that adds or edits one catalog product, and hands the result to a save callback
 * as JSON. Kind, currency, parent, stock, error and the saving flag live in members: a handler
 * changes them, then applyState brings the widgets in line. Name, price, description and the other
 * typed texts live in their widgets until productMap reads them. Saving checks the name and price,
 * locks the form, awaits the callback, and then closes the popup or shows the refusal with the
 * input still in place.
 */
#include "commerce/kavelin_product_editor.h"

#include "commerce/kavelin_catalog_amount.h"
#include "commerce/kavelin_escape_refusal.h"
#include "commerce/kavelin_product_terms_editor.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_tutorial_edit_field.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "runtime/ids/uuid.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/wheel_focus_guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;
using namespace kavelin::privacy;

namespace product_editor {

// The variant label shares the name's cap, and the category shares the SKU's.
constexpr int kNameCap = 160;
constexpr int kDescriptionCap = 4000;
constexpr int kCodeCap = 100;

// Only null takes the fallback. A stored empty string stays empty, so {"kind": ""} gives "" and
// not "service".
QString textOr(const Json &map, const char *key, const QString &fallback = {}) {
    const Json &value = json::member(map, key);
    if (value.is_null()) return fallback;
    return KavelinCatalogAmount::textOfValue(value);
}

QLineEdit *lineField(const QString &objectName, int cap, const QString &text) {
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    // Set after the text, the cap also shortens a stored text that is longer.
    field->setMaxLength(cap);
    return field;
}

} // namespace product_editor

// Each pair holds the stored value, then the label shown, in the order of the box. The list is
// built once, so the returned reference stays valid.
const QList<std::pair<QString, QString>> &KavelinProductEditor::kinds() {
    static const QList<std::pair<QString, QString>> all{
        {QStringLiteral("physical_product"), QStringLiteral("Produit physique")},
        {QStringLiteral("service"), QStringLiteral("Service")},
        {QStringLiteral("training"), QStringLiteral("Formation")},
        {QStringLiteral("fitness"), QStringLiteral("Fitness")},
        {QStringLiteral("subscription"), QStringLiteral("Abonnement")},
        {QStringLiteral("bundle"), QStringLiteral("Lot")},
        {QStringLiteral("fee"), QStringLiteral("Frais")},
    };
    return all;
}

QString KavelinProductEditor::refusedMessage() {
    return QStringLiteral("Enregistrement refusé. Vérifiez les montants, les quantités et le nom. En cas de modification "
                          "simultanée, fermez puis rechargez le produit.");
}

KavelinProductEditor::KavelinProductEditor(std::optional<Json> product, SaveCallback onSave, QString currencyCode,
                                           QList<Json> parentOptions, QWidget *parent)
    : QWidget(parent), _product(std::move(product)), _onSave(std::move(onSave)), _parentOptions(std::move(parentOptions)) {
    namespace d = product_editor;
    setObjectName(QStringLiteral("kavelin-product-editor"));
    // The callback reads _saving at each Escape press, so the refusal starts and ends with the
    // save.
    new KavelinEscapeRefusal(this, [this]() { return _saving; });
    // Without a product this is an empty object, and the reads below fall to their defaults.
    const Json loaded = _product.value_or(Json::object());
    _currency = d::textOr(loaded, "currency_code", currencyCode);
    // catalog_item_id goes before id. Whichever is used, productMap writes it back under both
    // keys.
    _itemId = d::textOr(loaded, "catalog_item_id", d::textOr(loaded, "id"));
    // The client names a new catalog item.
    if (_itemId.isEmpty()) _itemId = uuid::v4();
    // A main product stays nullopt rather than an empty text, because applyState and productMap
    // test whether it has a value.
    if (!json::member(loaded, "parent_catalog_item_id").is_null()) _parentCatalogItemId = d::textOr(loaded, "parent_catalog_item_id");
    _kind = d::textOr(loaded, "kind", QStringLiteral("service"));
    const Json &stock = json::member(loaded, "track_stock");
    _trackStock = stock.is_boolean() && stock.get<bool>();
    if (json::member(loaded, "variant_attributes").is_object()) _variantAttributes = json::member(loaded, "variant_attributes");
    // Needs _currency, so it must come after the currency is settled. The two lists must also be
    // filled before the terms editor gets their addresses.
    const KavelinCatalogTerms terms = catalogTermsOfProduct(loaded, _currency);
    _installments = terms.installments;
    _bundles = terms.bundles;

    // The older unit price is in minor units of the product's currency like the newer one: both
    // are shown formatted, so that a save writes the same amount back.
    QString price;
    // The newer price wins even when it is 0, as only null counts as missing. With neither price
    // the field starts empty.
    if (!json::member(loaded, "sale_price_minor").is_null())
        price = KavelinCatalogAmount::formatOrRaw(json::member(loaded, "sale_price_minor"), _currency);
    else if (!json::member(loaded, "unit_price_fcfa").is_null())
        price = KavelinCatalogAmount::formatOrRaw(json::member(loaded, "unit_price_fcfa"), _currency);

    // A wheel over the form scrolls it; only a focused box changes its value.
    ui::WheelFocusGuard::install();
    _form = new QWidget;
    auto *column = new QVBoxLayout(_form);
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    _name = new KavelinTutorialEditField;
    _name->setObjectName(QStringLiteral("kavelin-product-name"));
    _name->setMaxLength(d::kNameCap);
    // The field is filled and read through its real text, so a save does not depend on what it
    // displays.
    _name->setRealText(d::textOr(loaded, "name"));
    column->addWidget(new KavelinTutorialSensitive(kavelinCatalogCaptioned(QStringLiteral("Nom du produit"), _name),
                                                   QStringLiteral("Nom du produit masqué")));
    _sku = d::lineField(QStringLiteral("kavelin-product-sku"), d::kCodeCap, d::textOr(loaded, "sku"));
    column->addWidget(kavelinCatalogCaptioned(QStringLiteral("SKU numérique (automatique si vide)"), _sku));
    _category = d::lineField(QStringLiteral("kavelin-product-category"), d::kCodeCap, d::textOr(loaded, "category"));
    column->addWidget(kavelinCatalogCaptioned(QStringLiteral("Catégorie"), _category));

    _kindBox = new QComboBox;
    _kindBox->setObjectName(QStringLiteral("kavelin-product-kind"));
    for (const auto &[value, label] : kinds()) _kindBox->addItem(label, value);
    // A stored kind outside the list gives index -1: the box shows no choice while _kind keeps the
    // stored value for the save.
    _kindBox->setCurrentIndex(_kindBox->findData(_kind));
    _kindBox->setEnabled(isNew());
    // activated fires on a user's choice only, not on setCurrentIndex, so applyState can set the
    // box without coming back here.
    connect(_kindBox, &QComboBox::activated, this, [this](int index) { chooseKind(_kindBox->itemData(index).toString()); });
    column->addWidget(kavelinCatalogCaptioned(QStringLiteral("Type"), _kindBox));

    _currencyBox = new QComboBox;
    _currencyBox->setObjectName(QStringLiteral("kavelin-product-currency"));
    for (const QString &code : KavelinCatalogAmount::currencies()) _currencyBox->addItem(code, code);
    // A stored code outside the table is shown as it is.
    if (_currencyBox->findData(_currency) < 0) _currencyBox->addItem(_currency, _currency);
    _currencyBox->setCurrentIndex(_currencyBox->findData(_currency));
    _currencyBox->setEnabled(isNew());
    connect(_currencyBox, &QComboBox::activated, this,
            [this](int index) { chooseCurrency(_currencyBox->itemData(index).toString()); });
    column->addWidget(kavelinCatalogCaptioned(QStringLiteral("Devise"), _currencyBox));

    _price = d::lineField(QStringLiteral("kavelin-product-price"), 40, price);
    _price->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    // The caption is empty for now; applyState writes it, as it names the current currency.
    column->addWidget(kavelinCatalogCaptioned(QString(), _price, {}, &_priceLabel));

    _stock = new QCheckBox(QStringLiteral("Suivi de stock"));
    _stock->setObjectName(QStringLiteral("kavelin-product-stock"));
    _stock->setChecked(_trackStock);
    setWorkspaceLabelInk(_stock, WorkspaceLabelInk::onSurface);
    // toggled fires on setChecked too, which is why applyState blocks the signals of the box.
    connect(_stock, &QCheckBox::toggled, this, [this](bool on) {
        _trackStock = on;
        applyState();
    });
    column->addWidget(_stock);
    auto *stockNote = new QLabel(QStringLiteral("Harvolt utilisera ce même identifiant produit."));
    setWorkspaceLabelInk(stockNote, WorkspaceLabelInk::muted);
    column->addWidget(stockNote);

    _description = new QPlainTextEdit(d::textOr(loaded, "description"));
    _description->setObjectName(QStringLiteral("kavelin-product-description"));
    _description->setFixedHeight(_description->fontMetrics().lineSpacing() * 3 + 16);
    connect(_description, &QPlainTextEdit::textChanged, this, [this]() {
        const QString text = _description->toPlainText();
        // Setting the text fires textChanged once more, but the text then has exactly 4000
        // characters, so the test fails and the recursion stops.
        if (text.size() > product_editor::kDescriptionCap) _description->setPlainText(text.left(product_editor::kDescriptionCap));
    });
    column->addWidget(new KavelinTutorialSensitive(kavelinCatalogCaptioned(QStringLiteral("Description"), _description),
                                                   QStringLiteral("Description masquée")));

    _parentBox = new QComboBox;
    _parentBox->setObjectName(QStringLiteral("kavelin-product-parent"));
    // The empty string as item data stands for no main product; chooseParent turns it back into
    // nullopt.
    _parentBox->addItem(QStringLiteral("Produit principal"), QString());
    for (const Json &option : _parentOptions) _parentBox->addItem(d::textOr(option, "name"), d::textOr(option, "id"));
    // A main product that is not listed on the page still shows as chosen.
    if (_parentCatalogItemId && _parentBox->findData(*_parentCatalogItemId) < 0)
        _parentBox->addItem(QStringLiteral("Produit principal non listé"), *_parentCatalogItemId);
    _parentBox->setCurrentIndex(_parentBox->findData(_parentCatalogItemId.value_or(QString())));
    connect(_parentBox, &QComboBox::activated, this, [this](int index) { chooseParent(_parentBox->itemData(index).toString()); });
    column->addWidget(kavelinCatalogCaptioned(QStringLiteral("Variante de (facultatif)"), _parentBox));
    _variantLabel = d::lineField(QStringLiteral("kavelin-product-variant-label"), d::kNameCap, d::textOr(loaded, "variant_label"));
    _variantRow = kavelinCatalogCaptioned(QStringLiteral("Variante (ex. Rouge / Taille M)"), _variantLabel);
    column->addWidget(_variantRow);

    // The terms editor gets pointers to the two lists, so they must stay where they are while it
    // lives. The callback reads _terms and may therefore run only once this assignment is done.
    _terms = new KavelinProductTermsEditor(&_installments, &_bundles, _currency, [this]() { _terms->rebuild(); });
    column->addWidget(_terms);
    _errorLabel = kavelinCatalogErrorLabel(QStringLiteral("kavelin-product-error"));
    column->addWidget(_errorLabel);
    column->addStretch(1);

    QLabel *title = nullptr;
    QVBoxLayout *layout = kavelinCatalogDialogColumn(this, isNew() ? QStringLiteral("Ajouter un produit") : QStringLiteral("Modifier le produit"),
                                                     _form, 420, &title);
    title->setObjectName(QStringLiteral("kavelin-product-editor-title"));
    const KavelinCatalogEditorActions actions = kavelinCatalogEditorActions(
        this, layout, QStringLiteral("kavelin-product"), [this]() { return _saving; },
        [this]() {
            // Nobody awaits this task: save reports its outcome through the form itself, either by
            // the error label or by closing the popup.
            Task<void> saving = save();
            Q_UNUSED(saving);
        });
    _cancelButton = actions.cancel;
    _saveButton = actions.save;
    // Must come last, since it writes to the label, the row and both buttons made above. It also
    // hides the still empty error.
    applyState();
}

KavelinProductEditor::~KavelinProductEditor() = default;

void KavelinProductEditor::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The boxes take the look of the window they are shown in.
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    const QString style = kavelinCatalogBoxStyle(theme);
    for (QWidget *box : {static_cast<QWidget *>(_kindBox), static_cast<QWidget *>(_currencyBox), static_cast<QWidget *>(_parentBox),
                         static_cast<QWidget *>(_description)})
        box->setStyleSheet(style);
}

void KavelinProductEditor::chooseKind(const QString &kind) {
    // Repeats the rule that disables the box, so that a direct call can't change the kind of an
    // existing product or disturb a running save.
    if (_saving || !isNew()) return;
    _kind = kind.isEmpty() ? QStringLiteral("service") : kind;
    // Only a physical product can track stock. The flag is cleared here because the box is about
    // to be disabled and the user could not untick it.
    if (_kind != QLatin1String("physical_product")) _trackStock = false;
    applyState();
}

void KavelinProductEditor::chooseCurrency(const QString &currency) {
    // Choosing the same currency again returns early and so keeps the amounts already typed.
    if (_saving || !isNew() || currency == _currency) return;
    _currency = currency;
    // The same digits would be another amount in the new currency, so the price and terms are
    // emptied, not converted.
    _price->clear();
    _installments.clear();
    _bundles.clear();
    // Comes after both lists are cleared, because the editor works on these same lists through its
    // pointers.
    _terms->setCurrencyCode(_currency);
    applyState();
}

void KavelinProductEditor::chooseParent(const QString &id) {
    // Unlike the kind and the currency, the main product may also be changed on an existing
    // product.
    if (_saving) return;
    _parentCatalogItemId = id.isEmpty() ? std::nullopt : std::optional<QString>(id);
    applyState();
}

void KavelinProductEditor::applyState() {
    _priceLabel->setText(QStringLiteral("Prix unitaire (") + _currency + QLatin1Char(')'));
    {
        // Without the blocker, setChecked would fire toggled, whose handler calls applyState again
        // from inside itself.
        const QSignalBlocker quiet(_stock);
        _stock->setChecked(_trackStock);
    }
    _stock->setEnabled(!_saving && isNew() && _kind == QLatin1String("physical_product"));
    _kindBox->setCurrentIndex(_kindBox->findData(_kind));
    // Disabled on its own account, the box of an existing product stays disabled in Qt when the
    // whole form is enabled again after a save.
    _kindBox->setEnabled(!_saving && isNew());
    _currencyBox->setCurrentIndex(_currencyBox->findData(_currency));
    _currencyBox->setEnabled(!_saving && isNew());
    _parentBox->setCurrentIndex(_parentBox->findData(_parentCatalogItemId.value_or(QString())));
    _variantRow->setVisible(_parentCatalogItemId.has_value());
    // While a save runs the form takes no input.
    _form->setEnabled(!_saving);
    if (!_saving) _stock->setEnabled(isNew() && _kind == QLatin1String("physical_product"));
    _saveButton->setText(_saving ? QStringLiteral("Enregistrement…") : QStringLiteral("Enregistrer"));
    _saveButton->setEnabled(!_saving);
    _cancelButton->setEnabled(!_saving);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
}

// Passing nullopt clears the message. Either way applyState runs, so callers need not call it
// themselves.
void KavelinProductEditor::setError(std::optional<QString> error) {
    _error = std::move(error);
    applyState();
    if (!_error) return;
    // Below the fold the agent would not see why nothing happened: the form scrolls to it once
    // its layout took the shown line in.
    QPointer<QLabel> label = _errorLabel;
    // The queued call runs after control is back in the event loop. Qt drops it if the editor is
    // gone by then, and the guarded pointer covers a label deleted before it.
    QMetaObject::invokeMethod(this, [label]() {
        if (!label || !label->isVisible()) return;
        // Climbs from the label to the nearest scroll area around it, and does nothing if there is
        // none.
        for (QWidget *w = label->parentWidget(); w; w = w->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(w)) {
                area->ensureWidgetVisible(label, 0, 16);
                return;
            }
    }, Qt::QueuedConnection);
}

Json KavelinProductEditor::productMap() const {
    // Starts from the loaded product, so keys that the form does not know go back unchanged.
    Json product = _product.value_or(Json::object());
    const QString variantLabel = _variantLabel->text().trimmed();
    product["id"] = _itemId;
    product["catalog_item_id"] = _itemId;
    product["name"] = _name->realText().trimmed();
    // parse throws on a text that is no valid price, so this method must run where an exception is
    // caught, as it does in save.
    product["sale_price_minor"] = KavelinCatalogAmount::parse(_price->text(), _currency);
    product["currency_code"] = _currency;
    product["description"] = _description->toPlainText().trimmed();
    product["sku"] = _sku->text().trimmed();
    product["category"] = _category->text().trimmed();
    product["kind"] = _kind;
    product["track_stock"] = _trackStock;
    // Without a main product an explicit null is written, which replaces a parent id still present
    // in the loaded copy.
    product["parent_catalog_item_id"] = _parentCatalogItemId ? Json(*_parentCatalogItemId) : Json();
    product["variant_label"] = variantLabel;
    Json attributes = Json::object();
    if (_parentCatalogItemId) {
        // Only a variant keeps its stored attributes: {"size": "M"} with the label "Rouge" is
        // saved as {"size": "M", "label": "Rouge"}, while a main product is saved with {}.
        attributes = _variantAttributes;
        if (!variantLabel.isEmpty()) attributes["label"] = variantLabel;
    }
    product["variant_attributes"] = attributes;
    product["terms"] = catalogTermsForSave(_installments, _bundles, _currency);
    return product;
}

Task<void> KavelinProductEditor::save() {
    // A second call during a save ends here, so the callback does not run twice at once.
    if (_saving) co_return;
    if (_name->realText().trimmed().isEmpty()) {
        setError(QStringLiteral("Indiquez un nom et un prix positif en ") + _currency + QLatin1Char('.'));
        co_return;
    }
    try {
        // The amount is dropped, as productMap parses the text again. Parsing here first lets the
        // user read the exact message, where a failure in the later block shows only the general
        // refusal.
        KavelinCatalogAmount::parse(_price->text(), _currency);
    } catch (const KavelinCatalogFormatError &error) {
        setError(error.message());
        co_return;
    }
    // Set before the first await, so that the Escape refusal and the choose methods already see
    // the save while it is waiting.
    _saving = true;
    _error.reset();
    applyState();
    QPointer<KavelinProductEditor> self(this);
    // The callback is copied into the coroutine so that it outlives the editor if that is deleted
    // during the await.
    SaveCallback onSave = _onSave;
    bool saved = false;
    try {
        // Built inside the try block, so an exception from productMap ends as a refusal and the
        // form does not stay locked.
        Json product = productMap();
        Task<void> storing = onSave(std::move(product));
        co_await std::move(storing);
        saved = true;
    } catch (...) {
        saved = false;
    }
    // The editor may have been deleted during the await. Up to this test only locals are touched,
    // and after it the editor is reached through self.
    if (!self) co_return;
    self->_saving = false;
    if (saved) {
        // The form is unlocked before the popup is asked to close. The editor may not survive the
        // closing, so nothing touches it afterwards.
        self->applyState();
        closeKavelinPopup(self);
        co_return;
    }
    // setError also runs applyState, which unlocks the form for another try since _saving is
    // already false.
    self->setError(refusedMessage());
}

} // namespace kavelin::commerce
