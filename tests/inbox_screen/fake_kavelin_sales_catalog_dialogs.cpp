/*
 * Builds plain popup contents that stand in for the sales catalogue's waitlist and commerce
 * windows. One shared factory creates a dialog from a kind, a workspace id and an optional
 * conversation id, and the dialog turns these into its French title, purpose and scope texts while
 * it is being constructed. Colours are not fixed at that point: they are read from the theme when
 * the dialog is shown and again at each paint.
 */
#include "fake_kavelin_sales_catalog_dialogs.h"

#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace kavelin::commerce {

namespace {
constexpr int kWidth = 420;
}

using widgets::QzGlassButton;
using widgets::QzGlassButtonTone;

std::shared_ptr<FakeKavelinSalesCatalogDialogs> FakeKavelinSalesCatalogDialogs::shared() {
    // Created on the first call and kept until the program exits. Callers get copies of the same
    // pointer, so dropping one, as uninstalling the fake does, leaves the object alive for the
    // next caller.
    static const std::shared_ptr<FakeKavelinSalesCatalogDialogs> dialogs = std::make_shared<FakeKavelinSalesCatalogDialogs>();
    return dialogs;
}

QWidget *FakeKavelinSalesCatalogDialogs::buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) {
    // The dialog is created without a parent, so whoever receives the pointer has to give it an
    // owner or delete it.
    return new FakeKavelinCatalogDialog(FakeKavelinCatalogDialog::Kind::waitlist, std::move(workspaceId),
                                        std::move(conversationId));
}

QWidget *FakeKavelinSalesCatalogDialogs::buildCommerceDialog(QString workspaceId, QString conversationId) {
    return new FakeKavelinCatalogDialog(FakeKavelinCatalogDialog::Kind::commerce, std::move(workspaceId),
                                        std::move(conversationId));
}

// title(), purpose() and scope() read _kind and _conversationId, which is why they are called in
// the body, once the initialiser list has filled those members.
FakeKavelinCatalogDialog::FakeKavelinCatalogDialog(Kind kind, QString workspaceId, std::optional<QString> conversationId,
                                                   QWidget *parent)
    : QWidget(parent), _kind(kind), _workspaceId(std::move(workspaceId)), _conversationId(std::move(conversationId)) {
    setObjectName(kind == Kind::waitlist ? QStringLiteral("fake_kavelin_waitlist_dialog")
                                         : QStringLiteral("fake_kavelin_commerce_dialog"));
    setFixedWidth(kWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 18);
    column->setSpacing(10);
    auto *heading = new QLabel(title(), this);
    QFont big = heading->font();
    big.setPixelSize(18);
    big.setWeight(QFont::Bold);
    heading->setFont(big);
    column->addWidget(heading);
    auto *what = new QLabel(purpose(), this);
    what->setWordWrap(true);
    column->addWidget(what);
    auto *where = new QLabel(scope(), this);
    where->setObjectName(QStringLiteral("fake_kavelin_catalog_scope"));
    where->setWordWrap(true);
    QFont bold = where->font();
    bold.setWeight(QFont::DemiBold);
    where->setFont(bold);
    column->addWidget(where);
    auto *note = new QLabel(QStringLiteral("Version de démonstration : ce module n’est pas encore disponible, rien n’est lu ni "
                                           "enregistré."),
                            this);
    note->setObjectName(QStringLiteral("fake_kavelin_catalog_note"));
    note->setWordWrap(true);
    column->addWidget(note);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *close = new QzGlassButton(QStringLiteral("Fermer"), QzGlassButtonTone::primary, this);
    close->setObjectName(QStringLiteral("fake_kavelin_catalog_close"));
    connect(close, &QAbstractButton::clicked, this, [this]() { message::closeKavelinPopup(this); });
    buttons->addWidget(close);
    column->addSpacing(4);
    column->addLayout(buttons);
}

QSize FakeKavelinCatalogDialog::sizeHint() const {
    // The wrapped labels make the height depend on the width, so the layout is asked for the
    // height at exactly the width the constructor fixed. Without a wrapping child a box layout
    // would answer -1 here.
    return QSize(kWidth, layout()->heightForWidth(kWidth));
}

QString FakeKavelinCatalogDialog::title() const {
    return _kind == Kind::waitlist ? QStringLiteral("Liste d’attente") : QStringLiteral("Boutiques et produits associés");
}

QString FakeKavelinCatalogDialog::purpose() const {
    if (_kind == Kind::waitlist)
        return QStringLiteral("La liste d’attente garde la demande d’un client pour un produit d’une boutique jusqu’à une "
                              "date choisie. Elle n’envoie rien à l’échéance et reste distincte de Queue Delay et de la "
                              "liste noire.");
    return QStringLiteral("Cette fenêtre montre, en lecture seule, les boutiques et les produits dont les envois ont "
                          "atteint ce client, à part des étiquettes manuelles.");
}

QString FakeKavelinCatalogDialog::scope() const {
    // Settled before the conversation id is looked at. For a waitlist only the presence of an id
    // counts: an optional holding an empty string still gives the conversation wording, and
    // nullopt gives the workspace one.
    if (_kind == Kind::commerce) return QStringLiteral("Associations de cette conversation");
    return _conversationId ? QStringLiteral("Attentes de cette conversation") : QStringLiteral("Attentes de tout le workspace");
}

void FakeKavelinCatalogDialog::showEvent(QShowEvent *event) {
    // The labels take the look's text colours (the dialog sits on the look's surface).
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    // Done at each show, so a dialog shown again after a theme change is recoloured. The note is
    // told apart by the object name set in the constructor.
    for (QLabel *label : findChildren<QLabel *>()) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText,
                         label->objectName() == QStringLiteral("fake_kavelin_catalog_note") ? theme.muted()
                                                                                           : theme.scheme.onSurface);
        label->setPalette(palette);
    }
    QWidget::showEvent(event);
}

void FakeKavelinCatalogDialog::paintEvent(QPaintEvent *) {
    const theme::KavelinTheme theme = theme::kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme.scheme.outlineVariant, 1));
    p.setBrush(theme.scheme.surface);
    // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole line inside: at
    // width 420 the path runs from 0.5 to 419.5 and the stroke covers 0 to 420.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
}

} // namespace kavelin::commerce
