/*
 * Edits one employee's rights within the Kavelin scope, with a checkbox, a role and a visibility
 * for each product. _apps holds the state: clicks and choices go through set() or remove(), which
 * change _apps, and sync() then writes it back into the widgets. identityAccessChoice() shows the
 * widget as a dialog and carries the list out through a shared value, while the dialog's own
 * result only tells whether it was closed by saving.
 */
#include "identity/kavelin_identity_access_dialog.h"

#include "identity/kavelin_identity_invite_form.h"
#include "identity/kavelin_identity_panel_kit.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "widgets/qz_glass_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QScrollArea>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::identity {

using namespace kavelin::shell;
using namespace kavelin::widgets;

namespace {

// Product key and label of each row, in display order. A scope product held in _apps but absent
// here would get no row, yet chosen() would still return it.
const QList<QPair<QString, QString>> &scopeProducts() {
    static const QList<QPair<QString, QString>> products{{QStringLiteral("kavelin"), QStringLiteral("Kavelin")},
                                                         {QStringLiteral("qdl"), QStringLiteral("Queue Delay")},
                                                         {QStringLiteral("chat_automation"), QStringLiteral("Chat Automatisation")}};
    return products;
}

} // namespace

KavelinIdentityAccessDialog::KavelinIdentityAccessDialog(IdentityEmployee employee, QWidget *parent)
    : QWidget(parent), _employee(std::move(employee)) {
    setObjectName(QStringLiteral("kavelin-identity-access-dialog"));
    // Keeps the employee's order. An application outside the scope never enters _apps, so chosen()
    // does not return it either.
    for (const IdentityApplication &app : _employee.applications())
        if (kavelinScopeProductKeys().contains(app.productKey())) _apps.emplace_back(app.productKey(), app);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 8, 8);
    outer->setSpacing(10);
    outer->addWidget(new KavelinShellLabel(QStringLiteral("Droits Kavelin"), KavelinTextRole::titleLarge, 700));
    auto *content = new QWidget;
    content->setFixedWidth(460);
    auto *lines = new QVBoxLayout(content);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto *name = new KavelinShellLabel(_employee.displayName(), KavelinTextRole::titleMedium, 600);
    name->setTextFormat(Qt::PlainText);
    lines->addWidget(name);
    auto *kept = new KavelinShellLabel(QStringLiteral("Les droits des autres applications sont conservés. Désélectionner un "
                                                      "service retire ses droits sans supprimer l’historique."),
                                       KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    kept->setWordWrap(true);
    lines->addWidget(kept);
    for (const auto &[product, label] : scopeProducts()) {
        Row row;
        row.product = product;
        row.box = new QCheckBox(label);
        row.box->setObjectName(QStringLiteral("kavelin-identity-access-") + product);
        lines->addWidget(row.box);
        row.choices = new QWidget;
        auto *choices = new QHBoxLayout(row.choices);
        choices->setContentsMargins(24, 0, 0, 4);
        choices->setSpacing(12);
        row.role = identityChoiceField(identityRoleChoices(), QStringLiteral("kavelin-identity-access-role-") + product);
        row.role->setAccessibleName(QStringLiteral("Rôle"));
        row.visibility =
            identityChoiceField(identityVisibilityChoices(), QStringLiteral("kavelin-identity-access-visibility-") + product);
        row.visibility->setAccessibleName(QStringLiteral("Visibilité"));
        choices->addWidget(new KavelinShellLabel(QStringLiteral("Rôle"), KavelinTextRole::labelMedium));
        choices->addWidget(row.role, 1);
        choices->addWidget(new KavelinShellLabel(QStringLiteral("Visibilité"), KavelinTextRole::labelMedium));
        choices->addWidget(row.visibility, 1);
        lines->addWidget(row.choices);
        // The lambdas outlive this loop step, so they hold their own copy of the key and the
        // combo's pointer instead of the local row.
        const QString key = product;
        // clicked follows user input and not setChecked(), so sync() can write the box without
        // coming back here. Unchecking drops the stored role and visibility; checking again starts
        // from the defaults.
        connect(row.box, &QCheckBox::clicked, this, [this, key](bool checked) {
            if (checked)
                set(key);
            else
                remove(key);
        });
        // activated likewise follows a user's choice and not setCurrentIndex(). The nullopt leaves
        // the stored visibility as it is.
        connect(row.role, &QComboBox::activated, this, [this, key, combo = row.role](int index) {
            set(key, combo->itemData(index).toString(), std::nullopt);
        });
        connect(row.visibility, &QComboBox::activated, this, [this, key, combo = row.visibility](int index) {
            set(key, std::nullopt, combo->itemData(index).toString());
        });
        _rows.append(row);
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The dialog's own surface shows through.
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMinimumWidth(476);
    // Measured before sync() hides any choices, so the height counts those of every product. A
    // content of 300 asks for 308, one of 500 is capped at 420 and can scroll.
    scroll->setMinimumHeight(std::min(content->sizeHint().height() + 8, 420));
    outer->addWidget(scroll);
    auto *actions = new QHBoxLayout;
    actions->addStretch();
    auto *cancel = new QzGlassButton(QStringLiteral("Annuler"), QzGlassButtonTone::surface);
    cancel->setObjectName(QStringLiteral("kavelin-identity-access-cancel"));
    auto *save = new QzGlassButton(QStringLiteral("Enregistrer les droits"), QzGlassButtonTone::primary);
    save->setObjectName(QStringLiteral("kavelin-identity-access-save"));
    actions->addWidget(cancel);
    actions->addWidget(save);
    outer->addLayout(actions);
    connect(cancel, &QAbstractButton::clicked, this, &KavelinIdentityAccessDialog::cancelled);
    connect(save, &QAbstractButton::clicked, this, &KavelinIdentityAccessDialog::saved);
    // Needed once here, as the widgets do not yet reflect _apps.
    sync();
}

void KavelinIdentityAccessDialog::set(const QString &productKey, std::optional<QString> role, std::optional<QString> visibility) {
    auto found = std::find_if(_apps.begin(), _apps.end(), [&](const auto &entry) { return entry.first == productKey; });
    // With "qdl" held as "viewer" and "self", a call that gives just a role replaces "viewer" and
    // takes "self" from the entry. For a product not held, whatever is omitted gets the default.
    const QString nextRole = role ? *role : found != _apps.end() ? found->second.role() : QStringLiteral("viewer");
    const QString nextVisibility = visibility ? *visibility : found != _apps.end() ? found->second.visibility() : QStringLiteral("self");
    // The entry is built anew from these three fields; anything else the stored application held
    // is not carried over.
    IdentityApplication app(Json{{"product_key", productKey.toStdString()},
                                 {"role", nextRole.toStdString()},
                                 {"visibility", nextVisibility.toStdString()}});
    // Replacing in place keeps the entry's position. Unchecking the first of three products and
    // checking it again moves it to the end.
    if (found != _apps.end())
        found->second = app;
    else
        _apps.emplace_back(productKey, app);
    sync();
}

void KavelinIdentityAccessDialog::remove(const QString &productKey) {
    // A key that is not held removes nothing, so the call may be repeated.
    std::erase_if(_apps, [&](const auto &entry) { return entry.first == productKey; });
    sync();
}

// Follows the order of _apps, which can differ from the order of the rows on screen.
QList<IdentityApplication> KavelinIdentityAccessDialog::chosen() const {
    QList<IdentityApplication> apps;
    for (const auto &entry : _apps) apps.append(entry.second);
    return apps;
}

QCheckBox *KavelinIdentityAccessDialog::productBox(const QString &productKey) const {
    for (const Row &row : _rows)
        if (row.product == productKey) return row.box;
    // Null for a key without a row, so callers must test the result.
    return nullptr;
}

void KavelinIdentityAccessDialog::sync() {
    for (const Row &row : _rows) {
        const auto found = std::find_if(_apps.begin(), _apps.end(), [&](const auto &entry) { return entry.first == row.product; });
        const bool held = found != _apps.end();
        row.box->setChecked(held);
        row.choices->setVisible(held);
        // For a product not held, the hidden combos keep their old index; it is overwritten here
        // as soon as the product is held again. findData() gives -1 for a value missing from the
        // choices: the combo then shows no entry, while _apps keeps the value.
        if (held) {
            row.role->setCurrentIndex(row.role->findData(found->second.role()));
            row.visibility->setCurrentIndex(row.visibility->findData(found->second.visibility()));
        }
    }
}

Task<std::optional<QList<IdentityApplication>>> identityAccessChoice(QWidget *context, IdentityEmployee employee) {
    // Shared between the save handler and this coroutine, because the dialog may be gone by the
    // time the list is read.
    auto chosen = std::make_shared<std::optional<QList<IdentityApplication>>>();
    IdentityDialogBuilder build = [employee, chosen](std::function<void(QVariant)> close) -> QWidget * {
        auto *dialog = new KavelinIdentityAccessDialog(employee);
        // The list is stored before close(), so it is in place when the waiting coroutine goes on.
        QObject::connect(dialog, &KavelinIdentityAccessDialog::saved, dialog, [dialog, chosen, close]() {
            *chosen = dialog->chosen();
            close(true);
        });
        // An invalid QVariant is not a Bool, so the test after the wait yields nothing.
        QObject::connect(dialog, &KavelinIdentityAccessDialog::cancelled, dialog, [close]() { close(QVariant()); });
        return dialog;
    };
    Task<QVariant> showing = showIdentityDialog(context, build, 540);
    const QVariant result = co_await std::move(showing);
    std::optional<QList<IdentityApplication>> list;
    // An empty list is still a choice: saving with every box cleared returns a list without
    // entries, not nullopt.
    if (result.typeId() == QMetaType::Bool && *chosen) list = *chosen;
    co_return list;
}

} // namespace kavelin::identity
