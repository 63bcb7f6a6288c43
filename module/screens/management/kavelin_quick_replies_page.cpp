/*
 * Shows the selected workspace's quick replies and lets a manager add, change, copy and delete
 * them through a repository. Actions such as select, edit and cancel change a small shared state
 * (selected reply, editing, copy) and then call showState(), which pushes the whole state to the
 * toolbar, catalogue and side panel. Loading, saving and deleting are coroutines: each holds a
 * QPointer to the page and checks it after a wait before touching a member. A save or deletion
 * that succeeds is followed by a new load, so the list shown comes from the repository and not
 * from a local edit.
 */
#include "management/kavelin_quick_replies_page.h"

#include "management/kavelin_management_kit.h"
#include "management/kavelin_quick_reply_catalog.h"
#include "assignment_widgets/workspace_labels_manager.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "privacy/kavelin_tutorial_sensitive.h"
#include "shell_kit/kavelin_busy_ring.h"
#include "shell_pages/kavelin_clone_module_scaffold.h"
#include "theme/kavelin_theme_scope.h"
#include "text_rules/masking_rules.h"
#include "workspace_actions/kavelin_quick_reply_search.h"
#include "runtime/diagnostics/debug_log.h"

#include <QBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

namespace kavelin::management {

using namespace kavelin::access;
using namespace kavelin::message;
using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::workspace_actions;

namespace quick_replies_page {

// The side panel's bordered, rounded box.
class PanelBox final : public QWidget {
public:
    explicit PanelBox(QWidget *content) {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        paintManagementPanel(this, 14);
    }
};

// Rethrowing gives the stored exception its type back, so the catch clauses can sort it. True
// means the values were refused: `message` then holds the text to show, or is empty when the
// caller must supply its own. On false, `message` is left as it was. `error` must not be null,
// which std::rethrow_exception requires.
bool isArgumentError(std::exception_ptr error, QString *message) {
    try {
        std::rethrow_exception(error);
    } catch (const KavelinQuickReplyArgumentError &e) {
        *message = e.message();
        return true;
    } catch (const std::invalid_argument &e) {
        // Another layer's refusal speaks English: logged, and the page's own text shown.
        debuglog::write(QStringLiteral("[QuickReplies]"), QStringLiteral("argument refused"),
                        {{QStringLiteral("error"), QString::fromUtf8(e.what()).left(300)}});
        message->clear();
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace quick_replies_page

KavelinQuickRepliesPage::KavelinQuickRepliesPage(KavelinAccessContext context, QWidget *parent)
    : KavelinQuickRepliesPage(std::move(context), Dependencies{}, parent) {}

// The repository is read from _dependencies and not from the parameter, which has been moved from
// by then; this relies on _dependencies being declared before _repository. A null repository is
// replaced by a default one, which is how the shorter constructor can pass an empty Dependencies.
KavelinQuickRepliesPage::KavelinQuickRepliesPage(KavelinAccessContext context, Dependencies dependencies, QWidget *parent)
    : KavelinManagementPage(std::move(context), parent), _dependencies(std::move(dependencies)),
      _repository(_dependencies.repository ? _dependencies.repository : std::make_shared<KavelinWorkspaceQuickRepliesRepository>()) {
    namespace d = quick_replies_page;
    setObjectName(QStringLiteral("kavelin-quick-replies-page"));
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbarHost = new QWidget;
    _toolbar = new QBoxLayout(QBoxLayout::LeftToRight, toolbarHost);
    _toolbar->setContentsMargins(0, 0, 0, 0);
    _toolbar->setSpacing(10);
    auto *field = new QWidget;
    auto *fieldRow = new QHBoxLayout(field);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(4);
    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("quick_reply_search_field"));
    _search->setPlaceholderText(QStringLiteral("Rechercher dans le titre ou le message…"));
    applyWorkspaceLabelFieldStyle(_search);
    fieldRow->addWidget(_search, 1);
    _clear = new KavelinManagementButton(QStringLiteral("Effacer la recherche"), KavelinManagementButton::Kind::icon, ManagementGlyph::close);
    _clear->setObjectName(QStringLiteral("quick_reply_search_clear"));
    _clear->setToolTip(QStringLiteral("Effacer la recherche"));
    _clear->hide();
    fieldRow->addWidget(_clear);
    // The field and its clear button are wrapped as one widget, so masking treats them together.
    _toolbar->addWidget(new privacy::KavelinTutorialSensitive(field, QStringLiteral("Recherche masquée")), 1);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    _reload = new KavelinManagementButton(QStringLiteral("Recharger"), KavelinManagementButton::Kind::icon, ManagementGlyph::refresh);
    _reload->setObjectName(QStringLiteral("quick_reply_reload_button"));
    _reload->setToolTip(QStringLiteral("Recharger"));
    buttons->addWidget(_reload);
    _create = new KavelinManagementButton(QStringLiteral("Nouvelle réponse"), KavelinManagementButton::Kind::filled, ManagementGlyph::add);
    _create->setObjectName(QStringLiteral("quick_reply_create_button"));
    buttons->addWidget(_create);
    _toolbar->addLayout(buttons);
    column->addWidget(toolbarHost);

    _errorLabel = new QLabel;
    _errorLabel->setObjectName(QStringLiteral("quick_reply_error"));
    _errorLabel->setWordWrap(true);
    setWorkspaceLabelInk(_errorLabel, WorkspaceLabelInk::error);
    _errorLabel->hide();
    column->addSpacing(8);
    column->addWidget(_errorLabel);
    column->addSpacing(12);

    auto *spinnerBox = new QWidget;
    auto *spinnerRow = new QHBoxLayout(spinnerBox);
    spinnerRow->setContentsMargins(0, 48, 0, 48);
    spinnerRow->addStretch(1);
    spinnerRow->addWidget(new KavelinBusyRing(32, 3, kavelinThemeOf(this).scheme.primary));
    spinnerRow->addStretch(1);
    _spinner = spinnerBox;
    _spinner->setObjectName(QStringLiteral("quick_reply_loading"));
    column->addWidget(_spinner);

    _content = new QWidget;
    _contentLayout = new QBoxLayout(QBoxLayout::LeftToRight, _content);
    _contentLayout->setContentsMargins(0, 0, 0, 0);
    _contentLayout->setSpacing(12);
    _catalog = new KavelinQuickReplyCatalog;
    _panel = new KavelinQuickReplyPanel(_dependencies.panel);
    // Side by side, the stretches share the width 3 to 2: of 1012, 12 goes to the spacing and the
    // rest splits into about 600 and 400, as far as minimum sizes allow. AlignTop keeps the
    // shorter one at its own height.
    _contentLayout->addWidget(_catalog, 3, Qt::AlignTop);
    _contentLayout->addWidget(new d::PanelBox(_panel), 2, Qt::AlignTop);
    column->addWidget(_content);
    column->addStretch(1);

    _appBarReload = installManagementFrame(
        this, _context, body,
        {QStringLiteral("Réponses rapides"), QStringLiteral("Raccourcis propres au workspace, disponibles depuis le chat."),
         KavelinShellIcon::chatBubble, 1480, QStringLiteral("Recharger les réponses rapides"), ManagementGlyph::refresh,
         QStringLiteral("quick_replies_app_bar_reload")});

    // Shared by both reload buttons. Passing true asks for the access context again before the
    // list. Nothing waits for the task, because load() reports its own result through _error and
    // showState().
    const auto reload = [this]() {
        Task<void> loading = load(true);
        Q_UNUSED(loading);
    };
    connect(_appBarReload, &QAbstractButton::clicked, this, reload);
    connect(_reload, &QAbstractButton::clicked, this, reload);
    // Searching only filters the replies already loaded; the repository is not asked again.
    connect(_search, &QLineEdit::textChanged, this, [this]() { showState(); });
    connect(_clear, &QAbstractButton::clicked, this, [this]() { _search->clear(); });
    connect(_create, &QAbstractButton::clicked, this, &KavelinQuickRepliesPage::startNew);
    connect(_catalog, &KavelinQuickReplyCatalog::replyTapped, this, &KavelinQuickRepliesPage::select);
    connect(_panel, &KavelinQuickReplyPanel::editRequested, this, &KavelinQuickRepliesPage::edit);
    connect(_panel, &KavelinQuickReplyPanel::copyRequested, this, &KavelinQuickRepliesPage::copy);
    connect(_panel, &KavelinQuickReplyPanel::cancelRequested, this, &KavelinQuickRepliesPage::cancel);
    connect(_panel, &KavelinQuickReplyPanel::deleteRequested, this, [this]() {
        Task<void> deleting = confirmDelete();
        Q_UNUSED(deleting);
    });
    connect(_panel, &KavelinQuickReplyPanel::saveRequested, this, [this](const KavelinQuickReplyDraft &draft) {
        Task<void> saving = save(draft);
        Q_UNUSED(saving);
    });
    // Needs all the widgets above, the app bar's reload button included, since showState() uses
    // them without null checks. _loading starts true, so this first pass shows the spinner.
    showState();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

KavelinQuickRepliesPage::~KavelinQuickRepliesPage() = default;

bool KavelinQuickRepliesPage::canManage() const {
    // With no workspace selected the page is read-only.
    const std::optional<KavelinWorkspaceContext> selected = _context.selectedWorkspaceStrict();
    if (!selected) return false;
    return selected->isOwner || selected->appOwnerMode || selected->capabilities.canManageChannels;
}

QList<KavelinQuickReply> KavelinQuickRepliesPage::filtered() const { return KavelinQuickReplySearch::filter(_replies, _search->text()); }

// When the new context selects the same workspace, only the view is refreshed, since the rights
// may differ; the list, the selection and an open edit are kept. Another workspace empties all of
// these and starts a load.
void KavelinQuickRepliesPage::setAccessContext(KavelinAccessContext context) {
    const QString before = workspaceId();
    _context = std::move(context);
    if (before == workspaceId()) {
        showState();
        return;
    }
    _replies.clear();
    _selected.reset();
    _editing = false;
    _copy = false;
    // Clearing a non-empty search emits textChanged and so runs showState() at once; the old
    // workspace's replies must already be gone by then.
    _search->clear();
    showState();
    Task<void> loading = load();
    Q_UNUSED(loading);
}

// Fetches the list and picks the reply to select. The choice goes, in order, to the workspace
// reply whose shortcut matches `preferredShortcut`, the reply selected before, then the first of
// the list. A failed fetch keeps the replies already held and sets _error instead.
Task<void> KavelinQuickRepliesPage::load(bool notifyParent, std::optional<QString> preferredShortcut) {
    // Runs before the workspace id and the generation are taken, so a context replaced during this
    // call is already the one the load uses.
    if (notifyParent && _dependencies.refreshAccess) _dependencies.refreshAccess();
    QPointer<KavelinQuickRepliesPage> self(this);
    const QString workspace = workspaceId();
    // Numbers the loads so that a late answer can be told apart: if load 5 starts while load 4 is
    // waiting, load 4 resumes, finds 5 in the member and stops.
    const quint64 generation = ++_loadGeneration;
    // The spinner replaces the content only when there is nothing to show; reloading a filled list
    // leaves it in view.
    _loading = _replies.isEmpty();
    _error.reset();
    showState();
    const std::shared_ptr<KavelinWorkspaceQuickRepliesRepository> repository = _repository;
    std::optional<QList<KavelinQuickReply>> replies;
    try {
        replies = co_await repository->list(workspace);
    } catch (...) {
        replies.reset();
    }
    // The pointer is tested first because the page may have been destroyed during the wait. A load
    // stopped here changes no state, is not counted in _finishedLoads and does not emit
    // loadFinished().
    if (!self || self->_loadGeneration != generation || self->workspaceId() != workspace) co_return;
    ++self->_finishedLoads;
    if (!replies) {
        self->_loading = false;
        self->_error = QStringLiteral("Impossible de charger les réponses rapides du workspace.");
        self->showState();
        emit self->loadFinished();
        co_return;
    }
    std::optional<KavelinQuickReply> chosen;
    // Editing with nothing selected is the form for a new reply. Selecting one now would turn that
    // form into an edit of an existing reply, so the selection stays empty.
    if (!(self->_editing && !self->_selected)) {
        const QString wanted =
            preferredShortcut ? KavelinWorkspaceQuickRepliesRepository::normalizeShortcut(*preferredShortcut).toLower() : QString();
        for (const KavelinQuickReply &reply : *replies) {
            // Only a reply whose source is "workspace" can match, so a catalogue reply with the
            // same shortcut is passed over in favour of the one just saved.
            if (preferredShortcut && reply.source.trimmed().toLower() == QLatin1String("workspace") &&
                KavelinWorkspaceQuickRepliesRepository::normalizeShortcut(reply.shortcut).toLower() == wanted) {
                chosen = reply;
                break;
            }
            // No break here: a later reply may still match the preferred shortcut, and that match
            // replaces this one.
            if (self->_selected && reply.id == self->_selected->id && !chosen) chosen = reply;
        }
        // Reached when the former selection is gone from the list or there was none. An empty list
        // leaves nothing selected.
        if (!chosen && !replies->isEmpty()) chosen = replies->first();
    }
    self->_replies = *replies;
    self->_selected = chosen;
    self->_loading = false;
    self->showState();
    emit self->loadFinished();
}

// Leaves edit and copy mode as well. `reply` is copied before showState() refills the catalogue it
// came from.
void KavelinQuickRepliesPage::select(const KavelinQuickReply &reply) {
    _selected = reply;
    _editing = false;
    _copy = false;
    showState();
}

// An empty selection together with _editing stands for a new reply; load() and save() both
// recognise it by the empty _selected.
void KavelinQuickRepliesPage::startNew() {
    if (!canManage() || _busy) return;
    _selected.reset();
    _editing = true;
    _copy = false;
    showState();
}

void KavelinQuickRepliesPage::edit() {
    _editing = true;
    _copy = false;
    showState();
}

// Keeps the source reply selected while _copy is set, which makes save() create a new reply
// instead of updating that one.
void KavelinQuickRepliesPage::copy() {
    _editing = true;
    _copy = true;
    showState();
}

void KavelinQuickRepliesPage::cancel() {
    // startNew() emptied the selection, so leaving the new form falls back to the first reply, if
    // there is one.
    if (!_selected && !_replies.isEmpty()) _selected = _replies.first();
    _editing = false;
    _copy = false;
    showState();
}

void KavelinQuickRepliesPage::snack(const QString &text) { showManagementSnack(this, text); }

// Creates or updates a reply, then reloads with its shortcut preferred so that the saved reply
// ends up selected. A refusal leaves _editing and _copy as they were, so the form stays open.
Task<void> KavelinQuickRepliesPage::save(KavelinQuickReplyDraft draft) {
    namespace d = quick_replies_page;
    if (!canManage()) {
        snack(QStringLiteral("Accès en lecture seule."));
        co_return;
    }
    // A reply that cannot be edited may still be the source of a copy, since that writes a new
    // reply and leaves the source alone.
    if (_selected && !_selected->canEdit && !_copy) {
        snack(QStringLiteral("Le catalogue Kavelin reste en lecture seule."));
        co_return;
    }
    QPointer<KavelinQuickRepliesPage> self(this);
    const QString workspace = workspaceId();
    _busy = true;
    showState();
    // Decided before the wait, while _copy and _selected still describe the form that was
    // submitted. Copying reply "a" sends no id and no existing reply; editing "a" sends both.
    const bool creates = _copy || !_selected;
    const std::optional<QString> replyId = creates ? std::nullopt : std::optional<QString>(_selected->id);
    const std::optional<KavelinQuickReply> existing = creates ? std::nullopt : _selected;
    const std::shared_ptr<KavelinWorkspaceQuickRepliesRepository> repository = _repository;
    std::exception_ptr failure;
    bool dropped = false;
    try {
        co_await repository->save(draft, replyId, workspace, existing);
        if (!self) co_return;
        // The user moved to another workspace while the save was running. setAccessContext() has
        // already started that one's load, so neither the selection nor a message is touched here.
        if (self->workspaceId() != workspace) {
            dropped = true;
        } else {
            // These must be reset before load(): with _editing still set and no selection, it
            // would take the page for an open new form and select nothing.
            self->_editing = false;
            self->_copy = false;
            self->_selected.reset();
            // load() handles a failed fetch itself, so the message below confirms the save even if
            // the list could not be read again; that failure appears in the error label.
            co_await self->load(false, draft.shortcut);
            if (self) self->snack(QStringLiteral("Réponse rapide enregistrée."));
        }
    } catch (...) {
        // Only stored here, so that the page's existence is checked before any message is shown.
        failure = std::current_exception();
    }
    if (!self) co_return;
    if (failure && !dropped) {
        QString message;
        if (d::isArgumentError(failure, &message)) self->snack(message.isEmpty() ? QStringLiteral("Valeurs invalides.") : message);
        else self->snack(QStringLiteral("Enregistrement refusé par le contrat Kavelin."));
    }
    // Reached after success, refusal and a change of workspace alike, so the buttons never stay
    // disabled while the page lives.
    self->_busy = false;
    self->showState();
}

Task<void> KavelinQuickRepliesPage::confirmDelete() {
    if (!canManage() || !_selected || !_selected->canEdit || _busy) co_return;
    QPointer<KavelinQuickRepliesPage> self(this);
    // A copy, because _selected can change while the dialog is open; the id removed is that of the
    // reply the dialog named.
    const KavelinQuickReply reply = *_selected;
    // Leading slashes are dropped and a single one is put back in the question, so "//promo" reads
    // "/promo". Masking affects this text only; the removal goes by id.
    QString shortcut = reply.shortcut;
    while (shortcut.startsWith(QLatin1Char('/'))) shortcut.remove(0, 1);
    const QString shown = utils::maskSensitiveFreeText(shortcut, privacy::tutorialMaskingActive());
    const bool confirmed =
        co_await confirmManagementAction(this, QStringLiteral("quick-reply-delete-confirm"), QStringLiteral("Supprimer cette réponse ?"),
                                         QStringLiteral("/") + shown + QStringLiteral(" sera retirée de ce workspace."),
                                         QStringLiteral("Annuler"), QStringLiteral("Supprimer"));
    if (!confirmed || !self) co_return;
    const QString workspace = self->workspaceId();
    self->_busy = true;
    self->showState();
    const std::shared_ptr<KavelinWorkspaceQuickRepliesRepository> repository = self->_repository;
    bool ok = true;
    try {
        co_await repository->remove(reply.id, workspace);
    } catch (...) {
        ok = false;
    }
    if (!self) co_return;
    if (ok) {
        // Without a selection, load() falls to the first remaining reply.
        self->_selected.reset();
        co_await self->load();
        if (self) self->snack(QStringLiteral("Réponse rapide supprimée."));
    } else {
        self->snack(QStringLiteral("Suppression refusée par le contrat Kavelin."));
    }
    if (!self) co_return;
    self->_busy = false;
    self->showState();
}

void KavelinQuickRepliesPage::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void KavelinQuickRepliesPage::place() {
    // The content's own width decides (the frame's margins and the rail are not ours).
    const int contentWidth = _content->width() > 0 ? _content->width() : width();
    _sideBySide = sideBySideAt(contentWidth);
    _contentLayout->setDirection(_sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    const int toolbarWidth = _toolbar->parentWidget() ? _toolbar->parentWidget()->width() : width();
    // A width of 0 means not laid out yet and counts as wide. At 600 the buttons go under the
    // search field, with a spacing of 8 instead of 10.
    _toolbar->setDirection(toolbarWidth >= kToolbarRowWidth || toolbarWidth == 0 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    _toolbar->setSpacing(_toolbar->direction() == QBoxLayout::LeftToRight ? 10 : 8);
}

// The one place that turns state into widgets; code that changes a member shown on the page must
// call it afterwards. It can be called repeatedly, as it sets everything from the members.
void KavelinQuickRepliesPage::showState() {
    const bool manage = canManage();
    _clear->setVisible(!_search->text().isEmpty());
    _reload->setEnabled(!_busy);
    _appBarReload->setEnabled(!_busy);
    _create->setVisible(manage);
    _create->setEnabled(!_busy);
    _errorLabel->setText(_error.value_or(QString()));
    _errorLabel->setVisible(_error.has_value());
    _spinner->setVisible(_loading);
    _content->setVisible(!_loading);
    // The search narrows the chips only. A selected reply that the filter hides stays open in the
    // panel, which is given _selected directly.
    _catalog->setReplies(filtered(), _selected ? std::optional<QString>(_selected->id) : std::nullopt);
    _panel->setState(_selected, _editing, manage, _busy, workspaceId());
    place();
}

} // namespace kavelin::management
