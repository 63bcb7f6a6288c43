/*
 * Finds hexadecimal form references in message text, asks the backend about them, and obtains an
 * invoice launch link or the original image. The lookups and the ticket request all go through
 * call(), which turns an absent client or a reply that is not an object into a FormReferenceError.
 * A launch link is checked when it arrives and again just before it is opened. The original image
 * takes a separate path through the chat media resolver, one candidate at a time until one gives a
 * usable URL.
 */
#include "form_reference/form_reference_lookup.h"

#include "build_settings/build_settings.h"
#include "chat_media/chat_media_kinds.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_signed_urls.h"
#include "plugin_api/url_launcher.h"
#include "app_services/host_plugins.h"
#include "app_services/supabase_ready.h"
#include "supabase/supabase_client.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>

namespace kavelin::message {

namespace {

// The word boundaries make a run count whole or not at all: 30 hex digits in a row give no match
// rather than their first 24. Only lower case matches, so the caller lowers the text first.
const QRegularExpression &referenceRun() {
    static const QRegularExpression pattern(QStringLiteral("\\b[0-9a-f]{8,24}\\b"));
    return pattern;
}

const QRegularExpression &wholeReference() {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{8,24}$"));
    return pattern;
}

const QRegularExpression &ticketValue() {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

// Valid references of a list, first of each kept, at most the cap.
QStringList validReferences(const QStringList &references) {
    // Duplicates are tested after normalising, so the same reference in upper and lower case takes
    // one place under the cap. Input order is kept, and entries past the cap are dropped.
    QStringList kept;
    for (const QString &reference : references) {
        const std::optional<QString> valid = normalizedFormReference(reference);
        if (!valid || kept.contains(*valid)) continue;
        kept.append(*valid);
        if (kept.size() == formReferenceCandidateCap) break;
    }
    return kept;
}

// Built here without a backend call, so unusable input reaches the caller as a status in an
// ordinary answer, not as an exception.
supabase::Answer invalidReference() {
    static const supabase::Answer invalid(json::readDocumentOrThrow(QByteArrayLiteral(R"({"status":"invalid_reference"})")));
    return invalid;
}

// A URL a screen may load the original from.
bool acceptedOriginal(const QString &url) {
    // A relative path has no scheme and is refused, as is a file URL.
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("blob") ||
           scheme == QLatin1String("data");
}

// An empty result means "try the next one": it covers an absent or blank candidate, a failed
// resolution and a URL that acceptedOriginal refuses. No resolution error leaves this function, so
// one bad candidate can't end the caller's loop.
Task<QString> tryOriginalCandidate(std::optional<QString> candidate, ChatMediaStorageContext context) {
    if (!candidate || candidate->trimmed().isEmpty()) co_return QString();
    QString url;
    try {
        Task<QString> resolving = resolveChatMediaUrl(candidate->trimmed(), context);
        url = co_await std::move(resolving);
    } catch (...) {
        co_return QString(); // a candidate that fails is skipped
    }
    co_return acceptedOriginal(url) ? url : QString();
}

} // namespace

QStringList extractFormReferences(const QString &text) {
    QStringList found;
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.toLower();
        QRegularExpressionMatchIterator matches = referenceRun().globalMatch(line);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            const qsizetype start = match.capturedStart();
            // In "+12345678" the digits alone would match, so the character before the run
            // decides.
            if (start > 0 && line.at(start - 1) == QLatin1Char('+')) continue; // an international phone number
            const QString reference = match.captured();
            if (!found.contains(reference)) found.append(reference);
        }
    }
    // Lengths nearest to 20 come first: lengths 8, 24 and 20 are 12, 4 and 0 away, giving 20, 24,
    // 8. The stable sort leaves equal distances, such as 18 and 22, in text order.
    std::stable_sort(found.begin(), found.end(), [](const QString &a, const QString &b) {
        return std::abs(a.size() - 20) < std::abs(b.size() - 20);
    });
    // Cut after sorting, so the cap drops the lengths furthest from 20, not simply the last ones
    // in the text.
    if (found.size() > formReferenceCandidateCap) found.resize(formReferenceCandidateCap);
    return found;
}

// The whole trimmed text has to be one reference: " ABCDEF12 " gives "abcdef12", while 7 digits or
// two references give none.
std::optional<QString> normalizedFormReference(const QString &text) {
    const QString reference = text.trimmed().toLower();
    if (!wholeReference().match(reference).hasMatch()) return std::nullopt;
    return reference;
}

// Accepts one exact shape: https, the given host, path "/", and a fragment holding the /invoices
// route with a single prepare_ticket of 64 lower-case hex digits. An empty host refuses every
// link. Surrounding blanks are refused rather than trimmed, so the accepted link is the text as it
// was given.
std::optional<QUrl> validatedQuendoPreparationUri(const QString &text, const QString &host) {
    if (text.isEmpty() || host.isEmpty() || text != text.trimmed()) return std::nullopt;
    const QUrl link(text, QUrl::StrictMode);
    if (!link.isValid() || link.scheme() != QLatin1String("https")) return std::nullopt;
    // port() is -1 only when the link names no port, so even an explicit 443 is refused.
    if (link.host(QUrl::FullyEncoded) != host.toLower() || link.port() != -1 || !link.userInfo().isEmpty()) return std::nullopt;
    if (link.path(QUrl::FullyEncoded) != QLatin1String("/") || link.hasQuery() || !link.hasFragment()) return std::nullopt;

    // The fragment as a link of its own, read as it is written (no decoding of escapes).
    const QString fragmentText = link.fragment(QUrl::FullyEncoded);
    const QUrl fragment(fragmentText, QUrl::StrictMode);
    // A fragment starting with two slashes would be read as having a host, which the authority
    // test refuses.
    if (!fragment.isValid() || !fragment.scheme().isEmpty() || !fragment.authority().isEmpty()) return std::nullopt;
    if (fragment.path(QUrl::FullyEncoded) != QLatin1String("/invoices") || fragment.hasFragment()) return std::nullopt;
    if (!fragment.hasQuery()) return std::nullopt;
    // Splitting on "&" makes a repeated parameter, a second one or a trailing "&" yield more than
    // one part, and each of these is refused.
    const QStringList parameters = fragment.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    if (parameters.size() != 1) return std::nullopt; // exactly one parameter, present once
    const QString prefix = QStringLiteral("prepare_ticket=");
    const QString &only = parameters.front();
    if (!only.startsWith(prefix) || !ticketValue().match(only.mid(prefix.size())).hasMatch()) return std::nullopt;
    return link;
}

std::optional<QUrl> validatedQuendoPreparationUri(const QString &text) {
    return validatedQuendoPreparationUri(text, app::build_settings::quendoLaunchHost());
}

// Ends in a FormReferenceError whenever its body runs, so callers need a path without automatic
// reading. The co_return is what makes it a coroutine.
Task<QString> readFormReferenceImage() {
    const bool recogniserAvailable = false; // the desktop has no automatic reading
    if (!recogniserAvailable) throw FormReferenceError(formReferenceReaderUnavailableText);
    co_return QString();
}

// The link is turned back into encoded text because the check works on text. False covers a
// refused link, no launcher plugin and a launcher that could not open it.
bool launchFormReferenceQuendo(const QUrl &link) {
    // Only the one accepted shape is ever opened.
    if (!validatedQuendoPreparationUri(link.toString(QUrl::FullyEncoded))) return false;
    const auto launcher = services::host_plugins::get<UrlLauncher>();
    return launcher && launcher->open(link);
}

Task<supabase::Answer> FormReferenceLookup::call(QString name, Json params, qint64 timeoutMicros) const {
    // A client set on the object takes precedence over the shared one, which may be null.
    supabase::SupabaseClient *backend = _client ? _client : services::SupabaseReady::clientOrNull();
    if (!backend) throw FormReferenceError("backend client unavailable");
    supabase::RpcOptions options;
    options.timeoutMicros = timeoutMicros;
    Task<supabase::Answer> calling = backend->rpcAnswer(name, params, options);
    supabase::Answer reply = co_await std::move(calling);
    // The callers read members such as status from the reply, so anything but an object stops
    // here.
    if (!reply.value.isObject()) throw FormReferenceError("FORM_REFERENCE_REPLY_INVALID");
    co_return reply;
}

// Invalid entries are dropped without notice, and the backend is asked as long as one valid
// reference remains. With none left, the local invalid_reference answer is returned.
Task<supabase::Answer> FormReferenceLookup::lookupCandidates(QString messageId, QStringList references) const {
    const QStringList valid = validReferences(references);
    if (valid.isEmpty()) co_return invalidReference();
    Json list = Json::array();
    for (const QString &reference : valid) list.push_back(reference.toStdString());
    Json params{{"p_message_id", messageId.toStdString()}, {"p_references", list}};
    Task<supabase::Answer> calling = call(QStringLiteral("kavelin_form_receipt_lookup_v2"), std::move(params), candidatesTimeoutMicros);
    co_return co_await std::move(calling);
}

Task<supabase::Answer> FormReferenceLookup::lookupOne(QString messageId, QString reference) const {
    const std::optional<QString> valid = normalizedFormReference(reference);
    if (!valid) co_return invalidReference();
    // The normalised form is sent, not the caller's spelling.
    Json params{{"p_message_id", messageId.toStdString()}, {"p_reference", valid->toStdString()}};
    Task<supabase::Answer> calling = call(QStringLiteral("kavelin_form_receipt_lookup_v1"), std::move(params), singleTimeoutMicros);
    co_return co_await std::move(calling);
}

// Has three outcomes: a checked link, no value when the status is anything but "ready", and an
// exception when a ready reply carries a link that fails the check. The reference is sent as
// given, without the normalising done in lookupOne.
Task<std::optional<QUrl>> FormReferenceLookup::prepareQuendo(QString messageId, QString reference) const {
    Json params{{"p_message_id", messageId.toStdString()}, {"p_reference", reference.toStdString()}};
    Task<supabase::Answer> calling = call(QStringLiteral("kavelin_quendo_prepare_ticket_v1"), std::move(params), ticketTimeoutMicros);
    const supabase::Answer reply = co_await std::move(calling);
    if (reply.value.member("status").string() != QLatin1String("ready")) co_return std::nullopt;
    const QString link = reply.value.member("launch_url").string();
    std::optional<QUrl> checked = validatedQuendoPreparationUri(link);
    if (!checked) throw FormReferenceError("QUENDO_HANDOFF_INVALID");
    co_return checked;
}

// Works in two rounds. The storage path and raw reference already held are tried first, and the
// media is resolved again only if both fail. An error from that second resolution is not caught
// here and reaches the caller.
Task<QString> resolveFormReferenceOriginal(Message message, ChatResolvedMedia media) {
    const ChatMediaStorageContext context = resolveChatMediaStorageContextForChannel(message.channel());
    for (std::optional<QString> candidate : {media.effectiveStoragePath(), std::optional<QString>(media.rawReference())}) {
        Task<QString> trying = tryOriginalCandidate(std::move(candidate), context);
        const QString url = co_await std::move(trying);
        if (!url.isEmpty()) co_return url;
    }
    Task<ChatResolvedMedia> refreshing =
        ChatMediaResolver::resolveMediaUrl(message, media, true, ChatMediaResolutionIntent::explicitUserAction);
    const ChatResolvedMedia refreshed = co_await std::move(refreshing);
    // An empty URL becomes no value, which gives all four candidates below one type and lets
    // tryOriginalCandidate skip it.
    const std::optional<QString> resolvedUrl =
        refreshed.resolvedUrl().isEmpty() ? std::nullopt : std::optional<QString>(refreshed.resolvedUrl());
    // The order sets the preference: storage path, raw reference, signed URL, then resolved URL.
    // The first usable one ends the search, and the exception below is reached only when all four
    // give nothing.
    for (std::optional<QString> candidate : {refreshed.effectiveStoragePath(), std::optional<QString>(refreshed.rawReference()),
                                             refreshed.signedUrl(), resolvedUrl}) {
        Task<QString> trying = tryOriginalCandidate(std::move(candidate), context);
        const QString url = co_await std::move(trying);
        if (!url.isEmpty()) co_return url;
    }
    throw FormReferenceError("ORIGINAL_IMAGE_UNAVAILABLE");
}

} // namespace kavelin::message
