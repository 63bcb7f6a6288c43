/*
 * Builds the form that invites one e-mail address into a workspace and runs its creation from
 * click to outcome. create() checks the address, locks the fields, derives an idempotency key from
 * the inputs and awaits the invite write. Success clears the stored keys and passes the invitation
 * id to the created callback; failure shows its text and keeps the keys for a retry. The busy
 * callback tells the owner when a creation starts and ends. Since the form can be destroyed during
 * the wait or by a callback, a QPointer is tested before members are touched again.
 */
#include "identity/kavelin_identity_invite_form.h"

#include "identity/kavelin_identity_text.h"
#include "shell_kit/kavelin_shell_widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace kavelin::identity {

using namespace kavelin::shell;

// Each pair is the label shown, then the wire value sent. The first pair is the preselected one,
// so the order decides the default: viewer here, self in the visibility list.
const QList<QPair<QString, QString>> &identityRoleChoices() {
    static const QList<QPair<QString, QString>> choices{{QStringLiteral("Consultation"), QStringLiteral("viewer")},
                                                        {QStringLiteral("Opérateur"), QStringLiteral("operator")}};
    return choices;
}

const QList<QPair<QString, QString>> &identityVisibilityChoices() {
    static const QList<QPair<QString, QString>> choices{{QStringLiteral("Personnel"), QStringLiteral("self")},
                                                        {QStringLiteral("Workspace"), QStringLiteral("workspace")}};
    return choices;
}

// The wire value is stored as item data, which is what create() reads back through currentData();
// the label never reaches the backend. The field has no parent until a layout takes it.
QComboBox *identityChoiceField(const QList<QPair<QString, QString>> &choices, const QString &objectName) {
    auto *field = new QComboBox;
    field->setObjectName(objectName);
    for (const auto &[label, value] : choices) field->addItem(label, value);
    field->setCurrentIndex(0);
    return field;
}

namespace {

const QString kInviteAddressError = QStringLiteral("Renseignez une adresse e-mail valide.");

bool inviteAddressValid(const QString &typed) {
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@]+\\.[^\\s@]+$"));
    return address.match(typed.trimmed()).hasMatch();
}

} // namespace

KavelinIdentityInviteForm::KavelinIdentityInviteForm(QString workspaceId, KavelinIdentityWrites writes,
                                                     std::function<void(QString)> created, std::function<void(bool)> busy,
                                                     QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _writes(writes), _created(std::move(created)),
      _busy(std::move(busy)) {
    setObjectName(QStringLiteral("kavelin-identity-invite-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new KavelinShellLabel(QStringLiteral("Inviter un employé"), KavelinTextRole::titleMedium, 700));
    auto *intro = new KavelinShellLabel(
        QStringLiteral("Choisissez ses droits Kavelin. L’invitation doit être acceptée avec le compte destinataire vérifié."),
        KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::muted);
    intro->setWordWrap(true);
    column->addWidget(intro);
    _email = new QLineEdit;
    _email->setObjectName(QStringLiteral("kavelin-identity-invite-email"));
    _email->setPlaceholderText(QStringLiteral("Adresse e-mail"));
    _email->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    _email->setAccessibleName(QStringLiteral("Adresse e-mail"));
    column->addWidget(_email);
    // The address check's text goes as soon as what is typed is an address.
    connect(_email, &QLineEdit::textChanged, this, [this](const QString &typed) {
        // isHidden() reports an explicit hide, so the test also works while the form itself is not
        // on screen. Comparing the text leaves a backend failure displayed while the user types;
        // that one goes at the next create(). _error is made further down, before any typing can
        // trigger this.
        if (!_error->isHidden() && _error->text() == kInviteAddressError && inviteAddressValid(typed)) setError(QString());
    });
    auto *choices = new QHBoxLayout;
    choices->setSpacing(12);
    const auto labelled = [](const QString &label, QComboBox *field) {
        auto *box = new QWidget;
        auto *lines = new QVBoxLayout(box);
        lines->setContentsMargins(0, 0, 0, 0);
        lines->setSpacing(4);
        lines->addWidget(new KavelinShellLabel(label, KavelinTextRole::labelMedium, -1, KavelinShellLabel::Tone::muted));
        lines->addWidget(field);
        field->setAccessibleName(label);
        return box;
    };
    _role = identityChoiceField(identityRoleChoices(), QStringLiteral("kavelin-identity-invite-role"));
    _visibility = identityChoiceField(identityVisibilityChoices(), QStringLiteral("kavelin-identity-invite-visibility"));
    choices->addWidget(labelled(QStringLiteral("Rôle Kavelin"), _role), 1);
    choices->addWidget(labelled(QStringLiteral("Visibilité Kavelin"), _visibility), 1);
    column->addLayout(choices);
    auto *note = new KavelinShellLabel(QStringLiteral("Aucun e-mail automatique n’est envoyé. Un lien à partager sera disponible."),
                                       KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
    note->setWordWrap(true);
    column->addWidget(note);
    _error = new KavelinShellLabel(QString(), KavelinTextRole::bodyMedium, -1, KavelinShellLabel::Tone::error);
    _error->setObjectName(QStringLiteral("kavelin-identity-invite-error"));
    _error->setWordWrap(true);
    _error->hide();
    column->addWidget(_error);
    _button = new KavelinShellButton(QStringLiteral("Créer l’invitation"), KavelinShellButton::Kind::filled);
    _button->setObjectName(QStringLiteral("kavelin-identity-invite-create"));
    connect(_button, &QAbstractButton::clicked, this, [this]() { create(); });
    column->addWidget(_button, 0, Qt::AlignLeft);
}

// The text counts only while the label is not explicitly hidden, so the result does not depend on
// the form being on screen.
QString KavelinIdentityInviteForm::errorText() const {
    return _error->isHidden() ? QString() : _error->text();
}

void KavelinIdentityInviteForm::setError(const QString &text) {
    _error->setText(text);
    _error->setVisible(!text.isEmpty());
}

// Sets the flag that create() tests on entry and locks the inputs, so what is displayed during the
// wait matches what was sent.
void KavelinIdentityInviteForm::setCreating(bool creating) {
    _creating = creating;
    _email->setEnabled(!creating);
    _role->setEnabled(!creating);
    _visibility->setEnabled(!creating);
    _button->setEnabled(!creating);
    _button->setText(creating ? QStringLiteral("Création en cours…") : QStringLiteral("Créer l’invitation"));
}

Task<void> KavelinIdentityInviteForm::create() {
    // A second call during a creation ends here without touching the error or the busy state.
    if (_creating) co_return;
    const QString email = _email->text().trimmed();
    if (!inviteAddressValid(email)) {
        setError(kInviteAddressError);
        co_return;
    }
    // Taken before the wait, because the form may be gone when the coroutine resumes.
    QPointer<KavelinIdentityInviteForm> self = this;
    setCreating(true);
    setError(QString());
    if (_busy) _busy(true);
    const QString role = _role->currentData().toString();
    const QString visibility = _visibility->currentData().toString();
    const QString key = _intention.key(
        Json::array({_workspaceId.toStdString(), email.toStdString(), role.toStdString(), visibility.toStdString()}));
    std::optional<QString> invitationId;
    std::exception_ptr failure;
    try {
        const IdentityApplication application(
            Json{{"product_key", "kavelin"}, {"role", role.toStdString()}, {"visibility", visibility.toStdString()}});
        Task<QString> inviting = _writes.invite({application}, email, key, _workspaceId);
        invitationId = co_await std::move(inviting);
    } catch (...) {
        // The exception is kept rather than shown here, so that the check on self comes before any
        // use of the form.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (invitationId) {
        // Forgetting the keys makes a later invitation with identical inputs a new write instead
        // of a repeat of this one.
        _intention.confirmed();
        // The directory's refresh may replace this form at once.
        std::function<void(QString)> created = _created;
        // Both callbacks are copied to the coroutine's own frame, since a member function object
        // would die with the form while it runs.
        std::function<void(bool)> busy = _busy;
        setCreating(false);
        if (created) created(*invitationId);
        if (!self) co_return;
        if (busy) busy(false);
        co_return;
    }
    // The keys are not cleared on this path, so pressing the button again with the same inputs
    // repeats the same write.
    setError(identityError(failure));
    setCreating(false);
    if (_busy) _busy(false);
}

} // namespace kavelin::identity
