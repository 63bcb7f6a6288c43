/*
 * Takes an invitee from reading an invitation to accepting it, as pages of one stacked layout. The
 * constructor starts read() when the reference is well formed; read() stores the invitation,
 * buildLoaded() makes its page, and that page's button runs accept(), which adds the final page.
 * show() keeps _view and the visible page together, and accept() relies on _view to refuse a start
 * from another page. Both coroutines check after their wait that the panel still exists before
 * they touch a member.
 */
#include "identity/kavelin_identity_accept_panel.h"

#include "identity/kavelin_identity_panel_kit.h"
#include "identity/kavelin_identity_text.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"

#include <QLineEdit>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

KavelinIdentityAcceptPanel::KavelinIdentityAcceptPanel(std::optional<QString> invitationId, KavelinIdentityWrites writes,
                                                       QWidget *parent)
    : QWidget(parent), _invitationId(std::move(invitationId)), _writes(writes) {
    setObjectName(QStringLiteral("kavelin-identity-accept-panel"));
    _stack = new QStackedLayout(this);
    _invalid = centred(identityCentredText(QStringLiteral("Référence d’invitation invalide.")));
    _stack->addWidget(_invalid);
    _loading = identityBusyView(this);
    _stack->addWidget(_loading);
    _failed = identityRetryView(QStringLiteral("Invitation absente ou inaccessible à ce compte."), QStringLiteral("Actualiser"),
                                QStringLiteral("kavelin-identity-accept-retry"), [this]() { read(); });
    _stack->addWidget(_failed);
    _name = new QLineEdit(this);
    _name->setObjectName(QStringLiteral("kavelin-identity-accept-name"));
    _name->setPlaceholderText(QStringLiteral("Votre nom"));
    _name->setAccessibleName(QStringLiteral("Votre nom"));
    _name->hide();
    if (_invitationId && isIdentityUuid(*_invitationId))
        read();
    else
        show(View::invalidReference);
}

void KavelinIdentityAcceptPanel::show(View view) {
    _view = view;
    QWidget *page = view == View::invalidReference ? _invalid
                    : view == View::loading        ? _loading
                    : view == View::failed         ? _failed
                    : view == View::loaded         ? _loaded.data()
                                                   : _acceptedView.data();
    // _loaded and _acceptedView are null until their page has been built; the page on top then
    // stays, though _view has already changed.
    if (page) _stack->setCurrentWidget(page);
}

Task<void> KavelinIdentityAcceptPanel::read() {
    // The constructor tests this too, but read() is public and the retry page calls it, so it
    // refuses a malformed reference by itself.
    if (!_invitationId || !isIdentityUuid(*_invitationId)) co_return;
    QPointer<KavelinIdentityAcceptPanel> self = this;
    // If read 1 still waits when read 2 starts, _reads is 2; read 1 then finds 1 != 2 after its
    // wait and leaves the page to read 2.
    const int reading = ++_reads;
    show(View::loading);
    std::optional<IdentityInvitation> invitation;
    try {
        Task<IdentityInvitation> t = _writes.repository().invitation(*_invitationId);
        invitation = co_await std::move(t);
    } catch (...) {
        invitation.reset();
    }
    // The order of the tests matters: once the panel is gone, _reads may no longer be looked at.
    if (!self || reading != _reads) co_return;
    // A failed read clears the stored invitation as well, so accept() cannot go on with one from
    // an earlier read.
    _invitation = invitation;
    if (!invitation) {
        show(View::failed);
        co_return;
    }
    // The page must be built before it is shown, since show() skips a null _loaded.
    buildLoaded();
    show(View::loaded);
}

void KavelinIdentityAcceptPanel::buildLoaded() {
    if (_loaded) {
        // The name field leaves the old page first, because deleting the page deletes its children
        // and the typed name with them. _error and _button do go with the page, and their
        // QPointers then become null.
        _name->setParent(this);
        _name->hide();
        _stack->removeWidget(_loaded);
        _loaded->deleteLater();
    }
    const IdentityInvitation &invitation = *_invitation;
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("kavelin-identity-accept-invitation"));
    auto *lines = new QVBoxLayout(column);
    lines->setSpacing(10);
    auto *heading = new KavelinShellLabel(invitation.workspaceName(), KavelinTextRole::titleLarge, 700);
    // Shown literally; with automatic detection, a name that contains tags could be laid out as
    // rich text.
    heading->setTextFormat(Qt::PlainText);
    lines->addWidget(heading);
    auto *to = new KavelinShellLabel(QStringLiteral("Destinataire : ") + invitation.email(), KavelinTextRole::bodyMedium);
    to->setTextFormat(Qt::PlainText);
    lines->addWidget(to);
    lines->addWidget(new KavelinShellLabel(identityStatus(invitation.status()), KavelinTextRole::labelLarge, 600,
                                           KavelinShellLabel::Tone::primary));
    for (const IdentityApplication &app : invitation.applications())
        lines->addWidget(new KavelinShellLabel(app.description(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted));
    const bool inScope = inKavelinScope(invitation.applications());
    if (!inScope) {
        auto *central = new KavelinShellLabel(
            QStringLiteral("Cette invitation contient des applications à gérer depuis le parcours central Norvane."),
            KavelinTextRole::bodyMedium);
        central->setWordWrap(true);
        lines->addWidget(central);
    }
    // When this block is skipped, _name stays hidden under the panel and the page is for reading
    // only.
    if (invitation.status() == QStringLiteral("pending") && inScope) {
        lines->addSpacing(6);
        _name->setParent(column);
        _name->show();
        lines->addWidget(_name);
        _error = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
        _error->setObjectName(QStringLiteral("kavelin-identity-accept-error"));
        _error->setWordWrap(true);
        _error->hide();
        lines->addWidget(_error);
        _button = new KavelinShellButton(QStringLiteral("Accepter l’invitation"), KavelinShellButton::Kind::filled);
        _button->setObjectName(QStringLiteral("kavelin-identity-accept-button"));
        connect(_button, &QAbstractButton::clicked, this, [this]() { accept(); });
        lines->addWidget(_button, 0, Qt::AlignLeft);
    }
    lines->addStretch(1);
    _loaded = centeredScroll(column, 650, 24, false);
    _stack->addWidget(_loaded);
}

void KavelinIdentityAcceptPanel::setAccepting(bool accepting) {
    _accepting = accepting;
    _name->setEnabled(!accepting);
    // The button is missing when the loaded page offers no acceptance, while _name exists as long
    // as the panel does, so only the button is tested.
    if (_button) {
        _button->setEnabled(!accepting);
        _button->setText(accepting ? QStringLiteral("Acceptation en cours…") : QStringLiteral("Accepter l’invitation"));
    }
}

Task<void> KavelinIdentityAcceptPanel::accept() {
    // Stops a second start during a running acceptance, and a start after success, when _accepting
    // is false again but _view is accepted.
    if (_accepting || !_invitation || _view != View::loaded) co_return;
    const QString name = _name->text().trimmed();
    const auto setError = [this](const QString &text) {
        // The text is kept even when the page has no error label, so errorText() still reports it.
        _errorText = text;
        if (_error) {
            _error->setText(text);
            _error->setVisible(!text.isEmpty());
        }
    };
    // Counted in UTF-16 units after trimming: "  A  " gives 1 and is refused, "Al" gives 2 and
    // passes, and 100 is the last length allowed.
    if (name.size() < 2 || name.size() > 100) {
        setError(QStringLiteral("Le nom doit contenir entre 2 et 100 caractères."));
        co_return;
    }
    QPointer<KavelinIdentityAcceptPanel> self = this;
    setAccepting(true);
    setError(QString());
    // Copied, because a read() that ends during the wait replaces _invitation.
    const IdentityInvitation invitation = *_invitation;
    // The key is asked for with the trimmed name, so spaces around it do not make a retry look
    // like a new request.
    const QString key = _intention.key(Json::array({invitation.id().toStdString(), name.toStdString()}));
    std::optional<IdentityMembership> membership;
    std::exception_ptr failure;
    try {
        Task<IdentityMembership> accepting = _writes.accept(invitation, name, key);
        membership = co_await std::move(accepting);
    } catch (...) {
        // Held until the panel is known to exist, since showing the error uses its members.
        failure = std::current_exception();
    }
    if (!self) co_return;
    // Done before the result is looked at, so that after a failure the field and the button work
    // again for another attempt.
    setAccepting(false);
    if (!membership) {
        setError(identityError(failure));
        co_return;
    }
    _membership = membership;
    QString text = QStringLiteral("Invitation acceptée. Votre attribution est enregistrée. ");
    if (membership->productAdapterStatus() == QStringLiteral("awaiting_product_adapter"))
        text += QStringLiteral("L’accès à Kavelin n’est pas encore ouvert pour cette attribution. ");
    // Each sentence ends with a space so that another can follow; trimmed() drops the last one.
    auto *done = identityCentredText(text.trimmed());
    done->setObjectName(QStringLiteral("kavelin-identity-accepted"));
    _acceptedView = centred(done);
    _stack->addWidget(_acceptedView);
    show(View::accepted);
}

} // namespace kavelin::identity
