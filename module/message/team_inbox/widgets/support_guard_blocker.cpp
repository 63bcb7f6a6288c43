/*
 * Tells the agent that an older conversation must be answered first, and opens chat pages. The
 * dialog request is checked against a process-wide memory of the last one, then shown, and its
 * button leads to the blocking conversation once the dialog has closed. Opening a page takes a
 * process-wide navigation lock, fetches the conversation's row unless the caller supplied one,
 * pushes the page and waits for it to close. Each way out after the lock is taken has to deal with
 * that lock, or the same conversation could not be opened again.
 */
#include "message/team_inbox/widgets/support_guard_blocker.h"

#include "message/chat/services/chat/active_chat_tracker.h"
#include "message/chat/services/support_guard_formatter.h"
#include "message/chat/widgets/header/partner_loader/partner_resolver.h"
#include "navigation/kavelin_app_navigation.h"
#include "runtime/diagnostics/debug_log.h"
#include "services/supabase_ready.h"
#include "ui/navigator.h"
#include "message/shared/popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QDate>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace guard_blocker_detail {

// The one navigation lock of the process: one target at a time.
struct NavigationLock {
    // target holds a trimmed id, and means something only while held is true.
    bool held = false;
    QString target;
};

NavigationLock &navigationLock() {
    static NavigationLock lock;
    return lock;
}

// The dialog memory: the last request's key, when it was accepted, and whether one is in hand.
struct DialogMemory {
    // Only the latest key is remembered, so a request with another key is not treated as a repeat.
    QString lastKey;
    qint64 acceptedAtMs = 0;
    bool inHand = false;
};

DialogMemory &dialogMemory() {
    static DialogMemory memory;
    return memory;
}

constexpr qint64 kRepeatWindowMs = 1800;

// Takes the id by value to keep it alive in this coroutine. showDefault starts it without awaiting
// it, so the dialog request ends, and inHand is cleared, without waiting for the chat page to
// close.
Task<void> openOldest(QString conversationId) {
    co_await SupportGuardBlocker::openConversation(conversationId);
}

Task<void> showDefault(QPointer<QWidget> context, std::optional<QString> blockerId, std::optional<QString> label) {
    // The widget is held through a QPointer and may already be gone, in which case there is
    // nowhere to show the dialog.
    if (!context) co_return;
    const std::optional<QString> message =
        label && !label->trimmed().isEmpty()
            ? std::optional(QStringLiteral("Message le plus ancien en attente : ") + label->trimmed())
            : std::nullopt;
    const bool canOpen = blockerId.has_value();
    // Shared between the button's handler and this coroutine, which reads it after the dialog has
    // closed. It stays false if the dialog is dismissed another way.
    auto opened = std::make_shared<bool>(false);
    KavelinPopupBuilder builder = [message, canOpen, opened](QWidget *) -> QWidget * {
        auto *content = new QWidget;
        content->setObjectName(QStringLiteral("support-guard-older-pending"));
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(12);
        auto *title = new QLabel(QStringLiteral("Répondez d'abord à la conversation la plus ancienne"));
        QFont titleFont = theme::kavelinThemeOf(content).font(theme::KavelinTextRole::titleMedium, QFont::Bold);
        titleFont.setPixelSize(18);
        title->setFont(titleFont);
        title->setWordWrap(true);
        column->addWidget(title);
        auto *body = new QLabel(
            QStringLiteral("Vous devez d'abord r'épondre à la conversation la plus ancienne avant de continuer."));
        body->setObjectName(QStringLiteral("support-guard-older-pending-text"));
        body->setTextFormat(Qt::PlainText);
        body->setWordWrap(true);
        column->addWidget(body);
        if (message) {
            auto *line = new QLabel(*message);
            line->setObjectName(QStringLiteral("support-guard-older-pending-message"));
            line->setTextFormat(Qt::PlainText); // the label is a customer's text: never markup
            line->setWordWrap(true);
            line->setFont(theme::kavelinThemeOf(content).font(theme::KavelinTextRole::bodySmall));
            line->setStyleSheet(QStringLiteral("color:%1;").arg(theme::kavelinThemeOf(content).muted().name()));
            column->addWidget(line);
        }
        auto *surface = new QzPopupSurface(content);
        surface->setMaxWidth(520);
        auto *row = new QHBoxLayout;
        row->addStretch(1);
        // The button needs an id to open. showOlderPendingDialog passes only trimmed, non-blank
        // ids, so requests from there have one.
        if (canOpen) {
            auto *open = new QzGlassButton(QStringLiteral("Ouvrir la conversation la plus ancienne"), QzGlassButtonTone::primary);
            open->setObjectName(QStringLiteral("support-guard-older-pending-open"));
            row->addWidget(open);
            // The surface is the context object, so the handler cannot run after the popup it
            // closes has been destroyed.
            QObject::connect(open, &QAbstractButton::clicked, surface, [surface, opened]() {
                *opened = true;
                closeKavelinPopup(surface, true);
            });
        }
        column->addLayout(row);
        return surface;
    };
    co_await showKavelinDialog(context.data(), builder);
    // Closed first, then the oldest conversation opens.
    if (*opened && blockerId) openOldest(*blockerId);
}

} // namespace guard_blocker_detail

SupportGuardBlocker::SupportGuardBlocker(ShowOlderPending show) : _show(std::move(show)) {}

QString SupportGuardBlocker::olderPendingText(const std::optional<QString> &blockerConversationId,
                                              const std::optional<QString> &blockerLabel) {
    return SupportGuardFormatter::guardUserMessage(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST"),
                                                   blockerConversationId, blockerLabel);
}

Task<void> SupportGuardBlocker::showOlderPendingDialog(QWidget *context, std::optional<QString> blockerConversationId,
                                                       std::optional<QString> blockerLabel, QString conversationId) const {
    // A supplied function replaces the whole default path: it receives the ids untrimmed, and
    // repeats are not filtered for it.
    if (_show) {
        co_await _show(context, std::move(blockerConversationId), std::move(blockerLabel), std::move(conversationId));
        co_return;
    }
    const auto trimmed = [](const std::optional<QString> &id) -> std::optional<QString> {
        if (!id || id->trimmed().isEmpty()) return std::nullopt;
        return id->trimmed();
    };
    const std::optional<QString> blocker = trimmed(blockerConversationId);
    const std::optional<QString> source = trimmed(conversationId);
    // One dialog per source and blocker: a repeat in hand or within 1.8 s is dropped.
    guard_blocker_detail::DialogMemory &memory = guard_blocker_detail::dialogMemory();
    // Source "a1" blocked by "b7" gives "a1|b7"; a blank blocker gives "a1|none".
    const QString key = (source ? *source : conversationId) + QLatin1Char('|') + blocker.value_or(QStringLiteral("none"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // A request accepted at 1000 ms blocks the same key until 2800 ms: at 2500 the difference is
    // 1500 and it is dropped, at 2800 it is 1800 and passes. A dropped repeat returns before
    // acceptedAtMs is updated, so it does not extend the window.
    if (memory.lastKey == key && (memory.inHand || now - memory.acceptedAtMs < guard_blocker_detail::kRepeatWindowMs))
        co_return;
    memory.lastKey = key;
    memory.acceptedAtMs = now;
    // A conversation cannot be its own older one. Such a request has still been recorded above,
    // but inHand is not set because no dialog follows.
    if (!blocker || blocker == source) co_return; // nothing older to show
    memory.inHand = true;
    // Clears the flag when the coroutine's scope ends, also when the dialog throws. If it stayed
    // set, the same key would be dropped for as long as it remained the last one.
    struct Release {
        ~Release() { guard_blocker_detail::dialogMemory().inHand = false; }
    } release;
    co_await guard_blocker_detail::showDefault(context, blocker, std::move(blockerLabel));
}

bool SupportGuardBlocker::isNavigationInProgressFor(const QString &conversationId) {
    const guard_blocker_detail::NavigationLock &lock = guard_blocker_detail::navigationLock();
    return lock.held && lock.target == conversationId.trimmed();
}

// Refuses a blank id or one that already holds the lock. A lock held for another conversation is
// taken over: with A held, locking B succeeds and leaves B as the target.
bool SupportGuardBlocker::lockNavigation(const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || isNavigationInProgressFor(id)) return false;
    guard_blocker_detail::navigationLock() = {true, id};
    return true;
}

// Clears the lock whoever holds it, so a caller that may have been overtaken checks the target
// first.
void SupportGuardBlocker::releaseNavigationLock() {
    guard_blocker_detail::navigationLock() = {};
}

QVariantMap SupportGuardBlocker::chatPageArguments(const SupportGuardConversationRow &row) {
    return {{QString::fromLatin1(chatPageRowArgument), QVariant::fromValue(row)}};
}

// The counterpart of chatPageArguments. A missing argument, one of another type, or a row with a
// blank id gives none.
std::optional<SupportGuardConversationRow> SupportGuardBlocker::rowOfChatPageArguments(const QVariantMap &arguments) {
    const QVariant value = arguments.value(QString::fromLatin1(chatPageRowArgument));
    if (!value.canConvert<SupportGuardConversationRow>()) return std::nullopt;
    SupportGuardConversationRow row = value.value<SupportGuardConversationRow>();
    if (row.id.trimmed().isEmpty()) return std::nullopt;
    return row;
}

Task<std::optional<SupportGuardConversationRow>> SupportGuardBlocker::fetchRow(QString conversationId,
                                                                               supabase::SupabaseClient *client) {
    // A client passed in takes precedence over the application's own.
    supabase::SupabaseClient *backend = client ? client : services::SupabaseReady::clientOrNull();
    if (!backend) co_return std::nullopt;
    // The same bounded reads as the header's partner: a failed read is no row.
    PartnerResolver resolver(backend, [] { return QDate::currentDate(); });
    const PartnerConversationInfo info = co_await resolver.loadConversation(conversationId);
    const std::optional<QString> workspaceId = co_await resolver.fetchConversationWorkspaceId(conversationId);
    const std::optional<PartnerSupportSummary> summary = co_await resolver.fetchSupportSummary(conversationId);
    // The summary's channel is preferred and the conversation's is the fallback only when the
    // summary has none. A summary channel that is present but blank therefore ends in no row.
    const QString channel = summary && summary->channel ? *summary->channel : info.channel.value_or(QString());
    if (channel.trimmed().isEmpty()) co_return std::nullopt;
    SupportGuardConversationRow row;
    row.id = conversationId;
    // A missing workspace id is tolerated and becomes an empty string; only a missing channel
    // prevents a row.
    row.workspaceId = workspaceId.value_or(QString());
    // Normalised for later comparisons: " SMS " becomes "sms".
    row.channel = channel.trimmed().toLower();
    row.kind = info.kind.value_or(QStringLiteral("support"));
    row.assignment.conversationId = conversationId;
    if (summary) {
        row.partner = summary->toPartnerData();
        row.isBlocked = summary->isBlocked;
        row.blockedReason = summary->blockedReason;
        row.blockedAt = summary->blockedAt;
    }
    // Set after the summary block, because assigning toPartnerData() there replaces the whole
    // partner and would erase these values.
    row.partner.provider = row.channel;
    // Keeps the contact id from the summary if there is one, and otherwise takes it from the
    // conversation.
    row.partner.externalContactId = row.partner.externalContactId ? row.partner.externalContactId : info.externalContactId;
    co_return row;
}

Task<bool> SupportGuardBlocker::openConversation(QString conversationId, std::optional<SupportGuardConversationRow> row,
                                                 supabase::SupabaseClient *client) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return false;
    if (ActiveChatTracker::instance().isConversationActive(id)) co_return true; // already on screen
    // A page for this id is already on its way, so the request counts as met and no second page is
    // pushed.
    if (isNavigationInProgressFor(id)) co_return true;
    // The lock is taken before the first wait, so a second request arriving while the row is being
    // fetched finds it held.
    if (!lockNavigation(id)) co_return true;
    QPointer<ui::Navigator> navigator = navigation::AppNavigator::key();
    if (!navigator) {
        releaseNavigationLock();
        co_return false;
    }
    // A supplied row saves the backend reads, but one with a blank id is ignored and the row is
    // fetched.
    std::optional<SupportGuardConversationRow> shown = row && !row->id.trimmed().isEmpty() ? row : std::nullopt;
    if (!shown) {
        try {
            // Rethrowing without releasing would leave the id locked, and later requests would
            // answer true without opening anything.
            shown = co_await fetchRow(id, client);
        } catch (...) {
            releaseNavigationLock();
            throw;
        }
    }
    // The navigator is tested again because it may have been destroyed during the fetch.
    if (!shown || !navigator) {
        releaseNavigationLock();
        co_return false;
    }
    debuglog::writeLine(QStringLiteral("[SupportGuardBlocker] open chat page conv=") + id);
    try {
        Task<QVariant> closed = navigator->pushNamed(QString::fromLatin1(chatPageRoute), chatPageArguments(*shown));
        // Resumes when the page closes, so a caller that awaits the result waits for the whole
        // visit, and the lock covers that time as well.
        co_await std::move(closed);
    } catch (...) {
        releaseNavigationLock();
        throw;
    }
    // The page is closed: the lock goes, unless another conversation took it meanwhile.
    if (isNavigationInProgressFor(id)) releaseNavigationLock();
    co_return true;
}

} // namespace kavelin::message
