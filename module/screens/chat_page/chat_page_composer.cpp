// The chat page's composer and the gate of its write gestures, the conversation's assignment.
#include "chat_page/chat_page_composer.h"
#include "chat_page/chat_page_assignment.h"
#include "chat_page/chat_page_expired_banner.h"

#include "feedback/kavelin_dismissible_notice.h"
#include "feedback/kavelin_notice_close_button.h"
#include "theme/kavelin_theme_scope.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "errors/error_sanitizer.h"
#include "app_services/shown_failure.h"
#include "chat_services/support_blocker_lookup.h"
#include "agents/support_agent_repository.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "runtime/diagnostics/debug_log.h"
#include <QPointer>

#include "chat_rules/messenger_visible_identity.h"
#include "composer/chat_composer_action_rail.h"
#include "composer/chat_input_bar.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

namespace kavelin::message {

namespace chat_page_composer_detail {

// Matches by substring, so the MIME type "image/webp" counts as a sticker just like the plain word
// "sticker". Callers therefore run this test before their image tests; the other way round, a webp
// would be announced as an image. The name is optional, and an empty one matches nothing.
bool looksSticker(const QString &value, const QString &name = {}) {
    const QString v = value.trimmed().toLower();
    const QString n = name.trimmed().toLower();
    return v == QLatin1String("sticker") || v.contains(QLatin1String("sticker")) || v.contains(QLatin1String("webp")) ||
           n.endsWith(QLatin1String(".webp")) || n.contains(QLatin1String("sticker"));
}

// Compares whole words after trimming and lowering, so " PTT " gives the voice note text. An
// unknown or empty type falls through to the general "Message envoye".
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

// Goes over the entry twice: first for a sticker hint in any of the listed keys, file names and
// addresses included, then for a type. With type "image" and file_name "a.webp" the first pass
// already answers "Sticker envoye", although the type alone would have said image.
QString previewFromMedia(const Json &entry, const QString &type) {
    // Gives an empty string when the entry is not an object, the key is absent or its value is not
    // a string, so both loops can pass over such keys without a special case.
    const auto read = [&entry](const char *key) {
        if (!entry.is_object()) return QString();
        const Json value = entry.value(key, Json());
        return value.is_string() ? json::string(value) : QString();
    };
    for (const char *key : {"wa_message_type", "wa_type", "type", "kind", "media_type", "mime", "mime_type", "name",
                            "file_name", "path", "url"})
        if (looksSticker(read(key))) return QStringLiteral("Sticker envoye");
    // The first filled key decides, even when its value is one previewFromType does not know; the
    // caller's type counts when all four are empty.
    for (const char *key : {"type", "mime", "media_type", "kind"}) {
        const QString value = read(key);
        if (!value.isEmpty()) return previewFromType(value);
    }
    return previewFromType(type);
}

// The first attachment speaks for the whole list. A PDF has its own wording, and whatever is
// neither sticker, image, video, audio nor PDF, an empty MIME type included, becomes "Fichier
// envoye".
QString previewFromPending(const QList<PendingAttachment> &pending) {
    if (pending.isEmpty()) return {};
    const PendingAttachment &first = pending.first();
    const QString mime = first.mimeType().trimmed().toLower();
    // The display name is tested as well, so a file ending in ".webp" is a sticker even when its
    // MIME type does not say so.
    if (looksSticker(mime, first.displayName())) return QStringLiteral("Sticker envoye");
    if (mime.startsWith(QLatin1String("image/"))) return QStringLiteral("Image envoyee");
    if (mime.startsWith(QLatin1String("video/"))) return QStringLiteral("Video envoyee");
    if (mime.startsWith(QLatin1String("audio/"))) return QStringLiteral("Note vocale envoyee");
    if (mime == QLatin1String("application/pdf")) return QStringLiteral("PDF envoye");
    return QStringLiteral("Fichier envoye");
}

} // namespace chat_page_composer_detail

// The order decides which notice wins when several flags are set: the agent's own block comes
// first because it is the one they can lift, and the general flag speaks when neither side is
// named.
std::optional<QString> ChatPageSendRules::sendRefusal(bool blockedByMe, bool blockedByOther, bool blocked) {
    if (blockedByMe) return QStringLiteral("You blocked this user. Unblock to message.");
    if (blockedByOther) return QStringLiteral("You cannot message this user.");
    if (blocked) return QStringLiteral("User is blocked. Sending disabled.");
    return std::nullopt;
}

bool ChatPageSendRules::looksLikeFreshSendFailure(const std::optional<QString> &before, const std::optional<QString> &after) {
    // An error equal to the one held before the send was already there, so it is not put down to
    // this send; a missing or empty error is no failure either.
    if (!after || after->isEmpty() || after == before) return false;
    const QString lower = after->toLower();
    // Other new errors, such as one about loading, match none of these words and are not taken for
    // a failed send. The words are in lower case because the text is lowered before the search.
    for (const char *marker : {"envoi impossible", "echec d'envoi", "introuvable", "impossible d'envoyer", "bloquee",
                               "blocked", "expiree"})
        if (lower.contains(QLatin1String(marker))) return true;
    return false;
}

// Falls back step by step: typed text, attachments still pending, media entries, then the bare
// type. A photo with the caption " Bonjour " is previewed as "Bonjour", without its outer blanks.
QString ChatPageSendRules::preview(const QList<Json> &media, const QString &text, const QString &type,
                                   const QList<PendingAttachment> &pending) {
    using namespace chat_page_composer_detail;
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) return trimmed;
    if (!pending.isEmpty()) return previewFromPending(pending);
    if (!media.isEmpty()) return previewFromMedia(media.first(), type);
    return previewFromType(type);
}

QString ChatPageSendRules::hint(bool messenger, const QString &partnerName) {
    // A blank name is passed as no name at all, which leaves the wording for that case to the
    // Messenger hint.
    if (messenger) return messengerComposerHint(partnerName.trimmed().isEmpty() ? std::nullopt : std::optional(partnerName));
    const QString name = partnerName.trimmed();
    return name.isEmpty() ? QStringLiteral("Ecrire un message...") : QStringLiteral("Chatter avec ") + name + QStringLiteral("...");
}

ChatPageComposer::ChatPageComposer(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("chat_page_composer"));
    // Created before any bar and owned by the composer, so text() is usable before the first
    // update, and the same controller serves each later configuration.
    _text = new ComposerTextController(this);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 2, 8, 2);
    layout->setSpacing(0);
}

// The first call builds the bar and its effect, later calls hand the existing bar a new
// configuration. The composer's own text controller replaces whatever the caller put in the
// configuration, and must do so before the configuration is moved away.
void ChatPageComposer::update(ChatInputBarConfig config, bool locked) {
    config.controller = _text;
    if (!_bar) {
        _bar = new ChatInputBar(std::move(config), this);
        _bar->setObjectName(QStringLiteral("chat_page_input_bar"));
        layout()->addWidget(_bar);
        // setGraphicsEffect gives the bar ownership of the effect, so _opacity stays valid as long
        // as the bar does.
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
    // The attribute above stops mouse events but not keys: a field inside the bar that already had
    // the focus would go on taking typed text. Focus held elsewhere in the application is left
    // alone.
    if (locked) {
        QWidget *focused = QApplication::focusWidget();
        if (focused && _bar->isAncestorOf(focused)) focused->clearFocus();
    }
}

// The rail is created on the first call, even for an empty list, and is null before that.
void ChatPageComposer::setRailItems(QList<QWidget *> items) {
    if (!_rail) {
        _rail = new ChatComposerActionRail(6, {}, this);
        _rail->setObjectName(QStringLiteral("chat_page_action_rail"));
        // Index 0 puts the rail above the bar whichever of the two was created first.
        static_cast<QVBoxLayout *>(layout())->insertWidget(0, _rail);
    }
    _rail->setItems(items);
    _rail->setVisible(!items.isEmpty());
}

namespace chat_page_assignment_detail {

// A missing holder, an empty one and one made of blanks all count as the same "nobody", and outer
// blanks do not make two ids differ.
bool sameHolder(const std::optional<QString> &a, const std::optional<QString> &b) {
    return a.value_or(QString()).trimmed() == b.value_or(QString()).trimmed();
}

} // namespace chat_page_assignment_detail

// The id is trimmed and the kind is trimmed and lowered once here; the later comparisons with
// "direct" and "group" rely on that. Without a clock in the dependencies the shared one is used.
ChatPageAssignment::ChatPageAssignment(QString conversationId, QString conversationKind, ConversationAssignment initial,
                                       Dependencies dependencies, QObject *parent)
    : QObject(parent), _conversationId(conversationId.trimmed()), _kind(conversationKind.trimmed().toLower()),
      _assignment(std::move(initial)), _deps(std::move(dependencies)),
      _clock(_deps.clock ? _deps.clock : &Clock::shared()),
      // A refusal names the conversation to handle first by its customer, not by its id.
      _repo(std::make_shared<SupportAgentRepo>(_deps.client, [client = _deps.client, clock = _clock](QString blocker) {
          // The lambda holds the client and the clock instead of this, because a coroutine that is
          // still waiting can keep the repository alive after this object is gone.
          return SupportBlockerLookup(client, *clock).resolveBlockerLabel(std::move(blocker));
      })) {}

ChatPageAssignment::~ChatPageAssignment() {
    *_alive = false;
    _reconcileTimer.cancel();
}

// Calling it again cancels the earlier timer, so two periodic reconciles do not run side by side.
// Until the member id has been read, ensureComposeAuthorization lets the agent write without
// claiming the conversation.
void ChatPageAssignment::start() {
    resolveMemberId();
    _reconcileTimer.cancel();
    QPointer<ChatPageAssignment> self(this);
    _reconcileTimer = _clock->periodic(reconcilePeriodMicros, [self]() {
        if (self) self->reconcile();
    });
}

// Asks the supplied reader when there is one, otherwise the repository's resolver. The id is
// stored trimmed, and a blank or failed answer leaves _memberId as it was.
Task<void> ChatPageAssignment::resolveMemberId() {
    QPointer<ChatPageAssignment> self(this);
    std::optional<QString> id;
    try {
        if (_deps.memberId) {
            Task<std::optional<QString>> read = _deps.memberId();
            id = co_await std::move(read);
        } else {
            // This local copy keeps the repository alive during the wait, even if this object is
            // destroyed meanwhile.
            const std::shared_ptr<SupportAgentRepo> repo = _repo;
            Task<QString> read = repo->currentMemberResolver().resolve();
            const QString resolved = co_await std::move(read);
            id = resolved;
        }
    } catch (...) {
        // Unknown: the agent composes without an assignment, as when they have no member id.
    }
    // The object may have been destroyed during the wait; from here on members are reached through
    // self, after this check.
    if (!self) co_return;
    if (id && !id->trimmed().isEmpty()) self->_memberId = id->trimmed();
}

// The pin has a time limit, so a confirmation that gets no answer cannot hold off reconcile for
// good. At the exact end instant it no longer applies.
bool ChatPageAssignment::pinned() const { return _pinnedUntil && _clock->now() < *_pinnedUntil; }

void ChatPageAssignment::applyAssignment(const ConversationAssignment &assignment) {
    // An unchanged record emits nothing, so the periodic reconcile does not make listeners redraw
    // each time.
    if (assignment == _assignment) return;
    _assignment = assignment;
    emit changed();
}

// Claims the conversation for the agent as soon as they begin to write, without holding the
// gesture up: each path returns true. The early returns are the cases where there is nothing to
// claim or a claim is already under way. Otherwise the page shows the agent as holder at once, and
// confirm then asks the backend.
bool ChatPageAssignment::ensureComposeAuthorization(const QString &trigger) {
    KavelinOptimisticAssignmentController &register_ =
        _deps.optimistic ? *_deps.optimistic : KavelinOptimisticAssignmentController::instance();
    if (_conversationId.isEmpty()) return true;
    if (_kind == QLatin1String("direct") || _kind == QLatin1String("group")) return true;
    if (_deps.isOwner && _deps.isOwner()) return true;
    // Both flags must agree: a record marked as mine but also as unassigned still goes through the
    // claim.
    if (!_assignment.isUnassigned && _assignment.isAssignedToMe) return true;
    // Without a member id there is no one to enter as holder.
    if (!_memberId) return true;
    const std::optional<KavelinOptimisticAssignmentState> state = register_.stateFor(_conversationId);
    // A claim for this conversation is already waiting in the register, so repeated keystrokes do
    // not send a second one.
    if (state && state->status == KavelinOptimisticAssignmentStatus::pending) return true;
    // A refused confirmation waits for the next reconcile or the agent's retry.
    if (_failedHold) return true;
    // Copied before the optimistic record replaces it, because confirm puts this state back when
    // the claim is refused.
    const ConversationAssignment previous = _assignment;
    ConversationAssignment optimistic = register_.applyPendingMine(_conversationId, previous, previous.assigneeName);
    optimistic.assigneeId = _memberId;
    optimistic.isAssignedToMe = true;
    optimistic.isUnassigned = false;
    applyAssignment(optimistic);
    // Set before confirm is called: confirm clears the pin when its answer arrives, and a pin set
    // afterwards could outlast that answer.
    _pinnedUntil = _clock->now().plusMicros(pinMicros);
    confirm(_conversationId, conversationOwnershipIntentForTrigger(trigger), previous);
    return true;
}

// Rethrows the stored exception to sort it by type. The agent exception comes first so that its
// own message is shown; a standard exception is logged and given a general wording, and anything
// else gets the fixed text. The messages pass the sanitiser before they are shown or logged.
QString ChatPageAssignment::refusalText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const SupportAgentException &e) {
        const QString text = core::ErrorSanitizer::sanitize(e.message).trimmed();
        return text.isEmpty() ? QStringLiteral("Assignation automatique impossible : Réessayez dans quelques instants.") : text;
    } catch (const std::exception &e) {
        debuglog::write(QStringLiteral("[Assignment]"), QStringLiteral("confirm failed"),
                        {{QStringLiteral("error"), core::ErrorSanitizer::sanitize(QString::fromUtf8(e.what()))}});
        return QStringLiteral("Assignation automatique impossible : ") +
               services::shownFailureText(std::current_exception(), QStringLiteral("Réessayez dans quelques instants."));
    } catch (...) {
        return QStringLiteral("Assignation automatique impossible : Réessayez dans quelques instants.");
    }
}

// Sends the claim and settles the optimistic record either way. On success the backend's record
// goes to the register, then to the page, then to the resolved callback. On failure the register
// is told, the previous record returns, and the agent gets a dialog or a notice with a retry. The
// arguments are taken by value because the coroutine still needs them after it has been suspended.
Task<void> ChatPageAssignment::confirm(QString conversationId, ConversationOwnershipIntent intent,
                                       ConversationAssignment previous) {
    QPointer<ChatPageAssignment> self(this);
    KavelinOptimisticAssignmentController *register_ =
        _deps.optimistic ? _deps.optimistic : &KavelinOptimisticAssignmentController::instance();
    const std::shared_ptr<SupportAgentRepo> repo = _repo;
    ++_confirmations;
    debuglog::writeLine(QStringLiteral("[KavelinAssign] backend start conv=") + conversationId);
    std::exception_ptr failure;
    // C++ allows no co_await inside a catch handler, so the exception is kept here and the dialog
    // is awaited below, outside the handlers.
    std::optional<SupportAgentException> guard;
    try {
        Task<ConversationOwnershipPreflightResult> ensuring =
            ensureConversationOwnershipForIntent(*repo, conversationId, intent);
        const ConversationOwnershipPreflightResult result = co_await std::move(ensuring);
        if (!self) co_return;
        register_->confirm(result.assignment);
        // The backend has answered, so reconcile may replace the record again from here on.
        self->_pinnedUntil.reset();
        self->applyAssignment(result.assignment);
        if (self->_deps.resolved) self->_deps.resolved(result.assignment, intent, result.decision);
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
    self->_failedHold = true;
    self->applyAssignment(previous);
    // The code is compared without regard to case or outer blanks. This refusal gets the dialog
    // about the conversation to handle first and returns before the retry notice.
    if (guard && guard->code && guard->code->trimmed().toUpper() == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST")) {
        if (self->_deps.showOlderPending) {
            Task<void> dialog = self->_deps.showOlderPending(guard->blockerConversationId, guard->blockerLabel, conversationId);
            co_await std::move(dialog);
        }
        co_return;
    }
    if (!self->_deps.notice) co_return;
    const QString text = refusalText(failure);
    // The retry lifts the hold, pins again and repeats the claim with the same intent. It carries
    // the original previous record along, so a second refusal goes back to the same state. The
    // notice can outlive this object, hence the check on self.
    self->_deps.notice(text, QStringLiteral("Réessayer l’assignation"), [self, conversationId, intent, previous]() {
        if (!self) return;
        self->_failedHold = false;
        self->_pinnedUntil = self->_clock->now().plusMicros(pinMicros);
        self->confirm(conversationId, intent, previous);
    });
}

// Reads the assignment from the backend and adopts it, unless a claim is pinned. A failed read
// changes neither the record nor the hold; a successful one lifts the hold even when the pin then
// stops the record from being replaced.
Task<void> ChatPageAssignment::reconcile() {
    // A read slower than the period would otherwise overlap with the next one.
    if (_reconcileInFlight || _conversationId.isEmpty()) co_return;
    QPointer<ChatPageAssignment> self(this);
    _reconcileInFlight = true;
    const QString id = _conversationId;
    // Taken before the wait, so the loss is judged against the holder known when the read began.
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
    // Reset before any of the returns below; if one of them came first, no later reconcile would
    // run.
    self->_reconcileInFlight = false;
    if (!read) co_return;
    self->_failedHold = false;
    // An optimistic assignment still waiting for its confirmation is not undone by an answer
    // read meanwhile.
    if (self->pinned()) co_return;
    const QString freshHolder = fresh ? fresh->assigneeId.value_or(QString()).trimmed() : QString();
    // Lost means that the agent held the conversation before the read and does not hold it now.
    // With member "7", a previous holder "7" and a fresh holder "9" this is true, and also when
    // the backend reports no holder at all.
    const bool lost = self->_memberId && chat_page_assignment_detail::sameHolder(previous.assigneeId, self->_memberId) &&
                      freshHolder != *self->_memberId;
    // No record from the backend becomes a default one, which still carries the conversation's id.
    ConversationAssignment next = fresh.value_or(ConversationAssignment());
    if (next.conversationId.isEmpty()) next.conversationId = id;
    self->applyAssignment(next);
    // Emitted after the new record is in place, so a listener that reads the assignment finds the
    // new holder and not the agent.
    if (lost) emit self->lost();
}

// The expired-window banner ------------------------------------------------------------------

namespace chat_page_banner_detail {

constexpr qint64 dayMicros = 86'400'000'000LL;

// Goes through UTC milliseconds, so the fraction of an instant below a millisecond is dropped.
QDateTime localOf(Instant at, const QTimeZone &zone) {
    return QDateTime::fromMSecsSinceEpoch(at.millis(), QTimeZone::utc()).toTimeZone(zone);
}

// Qt counts Monday as 1 and Sunday as 7, and gives 0 for an invalid date; anything outside that
// range yields an empty name instead of reading past the array.
QString frenchWeekday(int dayOfWeek) {
    static const char *names[] = {"Lundi", "Mardi", "Mercredi", "Jeudi", "Vendredi", "Samedi", "Dimanche"};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? QString::fromLatin1(names[dayOfWeek - 1]) : QString();
}

// The information mark: an 18 px ring with an "i".
class InfoIcon final : public QWidget {
public:
    explicit InfoIcon(QWidget *parent) : QWidget(parent) { setFixedSize(18, 18); }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = theme::kavelinThemeOf(this).scheme.secondary;
        painter.setPen(QPen(color, 1.6));
        // The ring is inset by 1 px so that its 1.6 px line fits: it reaches 0.8 px outwards, from
        // 0.2 to 17.8 of the 18 px.
        painter.drawEllipse(QRectF(1, 1, 16, 16));
        painter.setBrush(color);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(8, 4.2, 2, 2));
        painter.drawRoundedRect(QRectF(8, 7.5, 2, 6.5), 1, 1);
    }
};

} // namespace chat_page_banner_detail

// Shows the two largest units that are not zero: 93,784 s is 1 day, 2 h, 3 min and 4 s and reads
// "1 j 2 h", while 3,605 s reads "1 h 5 s" because the empty minutes are skipped. Fractions of a
// second are cut off, and zero gives "0 s" without a sign.
QString WhatsappWindowText::duration(qint64 micros, bool signedText) {
    const qint64 s = micros / 1'000'000;
    QString sign;
    if (signedText && s > 0) sign = QStringLiteral("+");
    if (signedText && s < 0) sign = QStringLiteral("-");
    const qint64 a = s < 0 ? -s : s;
    const qint64 days = a / 86400, hours = (a % 86400) / 3600, minutes = (a % 3600) / 60, seconds = a % 60;
    QStringList parts;
    if (days > 0) parts << QString::number(days) + QStringLiteral(" j");
    if (hours > 0) parts << QString::number(hours) + QStringLiteral(" h");
    if (minutes > 0) parts << QString::number(minutes) + QStringLiteral(" min");
    if (seconds > 0 || parts.isEmpty()) parts << QString::number(seconds) + QStringLiteral(" s");
    return sign + parts.mid(0, 2).join(QLatin1Char(' '));
}

QString WhatsappWindowText::date(Instant at, const QTimeZone &zone) {
    return chat_page_banner_detail::localOf(at, zone).toString(QStringLiteral("dd/MM/yyyy HH:mm"));
}

// Names the day relative to now and adds the full date in brackets.
QString WhatsappWindowText::moment(Instant moment, Instant now, const QTimeZone &zone) {
    using namespace chat_page_banner_detail;
    const QDateTime m = localOf(moment, zone);
    const QDateTime n = localOf(now, zone);
    // Both sides are set to midnight, so calendar days count and not elapsed hours: 23:50 seen at
    // 00:10 the next day is 1 day back and reads "Hier 23:50".
    const QDateTime mDay(m.date(), QTime(0, 0), zone);
    const QDateTime nDay(n.date(), QTime(0, 0), zone);
    const qint64 days = (nDay.toMSecsSinceEpoch() - mDay.toMSecsSinceEpoch()) * 1000 / dayMicros;
    const QString t = m.toString(QStringLiteral("HH:mm"));
    const QString full = date(moment, zone);
    QString relative;
    if (days == 0) relative = QStringLiteral("Aujourd'hui ") + t;
    else if (days == 1) relative = QStringLiteral("Hier ") + t;
    else if (days == 2) relative = QStringLiteral("Avant-hier ") + t;
    else if (days == -1) relative = QStringLiteral("Demain ") + t;
    else if (days < 7 && days > -7) relative = frenchWeekday(m.date().dayOfWeek()) + QLatin1Char(' ') + t;
    return relative.isEmpty() ? full : relative + QStringLiteral(" (") + full + QLatin1Char(')');
}

QStringList WhatsappWindowText::details(std::optional<Instant> lastInboundAt, std::optional<Instant> windowExpiresAt,
                                        Instant now, const QTimeZone &zone) {
    QStringList lines;
    if (lastInboundAt) lines << QStringLiteral("Dernier message client : ") + moment(*lastInboundAt, now, zone);
    if (windowExpiresAt) lines << QStringLiteral("Expiration 24 h : ") + moment(*windowExpiresAt, now, zone);
    lines << QStringLiteral("Heure de l'ordinateur : ") + moment(now, now, zone);
    if (windowExpiresAt) {
        // A positive difference means the window is over: 90 minutes past the expiry gives
        // "Dépassement après 24 h : 1 h 30 min". At the exact expiry there is still "0 s"
        // remaining. The sign is turned round for the remaining time so that duration gets a value
        // that is not negative.
        const qint64 d = now.micros() - windowExpiresAt->micros();
        lines << (d <= 0 ? QStringLiteral("Temps restant avant 24 h : ") + duration(-d)
                         : QStringLiteral("Dépassement après 24 h : ") + duration(d));
    }
    return lines;
}

ChatPageExpiredBanner::ChatPageExpiredBanner(QWidget *parent) : ChatPageNoticeBanner(QStringLiteral("chat_page_expired_banner"), parent) {}

// Rebuilds the notice when its lines, the presence of the finish action or the finishing state
// change. The new state is stored first because the notice's builder reads it back through self.
void ChatPageExpiredBanner::update(std::optional<Instant> lastInboundAt, std::optional<Instant> windowExpiresAt, Instant now,
                                   std::function<void()> finish, bool finishing, const QTimeZone &zone) {
    QStringList lines = QStringList{title} + WhatsappWindowText::details(lastInboundAt, windowExpiresAt, now, zone);
    const bool withFinish = bool(finish);
    const bool same = _notice && lines == _lines && withFinish == bool(_finish) && finishing == _finishing;
    _lines = lines;
    _finish = std::move(finish);
    _finishing = finishing;
    // Made of the two window times alone, with an empty value for a missing one. The current time
    // is left out, as it would make each call look like a new notice.
    const QVariant identity = QVariantList{lastInboundAt ? QVariant(lastInboundAt->micros()) : QVariant(),
                                           windowExpiresAt ? QVariant(windowExpiresAt->micros()) : QVariant()};
    // Closed, it stays closed until the window's times change (the clock moving does not count).
    if (staysClosed(identity)) return;
    if (same) return;
    QPointer<ChatPageExpiredBanner> self(this);
    // deleteLater lets the old notice live until control is back in the event loop, so an update
    // set off by a click inside it does not destroy the button during its own signal.
    if (_notice) _notice->deleteLater();
    _notice = new KavelinDismissibleNotice(identity, [self, identity](std::function<void()> dismiss) -> QWidget * {
        auto *box = new ChatPageNoticeBox(ChatPageNoticeBox::Tone::secondary);
        if (!self) return box;
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(10);
        row->addWidget(new chat_page_banner_detail::InfoIcon(box), 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(2);
        for (int i = 0; i < self->_lines.size(); ++i) {
            auto *line = new QLabel(self->_lines.at(i), box);
            line->setWordWrap(true);
            QFont f = line->font();
            f.setPixelSize(i == 0 ? 13 : 12);
            if (i == 0) f.setBold(true);
            line->setFont(f);
            if (i == 1) column->addSpacing(2);
            column->addWidget(line);
        }
        if (self->_finish) {
            column->addSpacing(10);
            auto *button = new QPushButton(self->_finishing ? QStringLiteral("Terminer…") : QStringLiteral("✓ Terminer"), box);
            button->setObjectName(QStringLiteral("chat_page_expired_finish"));
            // While the action runs the button is disabled, so a second click cannot start it
            // again.
            button->setEnabled(!self->_finishing);
            std::function<void()> run = self->_finish;
            QObject::connect(button, &QPushButton::clicked, box, [run]() {
                if (run) run();
            });
            column->addWidget(button, 0, Qt::AlignLeft);
        }
        row->addLayout(column, 1);
        self->addCloseButton(row, box, QStringLiteral("chat_page_expired_close"), identity, dismiss);
        return box;
    }, this);
    _layout->addWidget(_notice);
}

} // namespace kavelin::message
