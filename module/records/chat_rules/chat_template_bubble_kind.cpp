/*
 * Sorts a message into one template kind from marks in its metadata, its type fields and the first
 * line of its text. The deep readers take a top-level value first and then walk the nested maps,
 * so a mark can count at any depth. The classifier tests the marks in a fixed precedence and lets
 * the text name the kind only when its main metadata marks are absent. The finer follow-up family
 * is looked up with the same readers, and the classifier consults it midway through its own tests.
 */
#include "chat_rules/chat_template_bubble_kind.h"

#include "chat_models/cindrove_projection.h"
#include "chat_models/message.h"
#include "chat_models/support_ai_identity.h"
#include "chat_values/json_values.h"

#include <array>

namespace kavelin::message {

namespace {

// The underscore keeps longer words out: "quendo_x" matches, "quendox" does not.
bool isQuendoKind(const QString &text) {
    return text == QLatin1String("quendo") || text.startsWith(QLatin1String("quendo_"));
}

bool isLegacyQueueDelay(const Message &message) {
    const Json &metadata = message.metadata();
    return templateDeepMetadataString(metadata, "source_kind") == QLatin1String("queue_delay_ombrevo")
           || templateDeepMetadataString(metadata, "message_origin") == QLatin1String("queue_delay_ombrevo")
           || templateNameFromMetadata(metadata).startsWith(QLatin1String("norvane_ombrevo_"));
}

ChatTemplateBubbleKind templateKindFromDebugPrelude(const QString &text) {
    // The first line only, without copying the whole text: a CRLF ends it as a LF does (the
    // trimming drops the CR). Each prefix is read from the lower-cased start of the line, and
    // the name anywhere in it case-insensitively (no letter of it folds otherwise than it
    // lowers), so a long message is not lower-cased whole.
    const qsizetype end = text.indexOf(QLatin1Char('\n'));
    const QStringView first = QStringView(text).left(end < 0 ? text.size() : end).trimmed();
    // 32 characters are enough for the longest prefix tested below, which has 21.
    const QString head = first.left(32).toString().toLower();
    if (head.startsWith(QLatin1String("relance queue delay -")) ||
        first.contains(QLatin1String("norvane_ombrevo_"), Qt::CaseInsensitive))
        return ChatTemplateBubbleKind::queueDelay;
    if (head.startsWith(QLatin1String("template mirlak -"))) return ChatTemplateBubbleKind::mirlak;
    if (head.startsWith(QLatin1String("template quendo -"))) return ChatTemplateBubbleKind::quendo;
    return ChatTemplateBubbleKind::none;
}

struct TovardineFamilyRule {
    const char *family;
    const char *combinedContains;
    TovardineBubbleFamily result;
};

// The first matching row wins, so row order matters. The family must equal the first column, or
// the family and template name together must contain the second: family "grace_3" with name
// "queue_delay_x" gives qdl, because the queue delay row comes first.
constexpr std::array<TovardineFamilyRule, 7> kFamilyRules{{
    {"queue_delay_future", "queue_delay", TovardineBubbleFamily::qdl},
    {"payment_ldate", "payment_ldate", TovardineBubbleFamily::payment},
    {"grace_3", "grace_3", TovardineBubbleFamily::grace3},
    {"grace_6", "grace_6", TovardineBubbleFamily::lock6},
    {"support_6m", "support_6m", TovardineBubbleFamily::support6m},
    {"off_4m", "off_4m", TovardineBubbleFamily::off4m},
    {"off_5m", "off_5m", TovardineBubbleFamily::off5m},
}};

bool isTemplateTrueFlag(json::View value) { return value.isBool() && value.boolean(); }

} // namespace

QString tovardineBubbleFamilyLabel(TovardineBubbleFamily family) {
    switch (family) {
    case TovardineBubbleFamily::qdl: return QStringLiteral("QUEUE DELAY");
    case TovardineBubbleFamily::payment: return QStringLiteral("PAIEMENT");
    case TovardineBubbleFamily::grace3: return QStringLiteral("+3 GRACE");
    case TovardineBubbleFamily::lock6: return QStringLiteral("+6 LOCK");
    case TovardineBubbleFamily::support6m: return QStringLiteral("6M");
    case TovardineBubbleFamily::off4m: return QStringLiteral("OFF 4M");
    case TovardineBubbleFamily::off5m: return QStringLiteral("OFF 5M");
    }
    return {};
}

QString templateMetadataPlainString(const Json &map, std::string_view key) {
    return json_values::text(json::member(map, key)).trimmed();
}

QString templateMetadataString(const Json &map, std::string_view key) {
    return templateMetadataPlainString(map, key).toLower();
}

// The starting map itself is not visited, only what it holds. Pending values wait on an explicit
// stack rather than in recursive calls, so deep nesting does not use up the call stack. The last
// value is popped first, and its own children come before its earlier siblings. The stack holds
// pointers into the map, so `visit` must not change it.
void forEachTemplateMetadataMap(const Json &map, const std::function<bool(const Json &)> &visit) {
    if (!map.is_structured()) return;
    std::vector<const Json *> stack;
    for (const Json &value : map)
        stack.push_back(&value);
    while (!stack.empty()) {
        const Json *node = stack.back();
        stack.pop_back();
        if (node->is_object()) {
            if (visit(*node)) return;
            for (const Json &value : *node)
                stack.push_back(&value);
        } else if (node->is_array()) {
            for (const Json &value : *node)
                stack.push_back(&value);
        }
    }
}

// The pointers refer into `map` and are valid only while it lives unchanged.
std::vector<const Json *> templateMetadataMaps(const Json &map) {
    std::vector<const Json *> maps;
    forEachTemplateMetadataMap(map, [&maps](const Json &nested) {
        maps.push_back(&nested);
        return false;
    });
    return maps;
}

// A blank value does not end the search: the walk goes on to the next map, and the result is empty
// only when no map has text under the key.
QString templateDeepMetadataString(const Json &map, std::string_view key) {
    QString found = templateMetadataString(map, key);
    if (!found.isEmpty()) return found;
    forEachTemplateMetadataMap(map, [&found, key](const Json &nested) {
        found = templateMetadataString(nested, key);
        return !found.isEmpty();
    });
    return found;
}

QString templateNameFromMetadata(const Json &map) {
    // Key order outranks depth: a nested "template_name" is taken before a top-level
    // "templateName".
    for (const char *key : {"template_name", "meta_template_name", "templateName", "metaTemplateName"}) {
        const QString name = templateDeepMetadataString(map, key);
        if (!name.isEmpty()) return name;
    }
    return {};
}

// Compares the raw string, without the trimming and lower-casing of the other readers, so "
// Workspace_Sequence" does not match.
bool isWorkspaceSequenceMessage(const Message &message) {
    const Json &kind = json::member(message.metadata(), "automation_kind");
    return kind.is_string() && kind.get_ref<const std::string &>() == "workspace_sequence";
}

bool templateBodyOnlyMetadata(json::View value, int depth) {
    // The caller's map has depth 0, so a map at depth 6 is still read and one at depth 7 is
    // refused, which also bounds the recursion.
    if (depth > 6 || !value.isObject()) return false;
    // One pass over the members: a flag key is read as the map's own look-up answers it (its last
    // value), every nested map is walked.
    for (const auto &member : value.members()) {
        if ((member.key == "template_body_only_v1" || member.key == "tovardine_body_only_v1")
            && isTemplateTrueFlag(value.member(member.key)))
            return true;
        if (member.value.isObject() && templateBodyOnlyMetadata(member.value, depth + 1)) return true;
    }
    return false;
}

std::optional<TovardineBubbleFamily> tovardineBubbleFamilyFor(const Message &message) {
    const Json &metadata = message.metadata();
    const QString family = templateDeepMetadataString(metadata, "relance_family");
    // The space stops a match across the join: family "grace_" and name "3_x" do not make
    // "grace_3".
    const QString combined = family + QLatin1Char(' ') + templateNameFromMetadata(metadata);
    for (const TovardineFamilyRule &rule : kFamilyRules)
        if (family == QLatin1String(rule.family) || combined.contains(QLatin1String(rule.combinedContains)))
            return rule.result;
    // Comes after the table, so a message with a queue delay origin and family "payment_ldate" is
    // still a payment.
    if (isLegacyQueueDelay(message)) return TovardineBubbleFamily::qdl;
    return std::nullopt;
}

ChatTemplateBubbleKind chatTemplateBubbleKindFor(const Message &message) {
    using Kind = ChatTemplateBubbleKind;
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return Kind::none;
    const Json &metadata = message.metadata();
    const QString type = message.type().trimmed().toLower();
    const QString waType = message.waMessageType().value_or(QString()).trimmed().toLower();
    const QString kind = templateDeepMetadataString(metadata, "message_kind");
    const QString source = templateDeepMetadataString(metadata, "source_kind");
    const QString module = templateDeepMetadataString(metadata, "source_module");
    const QString origin = templateDeepMetadataString(metadata, "message_origin");
    const QString automation = templateDeepMetadataString(metadata, "automation_kind");
    const bool quendoTest = templateDeepMetadataString(metadata, "quendo_test") == QLatin1String("true");
    const QString name = templateNameFromMetadata(metadata);
    const Kind prelude = templateKindFromDebugPrelude(message.text());
    const QLatin1String templateWord("template");

    // Precedes the workspace sequence test, so a complete revealed projection keeps its kind even
    // when that test would answer none.
    if (isCompleteRevealedCindroveProjection(metadata)) return Kind::cindrove;
    if (isWorkspaceSequenceMessage(message) && type != templateWord && waType != templateWord) return Kind::none;
    // The module, message kind and test flag are left out: a source_module of "quendo" alone does
    // not get an ordinary text past the next test, but on a message of type "template" it gives
    // quendo below.
    const bool marked = !source.isEmpty() || !origin.isEmpty() || !automation.isEmpty() || !name.isEmpty();
    if (type != templateWord && waType != templateWord && kind != QLatin1String("whatsapp_template") && !marked
        && prelude == Kind::none)
        return Kind::none;
    const QLatin1String queueDelay("queue_delay_ombrevo");
    // Must stay ahead of the family look-up. That look-up answers qdl for these same three marks,
    // so in the other order they would come out as tovardine.
    if (source == queueDelay || origin == queueDelay || name.startsWith(QLatin1String("norvane_ombrevo_")))
        return Kind::queueDelay;
    if (tovardineBubbleFamilyFor(message)) return Kind::tovardine;
    const QLatin1String daily("tovardine_daily");
    if (source == daily || origin == daily || automation == daily || name.startsWith(QLatin1String("norvane_relance_")))
        return Kind::tovardine;
    if (isQuendoKind(source) || isQuendoKind(module) || isQuendoKind(origin) || isQuendoKind(automation) || quendoTest
        || name.startsWith(QLatin1String("quendo_")) || name.startsWith(QLatin1String("norvane_quendo_")))
        return Kind::quendo;
    const auto isMirlak = [](const QString &value) {
        return value == QLatin1String("mirlak_template") || value == QLatin1String("mirlak_campaign");
    };
    if (isMirlak(source) || isMirlak(origin) || isMirlak(automation) || name.startsWith(QLatin1String("mirlak_"))
        || name.startsWith(QLatin1String("norvane_mirlak_")))
        return Kind::mirlak;
    // The first text line decides only for an unmarked message. A marked one that matched nothing
    // above is whatsapp, whatever its text says, and so is an unmarked message of type "template"
    // without a known first line.
    if (!marked && prelude != Kind::none) return prelude;
    return Kind::whatsapp;
}

bool isTemplateMirrorMessage(const Message &message) {
    return chatTemplateBubbleKindFor(message) != ChatTemplateBubbleKind::none;
}

// Being a template is not enough: the message must also be revealed by a reply or carry a
// non-blank provider id in one of three places. These marks are read from the top level only, and
// the reveal flag must be the JSON true, not the text "true".
bool isOutboundTemplateMirrorMessage(const Message &message) {
    if (!isTemplateMirrorMessage(message)) return false;
    const Json &metadata = message.metadata();
    if (isTemplateTrueFlag(json::member(metadata, "template_revealed_on_inbound_reply"))
        || templateMetadataString(metadata, "visibility_status") == QLatin1String("revealed_on_inbound_reply"))
        return true;
    return !message.externalMessageId().value_or(QString()).trimmed().isEmpty()
           || !templateMetadataPlainString(metadata, "meta_message_id").isEmpty()
           || !templateMetadataPlainString(metadata, "provider_message_id").isEmpty();
}

} // namespace kavelin::message
