/*
 * Shows the dialog that sends the user to the oldest waiting conversation, and opens that
 * conversation's page. showOlderPendingDialog settles which conversation blocks, drops repeats,
 * then builds the popup; its button goes through openOldestPendingConversation to
 * openConversation, which pushes the page under this object's own navigation lock. Lookups, page
 * pushing and the root widget come in through _dependencies, whose optional functions are tested
 * before use.
 */
#include "assignment_widgets/support_older_pending_prompt.h"

#include "popups/kavelin_conversation_popup_lease.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_scope.h"
#include "widgets/qz_glass_button.h"
#include "widgets/qz_popup_surface.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace kavelin::message {

using namespace kavelin::widgets;

namespace {

// Brings absent, empty and blank text down to one "nothing" value and trims the rest: "  " gives
// nullopt, " c1 " gives "c1".
std::optional<QString> olderPendingNullable(const std::optional<QString> &text) {
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

// Clears the in-hand mark however the request ends.
struct OlderPendingInHand {
    // Borrowed from the prompt, which therefore has to outlive the coroutine that holds this
    // guard.
    bool *flag;
    ~OlderPendingInHand() { *flag = false; }
};

// The button's handler drops the returned task, so nobody could receive an error from it; a failed
// opening ends here quietly.
Task<void> runOlderPendingOpen(Task<bool> task) {
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

} // namespace

// Compares after trimming, and two absent or blank ids count as the same: "c1" equals " c1 ", and
// nullopt equals "".
bool sameSupportGuardId(const std::optional<QString> &a, const std::optional<QString> &b) {
    return olderPendingNullable(a) == olderPendingNullable(b);
}

// The string is built on the first call and lives as long as the process, so the returned
// reference stays valid; the two texts below work alike.
const QString &SupportOlderPendingPrompt::title() {
    static const QString text = QStringLiteral("Répondez d'abord à la conversation la plus ancienne");
    return text;
}

const QString &SupportOlderPendingPrompt::sentence() {
    static const QString text =
        QStringLiteral("Vous devez d'abord répondre à la conversation la plus ancienne avant de continuer.");
    return text;
}

const QString &SupportOlderPendingPrompt::openLabel() {
    static const QString text = QStringLiteral("Ouvrir la conversation la plus ancienne");
    return text;
}

SupportOlderPendingPrompt::SupportOlderPendingPrompt(Dependencies dependencies) : _dependencies(std::move(dependencies)) {
    // Filled in once here, so showOlderPendingDialog can read the clock without a null test.
    if (!_dependencies.clock) _dependencies.clock = &Clock::shared();
}

bool SupportOlderPendingPrompt::isNavigationInProgressFor(const QString &conversationId) const {
    // _locked is needed beside the comparison: after a release the target is empty, and
    // sameSupportGuardId would match it with a blank id.
    return _locked && sameSupportGuardId(_lockTarget, conversationId);
}

// Fails for a blank id or a target already held. A lock on another conversation is replaced, so
// the newest target is the one remembered.
bool SupportOlderPendingPrompt::lockNavigation(const QString &conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty() || isNavigationInProgressFor(id)) return false;
    _locked = true;
    _lockTarget = id;
    return true;
}

void SupportOlderPendingPrompt::releaseNavigationLock() {
    _locked = false;
    _lockTarget.clear();
}

Task<bool> SupportOlderPendingPrompt::openConversation(QString conversationId) {
    const QString id = conversationId.trimmed();
    if (id.isEmpty()) co_return false;
    if (_dependencies.isConversationOnScreen && _dependencies.isConversationOnScreen(id)) co_return true;
    if (isNavigationInProgressFor(id)) co_return true;
    if (!lockNavigation(id)) co_return true;
    // Without a way to push the page, the lock just taken is given back, or this id would look as
    // if it were still opening.
    if (!_dependencies.pushChatPage) {
        releaseNavigationLock();
        co_return false;
    }
    bool opened = false;
    // The error is set aside so that one release below serves success and failure alike, before it
    // is rethrown to the caller.
    std::exception_ptr error;
    try {
        const bool pushed = co_await _dependencies.pushChatPage(id);
        opened = pushed;
    } catch (...) {
        error = std::current_exception();
    }
    releaseNavigationLock();
    if (error) std::rethrow_exception(error);
    co_return opened;
}

// Uses the given id, or asks for the oldest pending one when it is blank. A failed lookup counts
// as no target and gives false, whereas an error from openConversation passes on to the caller.
Task<bool> SupportOlderPendingPrompt::openOldestPendingConversation(std::optional<QString> conversationId) {
    std::optional<QString> target = olderPendingNullable(conversationId);
    if (!target && _dependencies.fetchOldestPendingConversationId) {
        std::optional<QString> fetched;
        try {
            fetched = co_await _dependencies.fetchOldestPendingConversationId();
        } catch (...) {
        }
        target = olderPendingNullable(fetched);
    }
    if (!target) co_return false;
    if ((_dependencies.isConversationOnScreen && _dependencies.isConversationOnScreen(*target)) ||
        isNavigationInProgressFor(*target))
        co_return true;
    const bool opened = co_await openConversation(*target);
    co_return opened;
}

QWidget *SupportOlderPendingPrompt::buildDialog(const std::optional<QString> &messageLine, bool canOpen,
                                                std::function<void()> onOpen) {
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("support-older-pending-dialog"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);
    auto *heading = new QLabel(title());
    QFont font = heading->font();
    font.setPixelSize(18);
    font.setBold(true);
    heading->setFont(font);
    heading->setWordWrap(true);
    column->addWidget(heading);
    auto *body = new QLabel(sentence());
    body->setWordWrap(true);
    column->addWidget(body);
    if (messageLine) {
        auto *line = new QLabel(*messageLine);
        line->setObjectName(QStringLiteral("support-older-pending-message"));
        line->setTextFormat(Qt::PlainText); // a customer's text: never markup
        line->setWordWrap(true);
        const theme::KavelinTheme look = theme::kavelinThemeOf(content);
        line->setFont(look.font(theme::KavelinTextRole::bodySmall));
        QPalette palette = line->palette();
        // WindowText is the palette role a QLabel draws its text with.
        palette.setColor(QPalette::WindowText, look.muted());
        line->setPalette(palette);
        column->addWidget(line);
    }
    auto *row = new QHBoxLayout;
    // The stretch takes the free width and pushes the button to the right edge.
    row->addStretch(1);
    auto *surface = new QzPopupSurface(content);
    surface->setMaxWidth(520);
    if (canOpen) {
        auto *open = new QzGlassButton(openLabel(), QzGlassButtonTone::primary);
        open->setObjectName(QStringLiteral("support-older-pending-open"));
        row->addWidget(open);
        // With surface as the context object, the connection ends when the surface is destroyed.
        // The popup is closed before onOpen runs, so the chat page is not opened from under a
        // dialog still asking for it.
        QObject::connect(open, &QAbstractButton::clicked, surface, [surface, onOpen]() {
            closeKavelinPopup(surface, true);
            if (onOpen) onOpen();
        });
    }
    column->addLayout(row);
    return surface;
}

Task<void> SupportOlderPendingPrompt::showOlderPendingDialog(std::optional<QString> blockerConversationId,
                                                             std::optional<QString> blockerLabel,
                                                             std::optional<QString> sourceConversationId) {
    const std::optional<QString> source = olderPendingNullable(sourceConversationId);
    std::optional<QString> blocker = olderPendingNullable(blockerConversationId);
    // Read before the lookup, so the repeat window counts from the call's arrival and not from the
    // end of a slow fetch.
    const qint64 now = _dependencies.clock->now().millis();
    if (!blocker && _dependencies.fetchOldestPendingConversationId) {
        std::optional<QString> fetched;
        try {
            fetched = co_await _dependencies.fetchOldestPendingConversationId();
        } catch (...) {
        }
        blocker = olderPendingNullable(fetched);
    }
    // The pair of source and blocker identifies a request: "c1" blocked by "c2" gives "c1|c2", and
    // with no blocker "c1|none". The blocker has to be looked up first, as it is part of the key.
    const QString key = (source ? *source : sourceConversationId.value_or(QString())) + QLatin1Char('|') +
                        blocker.value_or(QStringLiteral("none"));
    // The same pair is dropped while a request is in hand, or less than repeatWindowMs after the
    // last accepted one; a different pair passes at once. A dropped call leaves _lastAcceptedMs
    // alone, so repeats do not stretch the window.
    if (_lastKey && *_lastKey == key && (_inHand || now - _lastAcceptedMs < repeatWindowMs)) co_return;
    // No co_await stands between the check above and these writes, so another call cannot slip in
    // before the request is recorded.
    _inHand = true;
    _lastKey = key;
    _lastAcceptedMs = now;
    OlderPendingInHand clear{&_inHand};
    // With no blocker, or with the source itself as the oldest, nothing has to be answered first:
    // the source's unread hold is released and no dialog appears.
    if (!blocker || sameSupportGuardId(blocker, source)) {
        if (source && _dependencies.releaseUnreadHold) co_await _dependencies.releaseUnreadHold(*source);
        co_return;
    }
    QString label = blockerLabel.value_or(QString());
    // The lookup runs just when the caller gave no label. If it fails, the label stays empty and
    // the dialog is shown without its message line.
    if (label.isEmpty() && _dependencies.resolveBlockerLabel) {
        std::optional<QString> resolved;
        try {
            resolved = co_await _dependencies.resolveBlockerLabel(*blocker);
        } catch (...) {
        }
        label = resolved.value_or(QString());
    }
    QWidget *context = _dependencies.rootContext ? _dependencies.rootContext() : nullptr;
    if (!context) co_return;
    KavelinConversationPopupRegistry &popups =
        _dependencies.popups ? *_dependencies.popups : KavelinConversationPopupRegistry::instance();
    const KavelinConversationPopupLeasePtr lease = popups.activeLease();
    if (!lease) co_return;
    const std::optional<QString> messageLine =
        label.isEmpty() ? std::nullopt : std::optional(QStringLiteral("Message le plus ancien en attente : ") + label);
    const QString target = *blocker;
    // Both lambdas keep this, so the prompt must outlive the dialog; the message line and target
    // are copied, as they are needed when the button is clicked.
    auto builder = [this, messageLine, target]() -> QWidget * {
        return buildDialog(messageLine, true, [this, target]() { runOlderPendingOpen(openOldestPendingConversation(target)); });
    };
    // Awaiting the dialog keeps the in-hand mark set until it ends, which blocks a second dialog
    // for the same pair. The barrier is black at alpha 191 of 255, about 75% opaque.
    co_await showScopedKavelinConversationDialog(QColor(0, 0, 0, 191), builder, QPointer<QWidget>(context), lease);
}

} // namespace kavelin::message
