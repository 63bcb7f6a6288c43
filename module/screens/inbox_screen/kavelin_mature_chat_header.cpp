/*
 * Builds the header above an open conversation from its inbox row, the agent's rights, the privacy
 * mode and the facts of a partner loader. A change in one of these updates a field and calls
 * rebuild, which compares them with the last build and, if something differs, assembles a new
 * ChatConversationHeader with its buttons. The call and protection buttons outlive a build and
 * move from one header to the next, while the other controls are made anew. The static methods
 * hold the display rules and work on a row alone or with the given rights.
 */
#include "inbox_screen/kavelin_mature_chat_header.h"

#include "commerce/kavelin_catalog_buttons.h"
#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_action_coordinator.h"
#include "inbox_screen/kavelin_mature_assignment_identity.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_outbox/kavelin_outbox_actor_snapshot.h"
#include "workspace_inbox/kavelin_workspace_inbox_repository.h"
#include "inbox_screen/kavelin_mature_calling_action.h"
#include "inbox_screen/kavelin_mature_colors.h"
#include "inbox_outbox/kavelin_mature_composer_transport.h"
#include "inbox_screen/kavelin_mature_conversation_tile.h"
#include "inbox_screen/kavelin_mature_header_controls.h"
#include "inbox_screen/kavelin_mature_mobile_action_bar.h"
#include "inbox_screen/kavelin_mature_notice_show.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "chat_rules/phone_country_utils.h"
#include "chat_header_actions/whatsapp_calling_header_action.h"
#include "chat_header/chat_conversation_header.h"
#include "chat_header/chat_header_labels.h"
#include "partner_loader/partner_loader.h"
#include "plugin_api/clipboard_text.h"
#include "privacy/privacy_masking_builder.h"
#include "app_services/host_plugins.h"
#include "ui/accessibility.h"
#include "text_rules/masking_rules.h"
#include "workspace_actions/kavelin_agent_identity.h"

#include <QHBoxLayout>
#include <QPoint>
#include <QVBoxLayout>

namespace kavelin::mature_workspace {

using namespace kavelin::services;
using namespace kavelin::ui;
using namespace kavelin::utils;

namespace mature_header {

const QString kDefaultLabelColor = QStringLiteral("#4F46E5");

QString trimmedText(const std::optional<QString> &text) {
    return text ? text->trimmed() : QString();
}

bool isChannel(const KavelinWorkspaceInboxItem &row, QLatin1StringView channel) {
    return row.conversation->channel.trimmed().compare(channel, Qt::CaseInsensitive) == 0;
}

QString boolText(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The customer's country: the dial code of the resolved phone, the contact's stored country
// winning when it is one.
std::optional<QString> countryOf(const KavelinWorkspaceInboxItem &row) {
    const QString phone = row.resolvedIdentity().phone;
    const std::optional<QString> stored = row.contact ? row.contact->countryIso : std::nullopt;
    return isoFromPhone(phone.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(phone), stored);
}

// `refresh` is taken by value so that the coroutine owns it: the callable must outlive the task it
// started, which may still use its captures after a suspension. An empty one ends at once.
Task<void> runRefresh(std::function<Task<void>()> refresh) {
    if (!refresh) co_return;
    Task<void> running = refresh();
    co_await std::move(running);
}

// The row with its holder read against the signed-in agent, whatever list it came from.
KavelinWorkspaceInboxItem heldAsShown(const KavelinWorkspaceInboxItem &row, const KavelinMatureWorkspaceController *controller) {
    // Without a controller there are no agents to compare with, and a row already marked as the
    // user's needs no lookup. Only a row whose flag gets set is copied.
    if (!controller || row.conversation->isAssignedToMe) return row;
    const std::optional<QString> user =
        KavelinOutboxActorSnapshot::authenticated(controller->repository().repository().transport().client()).userId;
    const KavelinWorkspaceConversation held = withKavelinMatureOwnHolding(row.conversation, controller->agents, user);
    return held.fields().isAssignedToMe ? row.copyWith(held) : row;
}

} // namespace mature_header

bool KavelinMatureChatHeader::isForeign(const KavelinWorkspaceInboxItem &row) {
    // One rule with the composer section, so header and composer never disagree.
    return KavelinConfidentialComposerSection::isForeign(row);
}

WhatsAppCallingHeaderAction *KavelinMatureChatHeader::callingAction() const { return _calling.data(); }

// The common condition for what acts on a phone number: the call button, the block right in the
// actions, and the menus. The channel is compared without regard to case or outer spaces, and a
// phone made of spaces counts as none.
bool KavelinMatureChatHeader::canManageNumber(const KavelinWorkspaceInboxItem &row) {
    return mature_header::isChannel(row, QLatin1StringView("whatsapp")) &&
           !row.resolvedIdentity().phone.trimmed().isEmpty() && !isForeign(row);
}

QList<LabelChipData> KavelinMatureChatHeader::labelChips(const KavelinWorkspaceInboxItem &row) {
    QList<LabelChipData> chips;
    for (const KavelinConversationLabel &label : row.conversation->labels) {
        LabelChipData chip;
        const QString id = mature_header::trimmedText(label.id);
        // A label without an id is identified by its name, so its chip still has a key; one
        // without a colour gets the default.
        chip.id = id.isEmpty() ? label.name : id;
        chip.name = label.name;
        const QString color = mature_header::trimmedText(label.color);
        chip.colorHex = color.isEmpty() ? mature_header::kDefaultLabelColor : color;
        chips.append(chip);
    }
    return chips;
}

// The block right counts only with a number to block: with canBlock as the sole right, a row
// without a manageable number gets no actions.
bool KavelinMatureChatHeader::hasConversationActions(const KavelinActionCapabilities &capabilities,
                                                     bool canManageNumber) {
    if (capabilities.canLabel || capabilities.canMarkUnread || capabilities.canReply || capabilities.canArchive ||
        (capabilities.canBlock && canManageNumber))
        return true;
    return capabilities.canDeleteRequest;
}

// A Messenger row has no manageable number, as that needs the WhatsApp channel, so the block right
// alone does not bring up this button; one of the other rights is needed.
bool KavelinMatureChatHeader::showsProtection(const KavelinWorkspaceInboxItem &row,
                                              const KavelinActionCapabilities &capabilities) {
    return mature_header::isChannel(row, QLatin1StringView("messenger")) && !isForeign(row) &&
           hasConversationActions(capabilities, canManageNumber(row));
}

// Collects what the row itself can tell; the callbacks, buttons and partner facts are added by
// rebuild. With `now` the title is worked out for that instant, which keeps it on the screen's
// clock. Blank avatar and phone values stay unset rather than becoming empty texts.
ChatHeaderInputs KavelinMatureChatHeader::identityInputs(const KavelinWorkspaceInboxItem &row, bool masked,
                                                         bool phonePlatform, std::optional<Instant> now) {
    ChatHeaderInputs in;
    const QString phone = row.resolvedIdentity().phone.trimmed();
    in.title = now ? row.title(*now) : row.title();
    const QString avatar = row.contact ? mature_header::trimmedText(row.contact->avatarUrl) : QString();
    if (!avatar.isEmpty()) in.avatarUrl = avatar;
    if (!phone.isEmpty()) in.phone = phone;
    in.countryCode = mature_header::countryOf(row);
    // The chat page's label rule: the row's labels, the sender badge of its business number first.
    ChatHeaderLabelRow labels;
    labels.channel = row.conversation->channel;
    labels.chips = labelChips(row);
    labels.senderProfileCode = mature_header::trimmedText(row.conversation->senderProfileCode);
    labels.senderDisplayNumber = mature_header::trimmedText(row.conversation->senderDisplayNumber);
    labels.senderDisplayName = mature_header::trimmedText(row.conversation->senderDisplayName);
    in.labels = isForeign(row) ? QList<LabelChipData>() : resolveChatHeaderLabels(labels, {}).labels;
    in.isMessenger = mature_header::isChannel(row, QLatin1StringView("messenger"));
    in.showEmptyLabelChip = !phonePlatform;
    in.showPresence = false;
    in.showOwnerBadge = false;
    // Masking comes last so that it works on the completed inputs; a field set after it would
    // bypass it.
    return masked ? ChatConversationHeader::maskedInputs(std::move(in)) : in;
}

// Gives flags and an opaque token instead of the name or number. A WhatsApp row with a title and a
// phone, unmasked, gives "…|name=true|age=false|…|phone=true|…|copy_phone=true|…". The inputs are
// built as for a desktop platform, so the string does not depend on the platform.
QString KavelinMatureChatHeader::semanticIdentifier(const KavelinWorkspaceInboxItem &row, bool masked, bool assignment,
                                                    bool actions) {
    const ChatHeaderInputs in = identityInputs(row, masked, false);
    // What the header shows: a confidential row's placeholder ("••••") is no phone.
    const bool phone = !normalizePhone(in.phone).isEmpty();
    const QStringList parts = {
        QStringLiteral("kavelin.chat_header.v2"),
        QStringLiteral("token=") + kavelinRuntimeOpaqueToken(row.conversation->id),
        QStringLiteral("name=") + mature_header::boolText(!row.title().trimmed().isEmpty()),
        QStringLiteral("age=false"),
        QStringLiteral("country=") + mature_header::boolText(in.countryCode.has_value()),
        QStringLiteral("phone=") + mature_header::boolText(phone),
        QStringLiteral("labels=") + mature_header::boolText(!in.labels.isEmpty()),
        QStringLiteral("copy_phone=") + mature_header::boolText(phone),
        QStringLiteral("assignment=") + mature_header::boolText(assignment),
        QStringLiteral("actions=") + mature_header::boolText(actions),
    };
    return parts.join(QLatin1Char('|'));
}

KavelinMatureChatHeader::KavelinMatureChatHeader(KavelinMatureChatHeaderInputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
    // Must come before the privacy watch below, whose first call builds the header at once from
    // this row.
    _inputs.row = mature_header::heldAsShown(_inputs.row, _inputs.controller.data());
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (_inputs.controller)
        connect(_inputs.controller.data(), &KavelinMatureWorkspaceController::changed, this,
                &KavelinMatureChatHeader::follow);
    QPointer<KavelinMatureChatHeader> self(this);
    // Runs once now (the first build) and again whenever the privacy mode changes.
    PrivacyMaskingBuilder::watch(
        this,
        [self](bool masked) {
            if (!self) return;
            self->_masked = masked;
            self->rebuild();
        },
        _inputs.privacy);
    // The counterpart's facts come from the loader shared with the chat page; its own view stays
    // hidden, this header shows them.
    if (_inputs.resolvesPartner && !isForeign(_inputs.row)) {
        PartnerLoader::Dependencies deps;
        deps.client = _inputs.partnerClient;
        // The support period counts calendar days on the screen's clock, in the workspace's zone.
        const QPointer<KavelinMatureWorkspaceController> screen = _inputs.controller;
        deps.today = [screen]() {
            // The controller may be gone by the time the loader asks for the date, hence the
            // guarded pointer and the shared clock as fallback. The zone matters near midnight:
            // 23:30 UTC is already the next day one hour further east.
            const Instant now = screen ? screen->clock().now() : Clock::shared().now();
            return now.toZone(workspaceTimeZone()).date();
        };
        _partnerLoader = new PartnerLoader(
            _inputs.row.conversation->id, partnerOf(_inputs.row), [](const PartnerData &) { return new QWidget; },
            std::move(deps), this);
        _partnerLoader->hide();
        _partnerLoader->setFixedSize(0, 0);
        // The facts are only stored here; rebuild compares them with those last shown, so the same
        // partner reported twice does not replace the header.
        connect(_partnerLoader.data(), &PartnerLoader::partnerShown, this, [self](const PartnerData &partner) {
            if (!self) return;
            self->_partner = partner;
            self->rebuild();
        });
    }
}

// The loader's starting data, taken from the row so that it has something before its own reading.
// A blank phone or contact id is left unset.
PartnerData KavelinMatureChatHeader::partnerOf(const KavelinWorkspaceInboxItem &row) {
    PartnerData partner;
    partner.name = row.title();
    const QString phone = row.resolvedIdentity().phone.trimmed();
    if (!phone.isEmpty()) partner.phone = phone;
    if (row.contact) {
        partner.avatarUrl = row.contact->avatarUrl;
        partner.countryIso = row.contact->countryIso;
        const QString contactId = row.contact->id.trimmed();
        if (!contactId.isEmpty()) partner.externalContactId = contactId;
    }
    partner.provider = row.conversation->channel;
    return partner;
}

// Adds to what identityInputs produced and writes only the facts that are known, so a blank one
// leaves the existing value in place.
void KavelinMatureChatHeader::addPartnerFacts(ChatHeaderInputs &in, const PartnerData &partner) {
    const auto text = [](const std::optional<QString> &value) { return value.value_or(QString()).trimmed(); };
    if (!text(partner.billRef).isEmpty()) in.invoiceReference = text(partner.billRef);
    // The support period left ("3M", "-2W") wins over the contact's age, as on the chat page.
    if (!text(partner.accompanimentLabel).isEmpty()) in.contactAgeLabel = text(partner.accompanimentLabel);
    else if (!text(partner.contactAgeLabel).isEmpty()) in.contactAgeLabel = text(partner.contactAgeLabel);
    // Presence only once it is known: no "Hors ligne" is invented.
    if (partner.online) in.online = partner.online;
}

ChatHeader *KavelinMatureChatHeader::header() const {
    return _header ? _header->header() : nullptr;
}

KavelinMatureHeaderAssignmentControl *KavelinMatureChatHeader::assignmentControl() const {
    return _assignment.data();
}

KavelinMatureHeaderConversationActions *KavelinMatureChatHeader::conversationActions() const {
    return _actions.data();
}

void KavelinMatureChatHeader::openContextMenu(QPoint globalPosition) {
    // The coordinator carries out the chosen action and the controller gives the menu its state,
    // so without either one no menu opens.
    if (!_inputs.coordinator || !_inputs.controller) return;
    Task<void> menu = showKavelinMatureConversationContextMenu(
        _inputs.coordinator->conversationActions(this), canManageNumber(_inputs.row), this, _inputs.controller.data(),
        globalPosition, _inputs.row);
    Q_UNUSED(menu); // ends when the menu closes and its action ran
}

KavelinActionCapabilities KavelinMatureChatHeader::capabilities() const {
    return _inputs.controller ? _inputs.controller->capabilities : KavelinActionCapabilities{};
}

void KavelinMatureChatHeader::follow() {
    if (!_inputs.controller) return;
    // Only this conversation's row counts: the panel goes when another one is selected.
    const std::optional<KavelinWorkspaceInboxItem> selected = _inputs.controller->selectedItem();
    // When another conversation is selected, the old row is kept. The rebuild still runs, as the
    // rights may have changed with the same signal, and it returns early if nothing differs.
    if (selected && selected->conversation->id == _inputs.row.conversation->id)
        _inputs.row = mature_header::heldAsShown(*selected, _inputs.controller.data());
    rebuild();
}

void KavelinMatureChatHeader::copyPhone() {
    const QString phone = _inputs.row.resolvedIdentity().phone.trimmed();
    // The conditions are tested again at the click, since the privacy mode or the row may have
    // changed after the button was built. The number comes from the row, not from the text shown.
    if (_masked || phone.isEmpty() || isForeign(_inputs.row)) return;
    if (const auto clipboard = host_plugins::get<ClipboardText>()) clipboard->setText(phone);
    showKavelinMatureNotice(this, QStringLiteral("Numéro copié."));
}

void KavelinMatureChatHeader::rebuild() {
    const KavelinActionCapabilities granted = capabilities();
    // The controller signals many changes that do not concern this header; returning here keeps
    // the current widgets, and with them an open control or the focus. Whatever new changeable
    // input the build comes to read must be stored and compared here too, or its changes will not
    // show.
    if (_built && _builtRow == _inputs.row && _builtMasked == _masked && _builtCapabilities == granted &&
        _builtPartner == _partner)
        return;
    _built = true;
    _builtRow = _inputs.row;
    _builtMasked = _masked;
    _builtCapabilities = granted;
    _builtPartner = _partner;

    const KavelinWorkspaceInboxItem &row = _inputs.row;
    const bool phonePlatform = _inputs.phonePlatform;
    const QPointer<KavelinMatureWorkspaceController> controller = _inputs.controller;
    // The inputs stay unmasked at this point, because the shared header receives `_masked` on its
    // own when it is created below.
    ChatHeaderInputs in =
        identityInputs(row, false, phonePlatform, controller ? std::optional(controller->clock().now()) : std::nullopt);
    if (_partner && !isForeign(row)) addPartnerFacts(in, *_partner);
    QPointer<KavelinMatureChatHeader> self(this);
    const auto clearSelection = [controller]() {
        if (controller) controller->clearSelection();
    };
    if (phonePlatform) in.onBack = clearSelection;
    in.onClose = clearSelection;
    in.showCloseButton = !phonePlatform;
    // The screen's clock, as every other timer of the open conversation.
    if (controller) in.clock = &controller->clock();
    // A masked or foreign row gets no copy callback at all. The guarded pointer covers a click
    // delivered after this widget is gone.
    if (!_masked && in.phone && !isForeign(row))
        in.onCopyPhone = [self]() {
            if (self) self->copyPhone();
        };

    // Items 2 to 5 of the controls: the saved messages, then the sales catalogue's shortcuts once
    // there is a catalogue (phone platforms reach them all from the compact strip).
    _stripTwins.clear();
    // Each button is put in two places: the action list, which shows it, and `_stripTwins`, which
    // followWidth uses to hide it when the window is narrow. The twins are guarded pointers, so a
    // button deleted with its header is skipped there.
    if (!phonePlatform) {
        if (_inputs.openImportant) {
            auto *star = new KavelinMatureStripIconButton(QStringLiteral("Messages importants"),
                                                          KavelinMatureStripIconButton::Icon::starOutline, _inputs.openImportant);
            star->setObjectName(QStringLiteral("kavelin-open-important-messages"));
            in.actions.append(star);
            _stripTwins.append(star);
        }
        if (_inputs.openPinned) {
            auto *pin = new KavelinMatureStripIconButton(QStringLiteral("Messages épinglés"),
                                                         KavelinMatureStripIconButton::Icon::pushPin, _inputs.openPinned);
            pin->setObjectName(QStringLiteral("kavelin-open-pinned-messages"));
            in.actions.append(pin);
            _stripTwins.append(pin);
        }
    }
    // The WhatsApp call button, kept across builds so that its permission and timer survive.
    if (auto *calling = KavelinMatureCallingAction::build(_calling, row, controller ? controller->workspaceId() : QString(),
                                                          phonePlatform, this)) {
        // Adding the kept button to this holder's layout moves it out of the previous header.
        // Without that move it would be deleted together with that header further down.
        auto *holder = new QWidget;
        auto *holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(calling);
        calling->show();
        in.actions.append(holder);
    }
    if (!phonePlatform && commerce::installedKavelinSalesCatalogDialogs()) {
        const QString workspace = controller ? controller->workspaceId() : QString();
        // The two shortcuts have separate conditions: the first needs only a row that is not
        // foreign, the second a WhatsApp row and the right to reply or to label.
        if (!isForeign(row)) {
            auto *shops = new commerce::KavelinCommerceButton(workspace, row.conversation->id);
            in.actions.append(shops);
            _stripTwins.append(shops);
        }
        if ((granted.canReply || granted.canLabel) && row.conversation->channel == QStringLiteral("whatsapp")) {
            auto *waitlist = new commerce::KavelinWaitlistButton(workspace, row.conversation->id);
            in.actions.append(waitlist);
            _stripTwins.append(waitlist);
        }
    }

    // Take, or the agent's chip with its release and picker, through the screen's coordinator.
    const std::shared_ptr<KavelinMatureActionCoordinator> coordinator = _inputs.coordinator;
    if (coordinator && granted.canAssign) {
        _assignment = new KavelinMatureHeaderAssignmentControl(row, _masked, coordinator, this);
        in.actions.append(_assignment.data());
    } else {
        // Cleared because the accessibility text at the end reads this pointer to tell whether the
        // control is present; the same goes for `_actions` below.
        _assignment = nullptr;
    }

    _protectionShown = showsProtection(row, granted);
    if (_protectionShown) {
        if (!_protection) {
            const std::function<Task<void>()> refresh = _inputs.refreshAfterChange;
            _protection = new MessengerProtectionAction(
                row.conversation->id, [refresh]() { return mature_header::runRefresh(refresh); }, this,
                _inputs.protection);
        }
        // The button may have been made for an earlier state of the row, so the id and the blocked
        // flag are handed over on each build, not just at creation.
        _protection->setConversationId(row.conversation->id);
        _protection->followBlocked(row.conversation->isBlocked);
        // A fresh holder per build: the button, moved in and shown, counts in the new header's
        // action row from the start (a widget that just changed parent counts as hidden).
        auto *holder = new QWidget;
        auto *holderLayout = new QHBoxLayout(holder);
        holderLayout->setContentsMargins(0, 0, 0, 0);
        holderLayout->addWidget(_protection.data());
        _protection->show();
        in.actions.append(holder);
    } else if (_protection) {
        // The row no longer qualifies: the button disappears now and is deleted later. Clearing
        // the pointer lets a later build that qualifies make a new one.
        _protection->controller()->setShown(false);
        _protection->hide();
        _protection->deleteLater();
        _protection = nullptr;
    }

    const bool manageable = canManageNumber(row);
    if (coordinator && hasConversationActions(granted, manageable)) {
        // The entries come from the same rights and the same `manageable` value as the test above,
        // so the button and its menu follow one reading of the row.
        _actions = new KavelinMatureHeaderConversationActions(
            row, kavelinMatureHeaderEntries(row, granted, manageable, isForeign(row), false), coordinator, this);
        in.actions.append(_actions.data());
    } else {
        _actions = nullptr;
    }
    if (coordinator)
        in.onContextMenu = [self](QPoint at) {
            if (self) self->openContextMenu(at);
        };
    in.contextMenuOnLongPress = false;

    // This has to come after the kept buttons have moved into their new holders, since deleting
    // the old header deletes the widgets still inside it.
    if (_header) {
        layout()->removeWidget(_header);
        _header->hide();
        _header->setParent(nullptr); // out of the tree at once; deleted once its events ran
        _header->deleteLater();
    }
    // The one header of an open conversation, shared with the chat page: it masks what the
    // privacy mode hides and lays the "Bloqué" pill over a blocked number.
    ChatConversationHeaderInputs shared;
    shared.header = std::move(in);
    // A foreign row is not reported as blocked, so the pill does not give away that state.
    shared.blocked = row.conversation->isBlocked && !isForeign(row);
    _header = new ChatConversationHeader(std::move(shared), _masked, this);
    _header->header()->setTouchPlatform(phonePlatform);
    layout()->addWidget(_header);
    // The shortcuts were just created and know nothing of the window's width; without this call
    // they would show in a narrow window until its next resize.
    followWidth();
    // Set last, because it reports the assignment and action controls chosen in this build.
    accessibility::setControl(this, semanticIdentifier(row, _masked, bool(_assignment), bool(_actions)),
                              QStringLiteral("En-tête de conversation Kavelin"));
}

bool KavelinMatureChatHeader::event(QEvent *event) {
    // The panel is resized whenever its window is: its resizes tell when the window crosses the
    // narrow layout's width.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Show) followWidth();
    return QWidget::event(event);
}

void KavelinMatureChatHeader::followWidth() {
    // Below the narrow width the strip under the header holds the saved messages and the
    // catalogue's shortcuts: each shows once, there.
    const QWidget *top = window();
    // Before it is placed in a window, the header is its own top level and its width says nothing
    // about the screen, so it counts as wide. A window exactly at the limit is wide as well.
    const bool narrow = top != this && top->width() < KavelinMatureMobileActionBar::kNarrowBelow;
    // isHidden tells the button's own state, whereas isVisible would also be false under a hidden
    // parent. Only a button in the wrong state is touched: a shown one (false) in a narrow window
    // (true) differs and is hidden, and a second pass changes nothing, which avoids needless
    // layout work on each resize.
    for (const QPointer<QWidget> &twin : std::as_const(_stripTwins))
        if (twin && twin->isHidden() != narrow) twin->setVisible(!narrow);
}

} // namespace kavelin::mature_workspace
