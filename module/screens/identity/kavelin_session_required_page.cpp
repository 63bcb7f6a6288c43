/*
 * Builds the two sign-in pages, each a QWidget holding one KavelinLoginSurface that fills it. The
 * bootstrap result is read once, in the constructor, and decides what goes on that surface: the
 * sign-in form, or a centred text when signing in cannot be offered. Both constructors end in
 * fillWithSurface. Neither page keeps any state of its own, so a changed bootstrap result needs a
 * new page.
 */
#include "identity/kavelin_session_required_page.h"

#include "identity/kavelin_local_login_form.h"
#include "identity/kavelin_login_surface.h"
#include "sso/kavelin_central_sso_entry.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::sso;

namespace {

// The label starts without a parent; the constructors hand it to the login surface as its content.
// Both pages use the same object name for it, so a lookup by name tells that signing in is not
// offered, not why.
QWidget *centredLoginText(const QString &text) {
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("kavelin_login_unavailable"));
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// Giving the layout its page installs it there, and a QWidget takes only one layout, so this runs
// once per page. Zero margins let the surface reach the page's edges.
void fillWithSurface(QWidget *page, KavelinLoginSurface *surface) {
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface);
}

} // namespace

KavelinSessionRequiredPage::KavelinSessionRequiredPage(const QString &returnRoute, const KavelinBootstrapResult &bootstrap,
                                                       std::shared_ptr<const KavelinLocalLoginClient> client,
                                                       std::function<void()> onSignedIn, QWidget *parent,
                                                       bool sessionEnded)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_session_required_page"));
    QWidget *content = nullptr;
    // Blocked is tested first, so it wins if ready is set too. sessionEnded counts only in the
    // ready branch: the two text cases leave its message out.
    if (bootstrap.blocked) {
        content = centredLoginText(QStringLiteral("Configuration bloquée"));
    } else if (bootstrap.ready) {
        content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        if (sessionEnded) {
            auto *ended = new QLabel(sessionEndedText(), content);
            ended->setObjectName(QStringLiteral("kavelin_login_session_ended"));
            ended->setWordWrap(true);
            ended->setAlignment(Qt::AlignCenter);
            column->addWidget(ended);
            column->addSpacing(14);
        }
        // The callback and the client are moved into the form, so nothing after this line may use
        // them.
        column->addWidget(new KavelinLocalLoginForm(std::move(onSignedIn), false, std::move(client), content));
        column->addSpacing(20);
        column->addWidget(new KavelinCentralSsoEntry(true, returnRoute,
                                                     QStringLiteral("Autre option : continuer avec Norvane dans le navigateur."),
                                                     seconds(15), nullptr, content));
    } else {
        content = centredLoginText(QStringLiteral("Le service de connexion est indisponible."));
    }
    fillWithSurface(this, new KavelinLoginSurface(
                              QStringLiteral("Connexion à Kavelin"),
                              QStringLiteral("Utilisez votre e-mail professionnel : code OTP ou mot de passe. Aucune "
                                             "inscription à la formation n’est nécessaire."),
                              content, this));
}

QString KavelinSessionRequiredPage::sessionEndedText() {
    return QStringLiteral("Votre session a pris fin. Reconnectez-vous pour continuer.");
}

KavelinRecordLoginPage::KavelinRecordLoginPage(const KavelinBootstrapResult &bootstrap, std::function<void()> onSignedIn,
                                               std::shared_ptr<const KavelinLocalLoginClient> client, QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("kavelin_record_login_page"));
    QWidget *content = nullptr;
    // Blocked and not ready share one text here, where the other page words them apart.
    if (bootstrap.blocked || !bootstrap.ready)
        content = centredLoginText(QStringLiteral("Le service de connexion est indisponible. Actualisez la page."));
    else
        content = new KavelinLocalLoginForm(std::move(onSignedIn), true, std::move(client));
    fillWithSurface(this, new KavelinLoginSurface(QStringLiteral("Connexion à Kavelin"),
                                                  QStringLiteral("Ouvrez votre invitation avec un code e-mail ou votre mot de passe."),
                                                  content, this));
}

} // namespace kavelin::identity
