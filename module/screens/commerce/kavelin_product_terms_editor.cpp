/*
 * Builds the form pieces that the catalog's dialogs share (captioned fields, a titled scrolling
 * column, the button row, the error line, a box style) and the block that edits a product's
 * instalment plans and quantity offers. The block keeps no copy of its data: rebuild draws the
 * rows from two lists held by pointer, and the fields write each edit straight back into them.
 * Adding or removing a plan or an offer changes the list and then calls the owner's callback,
 * without redrawing the rows itself. Offer rows find their entry by position, so they must be
 * rebuilt once offers have shifted.
 */
#include "commerce/kavelin_product_terms_editor.h"

#include "app_widgets/transparent_scroll_area.h"
#include "commerce/kavelin_catalog_amount.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "theme/kavelin_theme_scope.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayoutItem>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::commerce {

using namespace kavelin::management;
using namespace kavelin::message;

namespace terms_editor {

QLabel *heading(const QString &text) {
    auto *label = new QLabel(text);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    setWorkspaceLabelInk(label, WorkspaceLabelInk::onSurface);
    return label;
}

// The input hint only steers on-screen keyboards and blocks no character, which is why
// numberOrText has to cope with text that is no number. The placeholder is repeated as a tooltip
// because it disappears once the field holds text.
QLineEdit *numberField(const QString &objectName, const QString &placeholder, const QString &text) {
    auto *field = new QLineEdit(text);
    field->setObjectName(objectName);
    field->setPlaceholderText(placeholder);
    field->setToolTip(placeholder);
    field->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    return field;
}

// What a field of the editor shows for a stored value: empty for none.
QString shownText(const Json &value) { return value.is_null() ? QString() : KavelinCatalogAmount::textOfValue(value); }

// A number typed in a field: the number when it reads as one, else the text as typed.
Json numberOrText(const QString &text, bool integerOnly) {
    bool ok = false;
    // With integerOnly, "3" becomes the number 3 while "2.5" stays the text "2.5". The text is
    // kept untrimmed when it does not read as a number, so nothing typed is lost or rounded.
    if (integerOnly) {
        const qint64 value = text.trimmed().toLongLong(&ok);
        return ok ? Json(value) : Json(text);
    }
    // Whole numbers are tried first so that "10" is stored as the integer 10 and not as a real;
    // "2.5" fails here and becomes a real below. Both readings follow the C locale, so "2,5" is
    // kept as text, and so is an empty field.
    const qint64 whole = text.trimmed().toLongLong(&ok);
    if (ok) return Json(whole);
    const double real = text.trimmed().toDouble(&ok);
    return ok ? Json(real) : Json(text);
}

// Position of the first plan with this count, or -1. A count stored as text or as a real never
// matches, so such a plan counts as switched off.
int planIndex(const QList<Json> &plans, int count) {
    for (int i = 0; i < plans.size(); ++i) {
        const Json &value = json::member(plans[i], "count");
        if (value.is_number_integer() && value.get<qint64>() == count) return i;
    }
    return -1;
}

// Empties a layout together with the rows nested in it. Deleting a layout item does not delete the
// widget it manages, so the widget is released separately.
void clear(QLayout *layout) {
    while (QLayoutItem *item = layout->takeAt(0)) {
        // Deferred, because a rebuild can be reached from the signal of a widget in this very
        // layout, which must survive until its handler returns.
        if (QWidget *widget = item->widget()) widget->deleteLater();
        // A nested layout is its own item: its contents have to go before the delete below
        // destroys it.
        if (QLayout *inner = item->layout()) clear(inner);
        delete item;
    }
}

} // namespace terms_editor

// The returned box has no parent yet, and the caller places it. Adding the field to the column
// makes it a child of the box, so both are destroyed together.
QWidget *kavelinCatalogCaptioned(const QString &caption, QWidget *field, const QString &note, QLabel **captionOut) {
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto *label = new QLabel(caption);
    label->setTextFormat(Qt::PlainText);
    setWorkspaceLabelInk(label, WorkspaceLabelInk::muted);
    column->addWidget(label);
    column->addWidget(field);
    if (!note.isEmpty()) {
        auto *hint = new QLabel(note);
        hint->setTextFormat(Qt::PlainText);
        hint->setWordWrap(true);
        setWorkspaceLabelInk(hint, WorkspaceLabelInk::muted);
        column->addWidget(hint);
    }
    if (captionOut) *captionOut = label;
    return box;
}

// Installs the layout on owner, which must not have one already, since a widget accepts a single
// layout. The scroll area takes ownership of the form. Rows that the caller adds to the returned
// layout land below the scroll area.
QVBoxLayout *kavelinCatalogDialogColumn(QWidget *owner, const QString &title, QWidget *form, int minimumHeight, QLabel **titleOut,
                                        int width) {
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(form);
    widgets::makeScrollAreaTransparent(scroll);
    // Its width at most: in a narrow window the surface around it is narrower, and the column with it.
    scroll->setMaximumWidth(width);
    scroll->setMinimumHeight(minimumHeight);
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *label = new QLabel(title);
    QFont font = label->font();
    font.setBold(true);
    font.setPixelSize(20);
    label->setFont(font);
    setWorkspaceLabelInk(label, WorkspaceLabelInk::onSurface);
    layout->addWidget(label);
    // The stretch gives spare height to the form, so the title and the caller's rows keep their
    // own size.
    layout->addWidget(scroll, 1);
    if (titleOut) *titleOut = label;
    return layout;
}

// Both connections use owner as their context, so they end with it. busy must hold a function,
// because it is called without a check.
KavelinCatalogEditorActions kavelinCatalogEditorActions(QWidget *owner, QVBoxLayout *layout, const QString &prefix,
                                                        std::function<bool()> busy, std::function<void()> save) {
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    KavelinCatalogEditorActions buttons;
    buttons.cancel = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    buttons.cancel->setObjectName(prefix + QStringLiteral("-cancel"));
    buttons.save = new KavelinManagementButton(QStringLiteral("Enregistrer"), KavelinManagementButton::Kind::filled);
    buttons.save->setObjectName(prefix + QStringLiteral("-save"));
    actions->addWidget(buttons.cancel);
    actions->addWidget(buttons.save);
    layout->addLayout(actions);
    // busy is asked at each click, not once here, so a save begun after the row was built still
    // keeps the dialog open.
    QObject::connect(buttons.cancel, &QAbstractButton::clicked, owner, [owner, busy = std::move(busy)]() {
        if (!busy()) closeKavelinPopup(owner);
    });
    QObject::connect(buttons.save, &QAbstractButton::clicked, owner, std::move(save));
    return buttons;
}

QLabel *kavelinCatalogErrorLabel(const QString &objectName) {
    auto *label = new QLabel;
    label->setObjectName(objectName);
    // Plain text, so a message that contains markup characters is shown literally.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    setWorkspaceLabelInk(label, WorkspaceLabelInk::error);
    return label;
}

// The five colours are filled in by one arg call. %1, the text colour, serves both the closed box
// and its open list, while %4 and %5 colour the selected entry.
QString kavelinCatalogBoxStyle(const theme::KavelinTheme &theme) {
    // The open list is drawn on the look's surface: a transparent box's text colour over the
    // list's own (native) background was unreadable.
    return QStringLiteral("QComboBox, QPlainTextEdit { background: transparent; color: %1;"
                          " border: 1px solid rgba(128,128,128,0.45); border-radius: 8px; padding: 4px 8px; }"
                          " QComboBox:disabled { color: %2; border-style: dashed; }"
                          " QComboBox QAbstractItemView { background: %3; color: %1; border: 1px solid rgba(128,128,128,0.45);"
                          " selection-background-color: %4; selection-color: %5; outline: 0; }")
        .arg(theme.scheme.onSurface.name(), theme.muted().name(), theme.scheme.surfaceContainerHigh.name(),
             theme.scheme.secondaryContainer.name(), theme.scheme.onSecondaryContainer.name());
}

// Both lists are used through these pointers for the editor's whole life, so they must outlive it
// and must not be null. The first rebuild does not call onChanged.
KavelinProductTermsEditor::KavelinProductTermsEditor(QList<Json> *installments, QList<Json> *bundles, QString currencyCode,
                                                     std::function<void()> onChanged, QWidget *parent)
    : QWidget(parent), _installments(installments), _bundles(bundles), _currency(std::move(currencyCode)),
      _onChanged(std::move(onChanged)) {
    setObjectName(QStringLiteral("kavelin-product-terms"));
    _rows = new QVBoxLayout(this);
    _rows->setContentsMargins(0, 0, 0, 0);
    _rows->setSpacing(8);
    rebuild();
}

// The currency is part of the offers' price captions, so the rows are drawn again. Text already
// typed survives because it is in the lists, but the fields themselves are new widgets.
void KavelinProductTermsEditor::setCurrencyCode(QString currencyCode) {
    _currency = std::move(currencyCode);
    rebuild();
}

// Switching on a plan that is already there keeps its values, and the callback is still called.
void KavelinProductTermsEditor::setPlan(int count, bool on) {
    if (on) {
        // A new plan starts with a 0 % discount and no fixed amount, which means the price is
        // split.
        if (terms_editor::planIndex(*_installments, count) < 0) _installments->append(Json{{"count", count}, {"discount_percent", 0}});
    } else {
        // Removes every plan with this count, not just the first, so planIndex finds none
        // afterwards even if the list held duplicates.
        _installments->erase(std::remove_if(_installments->begin(), _installments->end(),
                                            [count](const Json &plan) {
                                                const Json &value = json::member(plan, "count");
                                                return value.is_number_integer() && value.get<qint64>() == count;
                                            }),
                             _installments->end());
    }
    if (_onChanged) _onChanged();
}

// At kMaxBundles nothing is added and the callback stays silent. A new offer starts as quantity 3
// with a null price, shown as an empty field.
void KavelinProductTermsEditor::addBundle() {
    if (_bundles->size() >= kMaxBundles) return;
    _bundles->append(Json{{"quantity", 3}, {"total_fcfa", nullptr}});
    if (_onChanged) _onChanged();
}

// Later offers move down by one: removing 0 of three makes the former 1 the new 0. The handlers of
// existing rows still hold the old positions until the next rebuild.
void KavelinProductTermsEditor::removeBundle(int index) {
    if (index < 0 || index >= _bundles->size()) return;
    _bundles->removeAt(index);
    if (_onChanged) _onChanged();
}

// Throws away all rows and draws them from the lists, which it only reads, so it can run at any
// time without losing an entry.
void KavelinProductTermsEditor::rebuild() {
    namespace d = terms_editor;
    d::clear(_rows);
    _rows->addWidget(d::heading(QStringLiteral("Paiement échelonné")));
    auto *rule = new QLabel(QStringLiteral("Sans montant fixe : répartition du prix. Le rabais s’applique au total du plan. "
                                           "Le reliquat d’arrondi est ajouté à la dernière tranche."));
    rule->setWordWrap(true);
    rule->setTextFormat(Qt::PlainText);
    setWorkspaceLabelInk(rule, WorkspaceLabelInk::muted);
    _rows->addWidget(rule);
    for (const int count : {3, 5}) {
        const int index = d::planIndex(*_installments, count);
        auto *toggle = new QCheckBox(QString::number(count) + QStringLiteral(" tranches"));
        toggle->setObjectName(QStringLiteral("kavelin-product-plan-%1").arg(count));
        toggle->setChecked(index >= 0);
        setWorkspaceLabelInk(toggle, WorkspaceLabelInk::onSurface);
        // Connected after setChecked, so restoring the stored state is not taken for a click and
        // does not reach setPlan.
        connect(toggle, &QCheckBox::toggled, this, [this, count](bool on) { setPlan(count, on); });
        _rows->addWidget(toggle);
        // A plan that is off shows just its switch.
        if (index < 0) continue;
        const Json &plan = (*_installments)[index];
        auto *row = new QHBoxLayout;
        auto *fixed = d::numberField(QStringLiteral("kavelin-product-plan-%1-fixed").arg(count),
                                     QStringLiteral("Montant fixe / tranche (facultatif)"),
                                     d::shownText(json::member(plan, "fixed_each_fcfa")));
        auto *discount = d::numberField(QStringLiteral("kavelin-product-plan-%1-discount").arg(count),
                                        QStringLiteral("Rabais du plan (%)"), d::shownText(json::member(plan, "discount_percent")));
        // Found again by count: the list may have moved since the row was built.
        connect(fixed, &QLineEdit::textEdited, this, [this, count](const QString &text) {
            // Without the plan the edit is dropped. A cleared field becomes null, which means no
            // fixed amount; otherwise the text is stored as typed, so "2500" stays a string here,
            // unlike the discount below, which becomes a number when it reads as one.
            const int at = terms_editor::planIndex(*_installments, count);
            if (at < 0) return;
            (*_installments)[at]["fixed_each_fcfa"] = text.trimmed().isEmpty() ? Json() : Json(text);
        });
        connect(discount, &QLineEdit::textEdited, this, [this, count](const QString &text) {
            const int at = terms_editor::planIndex(*_installments, count);
            if (at < 0) return;
            (*_installments)[at]["discount_percent"] = terms_editor::numberOrText(text, false);
        });
        row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Montant fixe / tranche (facultatif)"), fixed), 1);
        row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Rabais du plan (%)"), discount), 1);
        _rows->addLayout(row);
    }
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    _rows->addWidget(divider);
    _rows->addWidget(d::heading(QStringLiteral("Offres par quantité")));
    for (int i = 0; i < _bundles->size(); ++i) {
        const Json &offer = (*_bundles)[i];
        auto *row = new QHBoxLayout;
        auto *quantity = d::numberField(QStringLiteral("kavelin-product-bundle-%1-quantity").arg(i), QStringLiteral("Quantité (×N)"),
                                        d::shownText(json::member(offer, "quantity")));
        auto *total = d::numberField(QStringLiteral("kavelin-product-bundle-%1-total").arg(i),
                                     QStringLiteral("Prix du lot (") + _currency + QLatin1Char(')'),
                                     d::shownText(json::member(offer, "total_fcfa")));
        // Offers have no key of their own, so the handler keeps the position. The bound check
        // covers a row that outlives its entry after the list has shrunk.
        connect(quantity, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            if (i < _bundles->size()) (*_bundles)[i]["quantity"] = terms_editor::numberOrText(text, true);
        });
        // The price is stored as text whatever is typed, so a cleared field leaves an empty string
        // and not the null of a new offer.
        connect(total, &QLineEdit::textEdited, this, [this, i](const QString &text) {
            if (i < _bundles->size()) (*_bundles)[i]["total_fcfa"] = text;
        });
        auto *remove = new KavelinManagementButton(QString(), KavelinManagementButton::Kind::icon, ManagementGlyph::close);
        remove->setObjectName(QStringLiteral("kavelin-product-bundle-%1-remove").arg(i));
        remove->setToolTip(QStringLiteral("Retirer cette offre"));
        remove->setAccessibleName(QStringLiteral("Retirer cette offre"));
        connect(remove, &QAbstractButton::clicked, this, [this, i]() { removeBundle(i); });
        row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Quantité (×N)"), quantity), 1);
        row->addWidget(kavelinCatalogCaptioned(QStringLiteral("Prix du lot (") + _currency + QLatin1Char(')'), total), 1);
        row->addWidget(remove, 0, Qt::AlignBottom);
        _rows->addLayout(row);
    }
    auto *add = new KavelinManagementButton(QStringLiteral("Ajouter une offre ×N"), KavelinManagementButton::Kind::text,
                                            ManagementGlyph::add);
    add->setObjectName(QStringLiteral("kavelin-product-bundle-add"));
    // Set only when the rows are built, so addBundle checks the limit again.
    add->setEnabled(_bundles->size() < kMaxBundles);
    connect(add, &QAbstractButton::clicked, this, &KavelinProductTermsEditor::addBundle);
    auto *addRow = new QHBoxLayout;
    addRow->addWidget(add);
    addRow->addStretch(1);
    _rows->addLayout(addRow);
}

} // namespace kavelin::commerce
