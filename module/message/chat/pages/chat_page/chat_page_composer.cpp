// The chat page's composer and the gate of its write gestures, the conversation's assignment.
#include "message/chat/pages/chat_page/chat_page_composer.h"
#include "message/chat/pages/chat_page/chat_page_assignment.h"

#include "core/errors/error_sanitizer.h"
#include "message/team_inbox/agents/support_agent_repository.h"
#include "message/team_inbox/assignment/kavelin_optimistic_assignment_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include <QPointer>

#include "message/chat/utils/messenger_visible_identity.h"
#include "message/chat/widgets/input/chat_input_bar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace kavelin::message {

namespace chat_page_composer_detail {

// The name matters only through its .webp ending or the word sticker. A value such as "image/webp"
// counts as a sticker, so callers must test this before their image cases.
bool looksSticker(const QString &value, const QString &name = {}) {
    const QString v = value.trimmed().toLower();
    const QString n = name.trimmed().toLower();
    return v == QLatin1String("sticker") || v.contains(QLatin1String("sticker")) || v.contains(QLatin1String("webp")) ||
           n.endsWith(QLatin1String(".webp")) || n.contains(QLatin1String("sticker"));
}

// The type is compared whole after trimming and lower-casing: " Photo " gives "Image envoyee",
// while an empty or unlisted type gives "Message envoye".
QString previewFromType(const QString &type) {
    const QString t = type.trimmed().toLower();
    if (looksSticker(t)) return QStringLiteral("Sticker envoye");
    if (t == QLatin1String("image") || t == QLatin1String("photo") || t == QLatin1String("picture"))
        return QStringLiteral("Image envoyee");
    if (t == QLatin1String("video") || t == QLatin1String("clip")) return QStringLiteral("Video envoyee");
    if (t == QLatin1String("audio") || t == QLatin1String("voice") || t == QLatin1String("voice_note") || t == QLatin1String("ptt"))
        return QStringLiteral("Note vocale envoyee");
    if (t == QLatin1String("file") || t == QLatin1String("document") || t == QLatin1String("pdf"))
        return QStringLiteral("Fichier envoye");
    return QStringLiteral("Message envoye");
}

QString previewFromMedia(const Json &entry, const QString &type) {
    // A missing key, a value that is not a string and an entry that is not an object all read as
    // empty, so malformed media falls through to the type argument.
    const auto read = [&entry](const char *key) {
        if (!entry.is_object()) return QString();
        const Json value = entry.value(key, Json());
        return value.is_string() ? json::string(value) : QString();
    };
    // All these keys are searched for a sticker before the type is trusted:
    // {"type":"image","file_name":"a.webp"} gives "Sticker envoye", not "Image envoyee".
    for (const char *key : {"wa_message_type", "wa_type", "type", "kind", "media_type", "mime", "mime_type", "name",
                            "file_name", "path", "url"})
        if (looksSticker(read(key))) return QStringLiteral("Sticker envoye");
    // The first key with text decides alone; later keys and the type argument are then not
    // consulted.
    for (const char *key : {"type", "mime", "media_type", "kind"}) {
        const QString value = read(key);
        if (!value.isEmpty()) return previewFromType(value);
    }
    return previewFromType(type);
}

// Only the first attachment is described, however many are pending.
QString previewFromPending(const QList<PendingAttachment> &pending) {
    if (pending.isEmpty()) return {};
    const PendingAttachment &first = pending.first();
    const QString mime = first.mimeType().trimmed().toLower();
    if (looksSticker(mime, first.displayName())) return QStringLiteral("Sticker envoye");
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("Image envoyee");
    if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("Video envoyee");
    if (mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("Note vocale envoyee");
    if (mime == QLatin1String("application/pdf")) return QStringLiteral("PDF envoye");
    return QStringLiteral("Fichier envoye");
}

} // namespace chat_page_composer_detail

// The first matching flag picks the message, so the agent's own block, which they can lift, is
// named ahead of the others. No value means that sending is not refused.
std::optional<QString> ChatPageSendRules::sendRefusal(bool blockedByMe, bool blockedByOther, bool blocked) {
    if (blockedByMe) return QStringLiteral("You blocked this user. Unblock to message.");
    if (blockedByOther) return QStringLiteral("You cannot message this user.");
    if (blocked) return QStringLiteral("User is blocked. Sending disabled.");
    return std::nullopt;
}

// Judges a send by the error text before and after it. An unchanged text is taken as an old error:
// from none to "Envoi impossible" is true, but "Envoi impossible" both times is false. A new text
// without any of the markers is not a send failure either.
bool ChatPageSendRules::looksLikeFreshSendFailure(const std::optional<QString> &before, const std::optional<QString> &after) {
    if (!after || after->isEmpty() || after == before) return false;
    const QString lower = after->toLower();
    for (const char *marker : {"envoi impossible", "echec d'envoi", "introuvable", "impossible d'envoyer", "bloquee",
                               "blocked", "expiree"})
        if (lower.contains(QLatin1String(marker))) return true;
    return false;
}

// Typed text wins over pending attachments, those over media, and the type is the last resort: "
// Bonjour " sent with an image previews as "Bonjour".
QString ChatPageSendRules::preview(const QList<Json> &media, const QString &text, const QString &type,
                                   const QList<PendingAttachment> &pending) {
    using namespace chat_page_composer_detail;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    if (!pending.isEmpty()) return previewFromPending(pending);
    if (!media.isEmpty()) return previewFromMedia(media.first(), type);
    return previewFromType(type);
}

// A blank name counts as no name in both branches. Outside Messenger the name is trimmed, so "
// Support " gives "Chatter avec Support...".
QString ChatPageSendRules::hint(bool messenger, const QString &partnerName) {
    if (messenger) return messengerComposerHint(partnerName.trimmed().isEmpty() ? std::nullopt : std::optional(partnerName));
    const QString name = partnerName.trimmed();
    return name.isEmpty() ? QStringLiteral("Ecrire un message...") : QStringLiteral("Chatter avec ") + name + QStringLiteral("...");
}

ChatPageComposer::ChatPageComposer(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_page_composer"));
    // Owned by the composer and not by the bar, which does not exist until the first update.
    _text = new ComposerTextController(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
}

void ChatPageComposer::update(ChatInputBarConfig config, bool locked) {
    // Replaces whatever controller the caller put in the config, so each config given to the bar
    // works on the same text.
    config.controller = _text;
    // The bar is built once and then reconfigured, so later updates keep the same widget and its
    // opacity effect.
    if (!_bar) {
        _bar = new ChatInputBar(std::move(config), this);
        _bar->setObjectName(QStringLiteral("chat_page_input_bar"));
        layout()->addWidget(_bar);
        _opacity = new QGraphicsOpacityEffect(_bar);
        _bar->setGraphicsEffect(_opacity);
    } else {
        _bar->setConfig(std::move(config));
    }
    _locked = locked;
    _opacity->setOpacity(locked ? lockedOpacity : 1.0);
    // Live, the bar draws itself directly (an effect at full opacity only costs a pixmap).
    _opacity->setEnabled(locked);
    // While locked the bar receives no pointer input at all; the banners say why.
    _bar->setAttribute(Qt::WA_TransparentForMouseEvents, locked);
    // Ignoring the mouse does not stop the keyboard: a field inside the bar that already has focus
    // would still take typing, so its focus is cleared.
    if (locked) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && _bar->isAncestorOf(focused)) focused->clearFocus();
    }
}

namespace chat_page_assignment_detail {

// No value, an empty id and a blank id all mean the same holder: nobody.
bool sameHolder(const std::optional<QString> &a, const std::optional<QString> &b) {
    return a.value_or(QString()).trimmed() == b.value_or(QString()).trimmed();
}

} // namespace chat_page_assignment_detail

// The kind is lower-cased here because ensureComposeAuthorization compares it with lower-case
// names. The clock and the repository are built from _deps, so that member must be declared before
// them.
ChatPageAssignment::ChatPageAssignment(QString conversationId, QString conversationKind, ConversationAssignment initial,
                                       Dependencies dependencies, QObject *parent)
    : QObject(parent), _conversationId(conversationId.trimmed()), _kind(conversationKind.trimmed().toLower()),
      _assignment(std::move(initial)), _deps(std::move(dependencies)),
      _clock(_deps.clock ? _deps.clock : &Clock::shared()),
      _repo(std::make_shared<SupportAgentRepo>(_deps.client)) {}

ChatPageAssignment::~ChatPageAssignment() {
    *_alive = false;
    _reconcileTimer.cancel();
}

// The member id is looked up without waiting for it; until it arrives, ensureComposeAuthorization
// claims nothing. Cancelling the old timer first keeps a second call from leaving two running.
void ChatPageAssignment::start() {
    resolveMemberId();
    _reconcileTimer.cancel();
    QPointer<ChatPageAssignment> self(this);
    _reconcileTimer = _clock->periodic(reconcilePeriodMicros, [self]() {
        if (self) self->reconcile();
    });
}

Task<void> ChatPageAssignment::resolveMemberId() {
    QPointer<ChatPageAssignment> self(this);
    std::optional<QString> id;
    try {
        if (_deps.memberId) {
            Task<std::optional<QString>> read = _deps.memberId();
            id = co_await std::move(read);
        } else {
            // The local copy keeps the repository alive while the coroutine is suspended, even if
            // this object is destroyed meanwhile.
            const std::shared_ptr<SupportAgentRepo> repo = _repo;
            Task<QString> read = repo->currentMemberResolver().resolve();
            const QString resolved = co_await std::move(read);
            id = resolved;
        }
    } catch (...) {
        // Unknown: the agent composes without an assignment, as when they have no member id.
    }
    // Members may be touched after a suspension only once this check has passed. A blank id is
    // then ignored, leaving the member unknown.
    if (!self) co_return;
    if (id && !id->trimmed().isEmpty()) self->_memberId = id->trimmed();
}

// The pin runs out by itself at its deadline, so a confirmation that never answers cannot hold off
// reconcile for good.
bool ChatPageAssignment::pinned() const { return _pinnedUntil && _clock->now() < *_pinnedUntil; }

// Equal assignments are dropped here, so the periodic reconcile emits changed only when something
// differs.
void ChatPageAssignment::applyAssignment(const ConversationAssignment &assignment) {
    if (assignment == _assignment) return;
    _assignment = assignment;
    emit changed();
}

// Each path returns true, so composing is not held up by the backend. The early returns are the
// cases where no claim is made; otherwise the conversation is shown as the agent's at once and
// confirm settles it afterwards.
bool ChatPageAssignment::ensureComposeAuthorization(const QString &trigger) {
    KavelinOptimisticAssignmentController &register_ =
        _deps.optimistic ? *_deps.optimistic : KavelinOptimisticAssignmentController::instance();
    if (_conversationId.isEmpty()) return true;
    if (_kind == QLatin1String("direct") || _kind == QLatin1String("group")) return true;
    if (_deps.isOwner && _deps.isOwner()) return true;
    if (!_assignment.isUnassigned && _assignment.isAssignedToMe) return true;
    if (!_memberId) return true;
    // The register can be shared with other holders, so a claim already pending there for this
    // conversation is not sent a second time.
    const std::optional<KavelinOptimisticAssignmentState> state = register_.stateFor(_conversationId);
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending) return true;
    // A refused confirmation waits for the next reconcile or the agent's retry.
    if (_failedHold) return true;
    // Copied before the optimistic change, because confirm puts this state back if the backend
    // refuses.
    const ConversationAssignment previous = _assignment;
    ConversationAssignment optimistic = register_.applyPendingMine(_conversationId, previous, previous.assigneeName);
    optimistic.assigneeId = _memberId;
    optimistic.isAssignedToMe = true;
    optimistic.isUnassigned = false;
    applyAssignment(optimistic);
    // Keeps a reconcile answer read before the confirmation from undoing the optimistic
    // assignment. The confirmation is then started without being awaited.
    _pinnedUntil = _clock->now().plusMicros(pinMicros);
    confirm(_conversationId, conversationOwnershipIntentForTrigger(trigger), previous);
    return true;
}

// The error must not be null, since it is rethrown to sort it by type. An agent exception's text
// is shown alone, other exceptions get the French prefix, and an empty text becomes the advice to
// try again shortly.
QString ChatPageAssignment::refusalText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &e) {
        const QString text = core::ErrorSanitizer::sanitize(e.message).trimmed();
        return text.isEmpty() ? QStringLiteral("Assignation automatique impossible : Réessayez dans quelques instants.") : text;
    } catch (const std::exception &e) {
        const QString text = core::ErrorSanitizer::sanitize(QString::fromUtf8(e.what())).trimmed();
        return QStringLiteral("Assignation automatique impossible : ") +
               (text.isEmpty() ? QStringLiteral("Réessayez dans quelques instants.") : text);
    } catch (...) {
        return QStringLiteral("Assignation automatique impossible : Réessayez dans quelques instants.");
    }
}

Task<void> ChatPageAssignment::confirm(QString conversationId, ConversationOwnershipIntent intent,
                                       ConversationAssignment previous) {
    QPointer<ChatPageAssignment> self(this);
    // The register and the repository are taken into locals before the first suspension, so using
    // them afterwards does not go through this object.
    KavelinOptimisticAssignmentController *register_ =
        _deps.optimistic ? _deps.optimistic : &KavelinOptimisticAssignmentController::instance();
    const std::shared_ptr<SupportAgentRepo> repo = _repo;
    ++_confirmations;
    debuglog::writeLine(QStringLiteral("[KavelinAssign] backend start conv=") + conversationId);
    // The error is kept and handled after the try block, because co_await is not allowed inside a
    // catch handler.
    std::exception_ptr failure;
    std::optional<SupportAgentException> guard;
    try {
        Task<ConversationOwnershipPreflightResult> ensuring =
            ensureConversationOwnershipForIntent(*repo, conversationId, intent);
        const ConversationOwnershipPreflightResult result = co_await std::move(ensuring);
        if (!self) co_return;
        register_->confirm(result.assignment);
        // The answer replaces the optimistic state, so the pin is released and reconcile may apply
        // what it reads again.
        self->_pinnedUntil.reset();
        self->applyAssignment(result.assignment);
        co_return;
    } catch (const SupportAgentException &e) {
        guard = e;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    register_->fail(conversationId, refusalText(failure));
    // What was shown before the optimistic record comes back; no new confirmation starts until
    // the next reconcile or the agent's retry.
    self->_pinnedUntil.reset();
    // Set before applyAssignment emits changed, so a listener that calls
    // ensureComposeAuthorization at once does not start another claim.
    self->_failedHold = true;
    self->applyAssignment(previous);
    // This refusal ends here whether or not a dialog callback is set, so it never gets the retry
    // notice. The code is compared without regard to case or outer spaces.
    if (guard && guard->code && guard->code->trimmed().toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST")) {
        if (self->_deps.showOlderPending) {
            Task<void> dialog = self->_deps.showOlderPending(guard->blockerConversationId, guard->blockerLabel, conversationId);
            co_await std::move(dialog);
        }
        co_return;
    }
    if (!self->_deps.notice) co_return;
    const QString text = refusalText(failure);
    // The retry lifts the hold, renews the pin and passes on the same previous state, so another
    // refusal restores the same holder as the first.
    self->_deps.notice(text, QStringLiteral("Réessayer l’assignation"), [self, conversationId, intent, previous]() {
        if (!self) return;
        self->_failedHold = false;
        self->_pinnedUntil = self->_clock->now().plusMicros(pinMicros);
        self->confirm(conversationId, intent, previous);
    });
}

Task<void> ChatPageAssignment::reconcile() {
    // Only one read runs at a time: a tick that comes while a slow read is still waiting is
    // skipped.
    if (_reconcileInFlight || _conversationId.isEmpty()) co_return;
    QPointer<ChatPageAssignment> self(this);
    _reconcileInFlight = true;
    const QString id = _conversationId;
    const ConversationAssignment previous = _assignment;
    std::optional<ConversationAssignment> fresh;
    bool read = false;
    try {
        const std::shared_ptr<SupportAgentRepo> repo = _repo;
        Task<std::optional<ConversationAssignment>> fetch = repo->fetchAssignment(id);
        fresh = co_await std::move(fetch);
        read = true;
    } catch (...) {
        // Tried again at the next period.
    }
    if (!self) co_return;
    // Cleared after failed reads too; otherwise one failure would block each later tick.
    self->_reconcileInFlight = false;
    if (!read) co_return;
    // Any successful read lifts the hold, even when its answer is then discarded because of the
    // pin.
    self->_failedHold = false;
    // An optimistic assignment still waiting for its confirmation is not undone by an answer
    // read meanwhile.
    if (self->pinned()) co_return;
    const QString freshHolder = fresh ? fresh->assigneeId.value_or(QString()).trimmed() : QString();
    // Lost means the member held the conversation when the read began and the answer names someone
    // else or nobody. With member "m1", a change from "m1" to "m2" is a loss, while "m2" to "m3"
    // is not.
    const bool lost = self->_memberId && chat_page_assignment_detail::sameHolder(previous.assigneeId, self->_memberId) &&
                      freshHolder != *self->_memberId;
    // When no assignment is found, a default one carrying this conversation's id takes its place.
    ConversationAssignment next = fresh.value_or(ConversationAssignment());
    if (next.conversationId.isEmpty()) next.conversationId = id;
    self->applyAssignment(next);
    // Emitted after the new assignment is stored, so listeners that read it see the new holder.
    if (lost) emit self->lost();
}

} // namespace kavelin::message
