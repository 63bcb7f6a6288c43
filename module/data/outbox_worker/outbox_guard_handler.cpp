/*
 * Reads what went wrong in a send attempt and applies the outcome when the backend refused it with
 * a support guard. An exception is sorted by its type first, and the text built by
 * outboxErrorFacts is searched as a fallback. handleGuardFailure then marks the message failed,
 * stores it, holds the conversation unread and may open a dialog, in that order. The notices stand
 * apart: they remember the last blocked notice's conversation and time so as not to repeat it at
 * once.
 */
#include "outbox_worker/outbox_guard_handler.h"

#include "outbox/outbox_reconcile.h"
#include "outbox/outbox_repository.h"
#include "outbox/outbox_unread_hold_service.h"
#include "outbox_worker/outbox_worker_support.h"
#include "runtime/async/timeout.h"
#include "runtime/diagnostics/debug_log.h"
#include "app_services/safe_supabase_failure.h"
#include "supabase/errors.h"

namespace kavelin::message {

namespace {

// Keeps an error of work nobody waits for from travelling further: standard exceptions are logged,
// others dropped. The task is taken by value, so it lives in this coroutine's frame.
Task<void> runGuardDetached(Task<void> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        debuglog::write(QStringLiteral("[OutboxGuard]"), QStringLiteral("hold re-derivation failed"),
                        {{QStringLiteral("error"), QString::fromUtf8(error.what())}});
    } catch (...) {
    }
}

// Takes the first of the three keys whose value is a string, so {"code": 7, "error": "DENIED"}
// gives DENIED. Without one the result is empty.
QString functionErrorCode(json::View body) {
    for (const char *key : {"code", "error_code", "error"}) {
        const json::View found = body[key];
        if (found.isString()) return found.string();
    }
    return {};
}

std::optional<SupportGuardException> guardFromText(const QString &text) {
    const std::optional<SupportGuardInfo> info = SupportGuardFormatter::parseGuardInfo(text);
    if (!info) return std::nullopt;
    return SupportGuardException(info->code, info->blockerConversationId);
}

} // namespace

// Rethrows the error to sort it by type. The specific handlers stand before std::exception because
// the first match wins. A null error gives empty text, no status and no time-out.
OutboxErrorFacts outboxErrorFacts(std::exception_ptr error) {
    OutboxErrorFacts facts;
    if (!error) return facts;
    try {
        std::rethrow_exception(error);
    } catch (const SupportGuardException &e) {
        facts.text = e.text();
    } catch (const supabase::PostgrestException &e) {
        // The four-argument arg() fills the places in one pass, so a %2 inside the backend's
        // message is left as it is.
        facts.text = QStringLiteral("PostgrestException(message: %1, code: %2, details: %3, hint: %4)")
                         .arg(e.message, e.code, e.details, e.hint);
        if (e.status > 0) facts.httpStatus = e.status;
    } catch (const supabase::FunctionException &e) {
        facts.text = QStringLiteral("FunctionException(status: %1, code: %2)").arg(e.status).arg(functionErrorCode(e.body()));
        if (e.status > 0) facts.httpStatus = e.status;
    } catch (const supabase::AuthException &e) {
        facts.text = QStringLiteral("AuthException(message: %1, code: %2)").arg(e.message, e.code);
        if (e.status > 0) facts.httpStatus = e.status;
    } catch (const TimeoutError &e) {
        facts.text = QStringLiteral("TimeoutException: timeout of ") + e.operation();
        facts.timeout = true;
    } catch (const supabase::TransportException &e) {
        // An aborted request counts as a time-out; other transport failures carry only their
        // message.
        if (e.kind == supabase::TransportException::Kind::aborted) {
            facts.text = QStringLiteral("TimeoutException: request aborted");
            facts.timeout = true;
        } else {
            facts.text = QStringLiteral("ClientException: ") + e.message;
        }
    } catch (const std::exception &e) {
        facts.text = QString::fromUtf8(e.what());
    } catch (...) {
        facts.text = QStringLiteral("unknown error");
    }
    return facts;
}

OutboxGuardHandler::OutboxGuardHandler(Dependencies dependencies) : _dependencies(std::move(dependencies)) {
    if (!_dependencies.clock) _dependencies.clock = &Clock::shared();
}

std::optional<SupportGuardException> OutboxGuardHandler::guardFromError(std::exception_ptr error) {
    if (!error) return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const SupportGuardException &e) {
        return e;
    } catch (const supabase::PostgrestException &e) {
        // The blocker comes from the details when they hold more than spaces, else from the
        // message: details of " 42 " give 42. A message naming no guard ends the search in this
        // method, without the text fallback below.
        const std::optional<SupportGuardInfo> info = SupportGuardFormatter::parseGuardInfo(e.message);
        if (!info) return std::nullopt;
        const QString details = e.details.trimmed();
        return SupportGuardException(info->code, details.isEmpty() ? info->blockerConversationId : std::optional(details));
    } catch (...) {
    }
    return guardFromText(outboxErrorFacts(error).text);
}

std::optional<SupportGuardException> OutboxGuardHandler::guardFromFailure(const services::SafeSupabaseFailure &failure) {
    if (failure.error)
        if (std::optional<SupportGuardException> guard = guardFromError(failure.error)) return guard;
    return guardFromText(failure.message);
}

QString OutboxGuardHandler::guardUserMessage(const SupportGuardException &guard) {
    return SupportGuardFormatter::guardUserMessage(guard.code(), guard.blockerConversationId(), guard.blockerLabel());
}

bool OutboxGuardHandler::asksForOlderPendingFirst(const QString &code) {
    const QString upper = code.trimmed().toUpper();
    return upper == QLatin1String("OLDER_PENDING_CONVERSATION_FIRST") || upper == QLatin1String("OLDER_UNASSIGNED_PENDING_FIRST");
}

Task<void> OutboxGuardHandler::handleGuardFailure(QList<OutboxAttachment> attachments, SupportGuardException guard,
                                                  OutboxMessage message) {
    OutboxRepository &repository = *_dependencies.repository;
    const std::optional<QString> blocker = guard.blockerConversationId();
    // The label is looked up only when the guard has none and names a non-blank blocker. Without a
    // result the guard stays as it was.
    if (!guard.blockerLabel() && blocker && !blocker->trimmed().isEmpty() && _dependencies.resolveBlockerLabel) {
        const std::optional<QString> label = co_await _dependencies.resolveBlockerLabel(blocker);
        if (label) guard = guard.copyWith(label);
    }
    // An attempt overtaken by a send or a held receipt leaves that state as it is.
    const OutboxEntry &current = repository.findByLocalId(message.localId);
    // Checked after the lookup, since the entry can change during that await. An empty entry does
    // not stop the failure from being saved.
    if (!current.isEmpty() &&
        (current.message.status == OutboxMessageStatus::sent || preventsProviderRetry(current.message.status)))
        co_return;
    const qint64 now = _dependencies.clock->now().millis();
    const OutboxMessage failed = message.copyWith([&](OutboxMessage &m) {
        m.status = OutboxMessageStatus::failed;
        m.lastError = SupportGuardFormatter::normalizeLastError(blocker, guard.code());
        // Without a label the blocker's id stands in, so the stored error still shows what blocked
        // the send.
        if (guard.blockerLabel()) m.lastErrorLabel = guard.blockerLabel();
        else if (blocker) m.lastErrorLabel = blocker;
        m.updatedAtMs = now;
    });
    repository.saveMessage(failed);
    repository.replaceInCache(failed, attachments);
    if (_dependencies.holds) co_await _dependencies.holds->hold(message.conversationId, message.chatContext);
    if (_dependencies.reconcile) _dependencies.reconcile->patchLocalMessage(failed);
    if (asksForOlderPendingFirst(guard.code()) && _dependencies.showOlderPendingDialog) {
        Task<void> dialog = _dependencies.showOlderPendingDialog(blocker, guard.blockerLabel(), message.conversationId);
        co_await std::move(dialog);
    }
    // Started only after the dialog has finished, and not awaited, so a failure here cannot undo
    // the failed state already saved.
    if (_dependencies.holds) runGuardDetached(_dependencies.holds->syncFromOutbox(repository, message.conversationId));
}

void OutboxNotifications::show(const QString &text) {
    if (!_show) return;
    try {
        _show(text);
    } catch (...) {
        // A notice that cannot be shown is dropped.
    }
}

void OutboxNotifications::maybeShowBlockedSnack(const QString &conversationId, const QString &errorText) {
    const Instant now = _clock->now();
    // Whole seconds are compared: 7.9 s divides to 7 and is suppressed, 8.0 s gives 8 and shows. A
    // notice for another conversation passes at once and replaces the remembered pair.
    if (_lastConversationId && *_lastConversationId == conversationId && _lastAt &&
        (now.micros() - _lastAt->micros()) / 1'000'000 <= 7)
        return;
    _lastConversationId = conversationId;
    _lastAt = now;
    const QString upper = errorText.toUpper();
    // The markers are sought in the upper-cased text, so they match in any case. With neither
    // present the general wording is shown.
    if (upper.contains(QLatin1String("BLOCKED_BY_OTHER_MEMBER"))) show(QStringLiteral("You cannot message this user."));
    else if (upper.contains(QLatin1String("YOU_BLOCKED_THIS_MEMBER")))
        show(QStringLiteral("You blocked this user. Unblock to message."));
    else show(QStringLiteral("You can't send messages because this user is blocked."));
}

void OutboxNotifications::showVoiceFormatSnack() { show(OutboxWorkerSupport::invalidVoiceText()); }

} // namespace kavelin::message
