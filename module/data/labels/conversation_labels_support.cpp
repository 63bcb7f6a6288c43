/*
 * Works out which label channel and label ids a conversation opens with, and rebuilds its local
 * row once labels change. Opening has two stages: the immediate one uses the local row alone, and
 * the deferred one can read the conversation's backend row and then choose again by the same
 * channel rule. Ids are trimmed and deduplicated whichever source they come from. For display, ids
 * are turned into label objects through the repository's catalog, and applyLocalLabelsPatch writes
 * such objects into a copy of the row.
 */
#include "labels/conversation_labels_support.h"

#include "labels/conversation_labels_repo.h"
#include "runtime/diagnostics/debug_log.h"
#include "runtime/json/json_lenient.h"
#include "app_services/supabase_ready.h"
#include "supabase/query_builder.h"
#include "supabase/supabase_client.h"

namespace kavelin::message {

namespace labels_support_detail {

// When ids are collected, normalizeLabelIds later drops the empty text a null gives here.
QString textOrEmpty(json::View value) { return value.isNull() ? QString() : json::lenient::text(value); }

// An element of a "labels" list: a map gives its "id", else its "label_id"; null the empty text.
QString idOfLabelElement(json::View element, bool strict) {
    if (element.isNull()) return {};
    if (element.isObject()) {
        const json::View id = element["id"];
        // An "id" that is present but empty still wins over "label_id"; the empty text is dropped
        // later by normalizeLabelIds.
        if (!id.isNull()) return json::lenient::text(id);
        return textOrEmpty(element["label_id"]);
    }
    if (!strict && element.isString()) return json::lenient::text(element);
    // In strict mode a plain string ends here too. fetchConversationLabelIds catches this error
    // and moves on to its next column list.
    throw ConversationLabelsMetaError("labels element is neither a map nor null");
}

// Zero or one row of the conversation view with these columns, its value the row; none on any
// failure.
Task<std::optional<supabase::Answer>> readConversationRow(QString conversationId, QString columns) {
    supabase::SupabaseClient *client = services::SupabaseReady::clientOrNull();
    if (!client) co_return std::nullopt;
    try {
        supabase::QueryBuilder query = client->from(QStringLiteral("support_inbox_conversations_v1"));
        query.schema(QStringLiteral("chat"))
            .select(columns)
            .eq(QStringLiteral("conv_id"), Json(conversationId))
            .limit(1)
            .timeout(ConversationLabelsSupport::kReadTimeoutMicros);
        // A select naming a column the view lacks is refused by the backend. The catch below turns
        // that into no row, which lets callers try another column list.
        const supabase::QueryAnswer result = co_await query.executeAnswer();
        const json::View rows = result.rows.value;
        // The document goes along with the row because the view reads from it.
        if (rows.isArray() && !rows.empty() && (*rows.items().begin()).isObject())
            co_return supabase::Answer(result.rows.document, *rows.items().begin());
    } catch (...) {
    }
    co_return std::nullopt;
}

} // namespace labels_support_detail


// The repository is held by reference and must outlive this object, which in turn must outlive the
// tasks its member coroutines return. The canonicalize function may be empty; canonical() then
// trims and lowercases.
ConversationLabelsSupport::ConversationLabelsSupport(ConversationLabelsRepo &repository, Canonicalize canonicalize)
    : _repository(repository), _canonicalize(std::move(canonicalize)) {}

QString ConversationLabelsSupport::canonical(const QString &channel) const {
    return _canonicalize ? _canonicalize(channel) : channel.trimmed().toLower();
}

// Keeps the order of first appearance and compares case-sensitively: " a", "b", "a", "" gives "a",
// "b".
QStringList ConversationLabelsSupport::normalizeLabelIds(const QStringList &ids) {
    QStringList clean;
    for (const QString &id : ids) {
        const QString trimmed = id.trimmed();
        if (!trimmed.isEmpty() && !clean.contains(trimmed)) clean.append(trimmed);
    }
    return clean;
}

// Takes the backend row's channel, or the conversation's when that is null, then the tab's, then
// "webvisitor". "all" names no single catalog, so it is passed over like an empty channel. The
// conversation's channel is not a second try behind the backend row's: with "all" from the
// backend, "email" on the conversation and "sms" on the tab, the answer is "sms" under the default
// canonical form.
QString ConversationLabelsSupport::labelsChannelForConversation(const InboxConversationLocal *conversation,
                                                                const QString &tabChannel,
                                                                json::View meta) const {
    std::optional<QString> candidate;
    if (meta.isObject() && !meta.member("channel").isNull())
        candidate = json::lenient::text(meta.member("channel")).trimmed().toLower();
    else if (conversation)
        candidate = conversation->fields().channel.trimmed().toLower();
    const QString fromRow = canonical(candidate.value_or(QString()));
    if (!fromRow.isEmpty() && fromRow != QLatin1String("all")) return fromRow;
    const QString fromTab = canonical(tabChannel.trimmed().toLower());
    if (!fromTab.isEmpty() && fromTab != QLatin1String("all")) return fromTab;
    return QStringLiteral("webvisitor");
}

// The labels text is parsed only when the id list has nothing left after normalizing, so the two
// sources are never merged.
QStringList ConversationLabelsSupport::resolveLocalInitialLabelIds(const InboxConversationLocal *conversation) {
    if (!conversation) return {};
    const QStringList ids = normalizeLabelIds(conversation->fields().labelIds);
    if (!ids.isEmpty()) return ids;
    return extractLabelIdsFromLabelsJson(conversation->fields().labels);
}

// Lenient reading of the locally stored text: elements that are neither object nor string are
// skipped, so [{"id":"a"}," b ",3,"b"] gives "a", "b". A root that is no array gives an empty
// list.
QStringList ConversationLabelsSupport::extractLabelIdsFromLabelsJson(const QString &text) {
    if (text.trimmed().isEmpty()) return {};
    const json::DocumentResult decoded = json::readDocument(text.toUtf8());
    if (!decoded.root().isArray()) return {};
    QStringList ids;
    for (const json::View element : decoded.root().items()) {
        if (element.isObject()) ids.append(labels_support_detail::idOfLabelElement(element, false));
        else if (element.isString()) ids.append(json::lenient::text(element));
    }
    return normalizeLabelIds(ids);
}

// Merges every id form of the row, "label_id" first: "label_id" of "b" with "label_ids" of
// ["a","b"] gives "b", "a". "labels" is read strictly, so one bad element throws and the ids
// gathered so far are lost.
QStringList ConversationLabelsSupport::extractLabelIdsFromMeta(json::View meta) {
    QStringList ids;
    if (!meta.isObject()) return ids;
    if (meta.contains("label_id")) ids.append(labels_support_detail::textOrEmpty(meta["label_id"]));
    for (const char *key : {"label_ids", "labels_ids"})
        for (const json::View element : meta.member(key).items()) ids.append(labels_support_detail::textOrEmpty(element));
    for (const json::View element : meta.member("labels").items())
        ids.append(labels_support_detail::idOfLabelElement(element, true));
    return normalizeLabelIds(ids);
}

bool ConversationLabelsSupport::shouldFetchConversationMeta(const InboxConversationLocal *conversation) const {
    if (!conversation) return true;
    // A row whose channel is "all" does not tell which catalog applies, so the backend row is
    // needed even when label ids are known locally.
    if (canonical(conversation->fields().channel) == QLatin1String("all")) return true;
    if (!conversation->fields().labelIds.isEmpty()) return false;
    return conversation->fields().labels.trimmed().isEmpty();
}

// Wider than shouldFetchConversationMeta: a row with labels text "[]" and no ids needs no meta,
// yet returns true here because no local id was found. The deferred stage then goes straight to
// the remote id read.
bool ConversationLabelsSupport::shouldResolveDeferredOpenState(const InboxConversationLocal *conversation) const {
    return shouldFetchConversationMeta(conversation) || resolveLocalInitialLabelIds(conversation).isEmpty();
}

ConversationLabelsOpenState ConversationLabelsSupport::resolveImmediateOpenState(const InboxConversationLocal *conversation,
                                                                                 const QString &tabChannel) const {
    return {labelsChannelForConversation(conversation, tabChannel), resolveLocalInitialLabelIds(conversation)};
}

Task<ConversationLabelsOpenState>
ConversationLabelsSupport::resolveDeferredOpenState(QString conversationId, std::optional<InboxConversationLocal> conversation,
                                                    QString tabChannel) const {
    // Points into the by-value parameter, which lives in the coroutine frame and so stays valid
    // across the awaits below.
    const InboxConversationLocal *row = conversation ? &*conversation : nullptr;
    std::optional<supabase::Answer> meta;
    if (shouldFetchConversationMeta(row)) meta = co_await fetchConversationMetaForLabels(conversationId);
    ConversationLabelsOpenState state;
    // Without a fetched row an empty view is passed, which leaves the choice to the conversation
    // and the tab.
    state.channel = labelsChannelForConversation(row, tabChannel, meta ? meta->value : json::View());
    state.labelIds = co_await resolveInitialLabelIds(conversationId, conversation, meta);
    co_return state;
}

// Stops at the first source that yields an id: local row, the meta already fetched, then a new
// remote read. Local ids win even when the meta differs. An empty remote result is returned as it
// is.
Task<QStringList> ConversationLabelsSupport::resolveInitialLabelIds(QString conversationId,
                                                                    std::optional<InboxConversationLocal> conversation,
                                                                    std::optional<supabase::Answer> meta) const {
    const auto logged = [&](const char *source, const QStringList &ids) {
        debuglog::writeLine(QStringLiteral("[labels] initial ids source=%1 conv=%2 count=%3")
                                .arg(QLatin1String(source), conversationId)
                                .arg(ids.size()));
        return ids;
    };
    const QStringList local = resolveLocalInitialLabelIds(conversation ? &*conversation : nullptr);
    if (!local.isEmpty()) co_return logged("local", local);
    if (meta) {
        const QStringList fromMeta = extractLabelIdsFromMeta(meta->value);
        if (!fromMeta.isEmpty()) co_return logged("meta", fromMeta);
    }
    const QStringList remote = co_await fetchConversationLabelIds(conversationId);
    co_return logged("remote", remote);
}

// Tries the column lists in turn, since the plural id column may be "label_ids" or "labels_ids",
// and the last list does without it. A failed read, a malformed "labels" value and a row without
// ids all lead to the next list, so an unlabelled conversation costs three requests, one after the
// other.
Task<QStringList> ConversationLabelsSupport::fetchConversationLabelIds(QString conversationId) {
    if (conversationId.trimmed().isEmpty()) co_return QStringList();
    for (const char *columns : {"conv_id, label_id, label_ids, labels", "conv_id, label_id, labels_ids, labels",
                                "conv_id, label_id, labels"}) {
        const std::optional<supabase::Answer> row =
            co_await labels_support_detail::readConversationRow(conversationId, QString::fromLatin1(columns));
        if (!row) continue;
        QStringList ids;
        try {
            ids = extractLabelIdsFromMeta(row->value);
        } catch (const ConversationLabelsMetaError &) {
            continue;
        }
        if (!ids.isEmpty()) co_return ids;
    }
    co_return QStringList();
}

Task<std::optional<supabase::Answer>> ConversationLabelsSupport::fetchConversationMetaForLabels(QString conversationId) {
    if (conversationId.trimmed().isEmpty()) co_return std::nullopt;
    for (const char *columns : {"conv_id, channel, label_id, label_ids, labels", "conv_id, channel, label_id, labels_ids, labels",
                                "conv_id, channel, label_id, labels"}) {
        std::optional<supabase::Answer> row =
            co_await labels_support_detail::readConversationRow(conversationId, QString::fromLatin1(columns));
        // The first row found is enough, even without labels, because its channel is wanted as
        // well.
        if (row) co_return row;
    }
    co_return std::nullopt;
}

Task<QList<Json>> ConversationLabelsSupport::resolveImmediateLabelPayload(QString channel, QStringList labelIds) const {
    QList<Json> payload;
    if (labelIds.isEmpty()) co_return payload;
    try {
        // A snapshot in memory is used even if stale, which avoids waiting; the awaited read is
        // for when memory has none.
        std::optional<LabelCatalogSnapshot> snapshot = _repository.peekCatalogSnapshot(channel);
        if (!snapshot) {
            LabelCatalogSnapshot fetched = co_await _repository.snapshotCatalogStaleWhileRevalidate(channel);
            snapshot = std::move(fetched);
        }
        // The pointers refer to labels inside the snapshot, which must stay unchanged until the
        // payload is built.
        QHash<QString, const ConversationLabel *> byId;
        for (const ConversationLabel &label : snapshot->labels) byId.insert(label.id, &label);
        // The payload follows the order of labelIds, and ids unknown to the catalog are left out.
        // Its first entry later supplies the row's label name and color.
        for (const QString &id : labelIds)
            if (const ConversationLabel *label = byId.value(id)) payload.append(label->toMap());
    } catch (...) {
        // A failure gives an empty payload rather than a partly filled one.
        payload.clear();
    }
    co_return payload;
}

// Stores labelIds in full even when the payload lacks some of them. An empty payload writes an
// empty JSON array, not blank text, and clears the name and color. The conversation passed in is
// not changed.
InboxConversationLocal ConversationLabelsSupport::applyLocalLabelsPatch(const InboxConversationLocal &conversation,
                                                                        const QStringList &labelIds,
                                                                        const QList<Json> &labelsPayload) {
    InboxConversationLocalFields fields = conversation.fields();
    fields.labelIds = labelIds;
    Json array = Json::array();
    for (const Json &label : labelsPayload) array.push_back(label);
    fields.labels = QString::fromUtf8(json::dump(array));
    if (labelsPayload.isEmpty()) {
        fields.labelName.reset();
        fields.labelColor.reset();
    } else {
        const Json &first = labelsPayload.first();
        fields.labelName = labels_support_detail::textOrEmpty(json::member(first, "name"));
        const Json &hex = json::member(first, "color_hex");
        const Json &color = json::member(first, "color");
        // Color is taken from "color_hex", then "color", then the default, so a row with a label
        // always gets one.
        fields.labelColor = !hex.is_null()     ? json::lenient::text(hex)
                            : !color.is_null() ? json::lenient::text(color)
                                               : QString::fromLatin1(ConversationLabel::kDefaultColor);
    }
    return InboxConversationLocal(std::move(fields));
}

} // namespace kavelin::message
