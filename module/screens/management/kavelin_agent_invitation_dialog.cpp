/*
 * Lets a user type several agent addresses, pick a role and send an invitation with its e-mail to
 * each. Typed text goes through the parser into _addresses; send() walks that list, awaiting
 * createOrRecover() and then the e-mail sender, and files the outcome in _delivered or _errors.
 * rebuild() redraws the widgets from these members, so code that changes them calls it afterwards.
 * A wait may outlive the dialog, so the coroutines work on copies and test a QPointer before
 * touching members again. The show function wraps the dialog in a popup and returns what
 * finished() reported.
 */
#include "management/kavelin_agent_invitation_dialog.h"

#include "app_widgets/transparent_scroll_area.h"
#include "build_settings/build_settings.h"
#include "identity/kavelin_identity_repository.h"
#include "identity/kavelin_identity_text.h"
#include "management/kavelin_management_kit.h"
#include "popups/kavelin_popups.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "plugin_api/clipboard_text.h"
#include "runtime/async/abort_signal.h"
#include "runtime/async/timeout.h"
#include "app_services/host_plugins.h"
#include "app_services/safe_supabase_failure.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"
#include "theme/kavelin_theme_scope.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace kavelin::management {

using namespace kavelin::identity;
using namespace kavelin::message;
using namespace kavelin::theme;

QStringList parseAgentInvitationEmails(const QString &text) {
    static const QRegularExpression separators(QStringLiteral("[,;\\s]+"));
    static const QRegularExpression address(QStringLiteral("^[^\\s@<>]+@[^\\s@<>]+\\.[^\\s@<>]+$"));
    QStringList out;
    for (const QString &piece : text.split(separators)) {
        const QString value = piece.trimmed().toLower();
        if (value.isEmpty() || !address.match(value).hasMatch() || out.contains(value)) continue;
        out.append(value);
    }
    return out;
}

Task<void> sendKavelinAgentInvitationEmail(QString invitationId) {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) throw services::ServerUnavailableError();
    constexpr qint64 limit = 20'000'000;
    Json body{{"invitation_id", invitationId.toStdString()}};
    auto work = [client, body](AbortSignal signal) -> Task<supabase::FunctionResponse> {
        supabase::FunctionInvokeOptions options;
        options.body = body;
        // The same limit goes to the request itself and to the wait around it.
        options.timeoutMicros = limit;
        // The signal is a parameter kept in this coroutine's frame, so its address stays valid
        // while the call is awaited.
        options.abort = &signal;
        co_return co_await client->functions().invoke(QStringLiteral("kavelin-agent-invitation-email"), options);
    };
    const supabase::FunctionResponse response =
        co_await withTimeout<supabase::FunctionResponse>(Clock::shared(), limit, work, QStringLiteral("kavelin-agent-invitation-email"));
    const json::View data = response.data();
    // Throwing makes send() file the address under _errors instead of showing it as sent. A 200
    // answer with ok true but no contract_version still ends here.
    if (response.status != 200 || !data["ok"].boolean() || !data["contract_version"].isString() ||
        data["contract_version"].string() != QLatin1String("kavelin_invitation_email_v1"))
        throw KavelinInvitationEmailUnconfirmed();
}

namespace invitation_dialog {

QLabel *text(const QString &value, WorkspaceLabelInk ink, bool bold = false) {
    auto *label = new QLabel(value);
    label->setWordWrap(true);
    if (bold) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
    }
    setWorkspaceLabelInk(label, ink);
    return label;
}

} // namespace invitation_dialog

// An empty sender falls back to the real e-mail function; passing another one replaces the mail
// step and leaves the rest of the flow unchanged. The workspace name is used for the heading and
// not kept.
KavelinAgentInvitationDialog::KavelinAgentInvitationDialog(QString workspaceId, QString workspaceName, KavelinIdentityWrites writes,
                                                           EmailSender sender, QWidget *parent)
    : QWidget(parent), _workspaceId(std::move(workspaceId)), _writes(std::move(writes)),
      _sender(sender ? std::move(sender) : EmailSender([](QString id) { return sendKavelinAgentInvitationEmail(std::move(id)); })) {
    namespace d = invitation_dialog;
    setObjectName(QStringLiteral("kavelin-agent-invitation-dialog"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    QLabel *title = d::text(QStringLiteral("Inviter des agents"), WorkspaceLabelInk::onSurface, true);
    // Replaces the bold font that text() has just set.
    title->setFont(kavelinThemeOf(this).font(KavelinTextRole::titleMedium, QFont::Bold));
    outer->addWidget(title);
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(d::text(QStringLiteral("Workspace : ") + workspaceName, WorkspaceLabelInk::onSurface, true));
    column->addWidget(d::text(QStringLiteral("Ajoutez plusieurs adresses. Chaque invitation est nominative, expire après 7 jours et "
                                             "utilise l’onboarding employé Idrelo."),
                              WorkspaceLabelInk::muted));
    column->addWidget(d::text(QStringLiteral("Adresses e-mail"), WorkspaceLabelInk::muted));
    auto *fieldRow = new QHBoxLayout;
    _field = new QLineEdit;
    _field->setObjectName(QStringLiteral("agent_invitation_emails"));
    _field->setPlaceholderText(QStringLiteral("awa.ngono@exemple.cm, paul.essomba@exemple.cm"));
    _field->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    applyWorkspaceLabelFieldStyle(_field);
    fieldRow->addWidget(_field, 1);
    _add = new KavelinManagementButton(QStringLiteral("Ajouter"), KavelinManagementButton::Kind::icon, ManagementGlyph::add);
    _add->setObjectName(QStringLiteral("agent_invitation_add"));
    _add->setToolTip(QStringLiteral("Ajouter"));
    fieldRow->addWidget(_add);
    column->addLayout(fieldRow);
    _error = d::text(QString(), WorkspaceLabelInk::error);
    _error->setObjectName(QStringLiteral("agent_invitation_input_error"));
    column->addWidget(_error);
    _chips = new QWidget;
    new QVBoxLayout(_chips);
    _chips->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_chips);
    column->addWidget(d::text(QStringLiteral("Rôle Kavelin"), WorkspaceLabelInk::muted));
    _role = new QComboBox;
    _role->setObjectName(QStringLiteral("agent_invitation_role"));
    // The second argument is the value sent with the invitation; the French label is for display
    // and can change without touching the request.
    _role->addItem(QStringLiteral("Opérateur"), QStringLiteral("operator"));
    _role->addItem(QStringLiteral("Consultation"), QStringLiteral("viewer"));
    {
        const KavelinTheme theme = kavelinThemeOf(this);
        const QColor ink = theme.scheme.onSurface;
        const QString rgb = QStringLiteral("rgb(%1,%2,%3)").arg(ink.red()).arg(ink.green()).arg(ink.blue());
        _role->setStyleSheet(QStringLiteral("QComboBox { background: transparent; color: %1; border: 1px solid rgba(128,128,128,0.35);"
                                            " border-radius: 16px; padding: 8px 16px; }")
                                 .arg(rgb));
    }
    column->addWidget(_role);
    _results = new QWidget;
    // The layout must exist before the first rebuild(), which reaches both areas through layout().
    new QVBoxLayout(_results);
    _results->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(_results);
    column->addStretch(1);
    QScrollArea *scroll = widgets::transparentVerticalScroll(body);
    scroll->setMinimumHeight(300);
    outer->addWidget(scroll, 1);
    auto *actions = new QHBoxLayout;
    _copy = new KavelinManagementButton(QStringLiteral("Copier le lien d’invitation"), KavelinManagementButton::Kind::text,
                                        ManagementGlyph::copy);
    _copy->setObjectName(QStringLiteral("copy_invitation_links_button"));
    _close = new KavelinManagementButton(QStringLiteral("Annuler"), KavelinManagementButton::Kind::text);
    _close->setObjectName(QStringLiteral("agent_invitation_close"));
    _send = new KavelinManagementButton(QStringLiteral("Envoyer les invitations"), KavelinManagementButton::Kind::filled,
                                        ManagementGlyph::mail);
    _send->setObjectName(QStringLiteral("agent_invitation_send"));
    // The link's button on a row of its own: beside the two others it would be cut.
    auto *copyRow = new QHBoxLayout;
    copyRow->addWidget(_copy);
    copyRow->addStretch(1);
    outer->addLayout(copyRow);
    actions->addStretch(1);
    actions->addWidget(_close);
    actions->addWidget(_send);
    outer->addLayout(actions);

    // The button and the Return key take the same path, so both check and clear the field alike.
    connect(_add, &QAbstractButton::clicked, this, &KavelinAgentInvitationDialog::addInput);
    connect(_field, &QLineEdit::returnPressed, this, &KavelinAgentInvitationDialog::addInput);
    connect(_send, &QAbstractButton::clicked, this, [this]() {
        Task<void> sending = send();
        Q_UNUSED(sending);
    });
    connect(_copy, &QAbstractButton::clicked, this, [this]() {
        Task<void> copying = createAndCopyInvitationLinks();
        Q_UNUSED(copying);
    });
    // The flag says whether at least one address was delivered, the same test that turns the
    // button's text from "Annuler" into "Terminer".
    connect(_close, &QAbstractButton::clicked, this, [this]() { emit finished(!_delivered.isEmpty()); });
    // Brings the widgets to their first state; without it the empty error label would stay visible
    // in the column.
    rebuild();
}

void KavelinAgentInvitationDialog::addInput() {
    const QStringList parsed = parseAgentInvitationEmails(_field->text());
    // The typed text stays in the field on this path so that it can be corrected. With at least
    // one valid address the field is cleared instead, along with the pieces the parser refused.
    if (parsed.isEmpty()) {
        _inputError = QStringLiteral("Ajoutez au moins une adresse e-mail valide.");
    } else {
        // The parser removes duplicates within one input; this check removes those against earlier
        // inputs.
        for (const QString &address : parsed)
            if (!_addresses.contains(address)) _addresses.append(address);
        _field->clear();
        _inputError.clear();
    }
    rebuild();
}

// Makes the invitation or, when the backend says one is already pending for the address, finds
// that one and rebuilds its link. Another failure, or a search without a single match, reaches the
// caller as the original exception.
Task<KavelinAgentInvitationDialog::Delivered> KavelinAgentInvitationDialog::createOrRecover(QString address,
                                                                                           std::shared_ptr<IdentityIntention> intention) {
    // Members are copied before the first wait, and none is read after it, so the dialog may be
    // destroyed meanwhile.
    const KavelinIdentityWrites writes = _writes;
    const QString workspaceId = _workspaceId;
    const QString role = _role->currentData().toString();
    // The key is asked for with the three values that define the request: workspace, address and
    // role.
    const QString key = intention->key(Json::array({workspaceId.toStdString(), address.toStdString(), role.toStdString()}));
    // Kept outside the handler because C++ does not allow co_await inside a catch block, and the
    // recovery below has to wait for the list.
    std::exception_ptr refusal;
    try {
        Task<KavelinAgentInvitationResult> inviting = writes.inviteAgent(address, key, role, workspaceId);
        const KavelinAgentInvitationResult result = co_await std::move(inviting);
        co_return Delivered{result.id(), result.kavelinUrl().toString()};
    } catch (...) {
        refusal = std::current_exception();
    }
    if (!isIdentityInvitationAlreadyPending(refusal)) std::rethrow_exception(refusal);
    // The address already holds a pending invitation: that one is sent again.
    Task<QList<IdentityInvitation>> reading = writes.repository().invitations(workspaceId);
    const QList<IdentityInvitation> invitations = co_await std::move(reading);
    // Matched on status and address alone, without regard to case, since the stored address may be
    // written differently from the lower-cased one typed here.
    QList<IdentityInvitation> pending;
    for (const IdentityInvitation &invitation : invitations)
        if (invitation.status() == QLatin1String("pending") && invitation.email().toLower() == address.trimmed().toLower())
            pending.append(invitation);
    // With none or several pending there is no telling which link belongs to this request, so the
    // first refusal is reported rather than a guess.
    if (pending.size() != 1) std::rethrow_exception(refusal);
    // The path is appended without a separator of its own, so it has to begin with a slash;
    // trailing ones are cut from the origin to avoid a double.
    QString origin = app::build_settings::webAppOrigin();
    while (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    co_return Delivered{pending.front().id(), origin + pending.front().path()};
}

// Handles the addresses one after the other, and a failure does not stop the rest. If the second
// of three fails, the first and third land in _delivered and the second in _errors; calling it
// again skips the two delivered and retries the second.
Task<void> KavelinAgentInvitationDialog::send() {
    QPointer<KavelinAgentInvitationDialog> self(this);
    // Text typed but not yet added is taken in first, so a single address can be sent without
    // pressing the add button.
    if (!_field->text().trimmed().isEmpty()) addInput();
    // The flag keeps a second call from running beside the first and inviting the same addresses
    // twice.
    if (_addresses.isEmpty() || _sending) co_return;
    _sending = true;
    _errors.clear();
    rebuild();
    // The loop runs over a copy held in the coroutine's frame, because _addresses disappears with
    // the dialog during a wait.
    const QStringList addresses = _addresses;
    for (const QString &address : addresses) {
        if (!self) co_return;
        if (self->_delivered.contains(address)) continue;
        // An address keeps one intention across attempts, so it is looked up before a new one is
        // made.
        std::shared_ptr<IdentityIntention> intention = self->_intentions.value(address);
        if (!intention) {
            intention = std::make_shared<IdentityIntention>();
            self->_intentions.insert(address, intention);
        }
        // Copied so that the function object outlives the dialog while its task is awaited.
        EmailSender sender = self->_sender;
        std::exception_ptr failure;
        Delivered delivered;
        // Both steps share one outcome: an invitation that was made but whose e-mail failed counts
        // as an error, and the next attempt goes through createOrRecover() again.
        try {
            Task<Delivered> creating = self->createOrRecover(address, intention);
            delivered = co_await std::move(creating);
            Task<void> mailing = sender(delivered.id);
            co_await std::move(mailing);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        if (failure) {
            // The intention stays: sending again repeats its key.
            self->_errors.insert(address, identityError(failure));
        } else {
            // Confirmed only after the invitation and its e-mail have both succeeded; confirming
            // between the two would end the intention before a failed e-mail could be retried.
            intention->confirmed();
            self->_delivered.insert(address, delivered);
        }
        // Redrawn inside the loop so that results appear as they come in, not at the end.
        self->rebuild();
    }
    // No new check of self is needed: the list is not empty, so the loop has tested it, and
    // nothing has been awaited since the last test.
    self->_sending = false;
    self->rebuild();
}

Task<void> KavelinAgentInvitationDialog::createAndCopyInvitationLinks() {
    QPointer<KavelinAgentInvitationDialog> self(this);
    // Sends when nothing has been delivered yet. With one delivered address and one failed, it
    // copies the first link and does not retry the second.
    if (_delivered.isEmpty()) {
        Task<void> sending = send();
        co_await std::move(sending);
    }
    // The dialog may have been destroyed while send() was awaited.
    if (self) self->copyInvitationLinks();
}

QString KavelinAgentInvitationDialog::linksText() const {
    QStringList links;
    // Walks _addresses rather than _delivered because a QHash has no fixed order; the links thus
    // come out in the order the addresses were entered.
    for (const QString &address : _addresses) {
        const auto found = _delivered.constFind(address);
        if (found != _delivered.constEnd() && !found->link.trimmed().isEmpty()) links << found->link;
    }
    return links.join(QLatin1Char('\n'));
}

void KavelinAgentInvitationDialog::copyInvitationLinks() {
    const QString links = linksText();
    // With no link the clipboard keeps its content and no message appears, as after a send in
    // which every address failed.
    if (links.isEmpty()) return;
    if (const auto clipboard = services::host_plugins::get<ClipboardText>()) clipboard->setText(links);
    const int count = int(_delivered.size());
    showManagementSnack(this, count == 1 ? QStringLiteral("Lien d’invitation copié.")
                                         : QString::number(count) + QStringLiteral(" liens d’invitation copiés."));
}

void KavelinAgentInvitationDialog::rebuild() {
    namespace d = invitation_dialog;
    _error->setText(_inputError);
    _error->setVisible(!_inputError.isEmpty());
    _field->setEnabled(!_sending);
    _add->setEnabled(!_sending);
    // createOrRecover() reads this box again for each address, so it must stay locked during a
    // send; otherwise one batch could mix operators and viewers.
    _role->setEnabled(!_sending);
    _copy->setEnabled(!_sending);
    _close->setEnabled(!_sending);
    _send->setEnabled(!_sending);
    _send->setText(_sending ? QStringLiteral("Envoi…") : QStringLiteral("Envoyer les invitations"));
    _close->setText(_delivered.isEmpty() ? QStringLiteral("Annuler") : QStringLiteral("Terminer"));
    // Both areas are emptied and filled again from the members, so no row has to be tracked or
    // updated in place.
    for (QWidget *area : {_chips, _results}) {
        while (QLayoutItem *item = area->layout()->takeAt(0)) {
            // rebuild() can run from the click of a remove button that sits in this very area.
            // Deleting later lets that button finish its signal; the layout item, which takeAt()
            // hands over, is deleted at once.
            if (item->widget()) item->widget()->deleteLater();
            delete item;
        }
    }
    for (const QString &address : _addresses) {
        auto *chip = new QWidget;
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(0, 0, 0, 0);
        row->addWidget(d::text(address, WorkspaceLabelInk::onSurface), 1);
        // A delivered address cannot be withdrawn from the list, which keeps its link within reach
        // of linksText().
        if (!_sending && !_delivered.contains(address)) {
            auto *remove = new KavelinManagementButton(QStringLiteral("Retirer ") + address, KavelinManagementButton::Kind::icon,
                                                       ManagementGlyph::close);
            remove->setToolTip(QStringLiteral("Retirer"));
            connect(remove, &QAbstractButton::clicked, this, [this, address]() {
                // Its entries in _intentions and _errors stay. The error is no longer drawn, since
                // rows follow _addresses, and adding the address again finds the same intention.
                _addresses.removeAll(address);
                rebuild();
            });
            row->addWidget(remove);
        }
        _chips->layout()->addWidget(chip);
        if (const auto found = _delivered.constFind(address); found != _delivered.constEnd()) {
            auto *line = new QWidget;
            line->setObjectName(QStringLiteral("agent_invitation_delivered"));
            auto *lineRow = new QHBoxLayout(line);
            lineRow->setContentsMargins(0, 0, 0, 0);
            lineRow->addWidget(d::text(QStringLiteral("✉ ") + address + QStringLiteral(" — Invitation Kavelin envoyée par e-mail."),
                                       WorkspaceLabelInk::primary), 1);
            auto *copy = new KavelinManagementButton(QStringLiteral("Copier le lien Kavelin"), KavelinManagementButton::Kind::icon,
                                                     ManagementGlyph::copy);
            copy->setToolTip(QStringLiteral("Copier le lien Kavelin"));
            // Copied out because the iterator would not survive later changes to _delivered, while
            // the button can be clicked long after.
            const QString link = found->link;
            QPointer<KavelinAgentInvitationDialog> self(this);
            connect(copy, &QAbstractButton::clicked, this, [self, link]() {
                if (const auto clipboard = services::host_plugins::get<ClipboardText>()) clipboard->setText(link);
                if (self) showManagementSnack(self, QStringLiteral("Lien Kavelin copié."));
            });
            lineRow->addWidget(copy);
            _results->layout()->addWidget(line);
        } else if (const auto error = _errors.constFind(address); error != _errors.constEnd()) {
            QLabel *line = d::text(QStringLiteral("⚠ ") + address + QStringLiteral(" — ") + *error, WorkspaceLabelInk::error);
            line->setObjectName(QStringLiteral("agent_invitation_error"));
            _results->layout()->addWidget(line);
        }
    }
}

Task<bool> showKavelinAgentInvitationDialog(QWidget *context, QString workspaceId, QString workspaceName,
                                            KavelinAgentInvitationDialog::EmailSender sender) {
    QPointer<QWidget> guard(context);
    if (!guard) co_return false;
    // Shared with the popup's handler, and still false if the popup goes away without finished()
    // being emitted.
    auto answer = std::make_shared<bool>(false);
    KavelinPopupBuilder builder = [workspaceId, workspaceName, sender, answer](QWidget *) -> QWidget * {
        auto *content = new KavelinAgentInvitationDialog(workspaceId, workspaceName, KavelinIdentityWrites(), sender);
        auto *surface = new WorkspaceLabelsSurface(content, 620);
        // The surface is the connection's context, so the handler is dropped with it and cannot
        // run on a destroyed popup.
        QObject::connect(content, &KavelinAgentInvitationDialog::finished, surface, [surface, answer](bool delivered) {
            *answer = delivered;
            closeKavelinPopup(surface, QVariant(delivered));
        });
        return surface;
    };
    co_await showKavelinDialog(guard.data(), builder);
    const bool delivered = *answer;
    co_return delivered;
}

} // namespace kavelin::management
