/*
 * Sorts a chat message into a template bubble kind from its type, the first line of its text and
 * fields found at any depth of its metadata. chatTemplateBubbleKindFor runs ordered tests where
 * the first match wins, so moving one changes the result; the two mirror predicates build on its
 * answer. The deep reader trims and lower-cases what it finds, which is why its results are
 * compared with lower-case literals.
 */
#include "message/chat/utils/interim_template_classification.h"

#include "message/chat/models/cindrove_projection.h"
#include "message/chat/models/message.h"
#include "message/chat/models/support_ai_identity.h"
#include "message/chat/utils/json_values.h"

#include <vector>

namespace interim_template_detail {

QString lowered(const Json &value) {
    return jsonvalues::text(value).trimmed().toLower();
}

// The first line in comparable form: "Template Mirlak - x\r\nBody" gives "template mirlak - x".
QString templateKindDebugLine(const QString &text) {
    QString normalised = text;
    normalised.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return normalised.section(QLatin1Char('\n'), 0, 0).trimmed().toLower();
}

interim::ChatTemplateBubbleKind kindFromDebugPrelude(const QString &text) {
    using K = interim::ChatTemplateBubbleKind;
    const QString line = templateKindDebugLine(text);
    // The template name may stand anywhere in the line, while the other marks must open it.
    if (line.startsWith(QLatin1String("relance queue delay -")) || line.contains(QLatin1String("norvane_ombrevo_")))
        return K::queueDelay;
    if (line.startsWith(QLatin1String("template mirlak -"))) return K::mirlak;
    if (line.startsWith(QLatin1String("template quendo -"))) return K::quendo;
    return K::none;
}

// The underscore matters: "quendo_x" matches, "quendox" does not.
bool isQuendoKind(const QString &value) {
    return value == QLatin1String("quendo") || value.startsWith(QLatin1String("quendo_"));
}

bool isLegacyQueueDelay(const Json &metadata) {
    return interim::templateDeepMetadataString(metadata, "source_kind") == QLatin1String("queue_delay_ombrevo")
           || interim::templateDeepMetadataString(metadata, "message_origin") == QLatin1String("queue_delay_ombrevo")
           || interim::templateNameFromMetadata(metadata).startsWith(QLatin1String("norvane_ombrevo_"));
}

QString topLevelTrimmed(const Json &metadata, std::string_view key) {
    return jsonvalues::text(json::member(metadata, key)).trimmed();
}

} // namespace interim_template_detail

namespace interim {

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
    // Reached for a value outside the enumerators. The switch has no default, so compilers that
    // check enum switches can warn when a new family lacks a label.
    return {};
}

QString templateDeepMetadataString(const Json &map, std::string_view key) {
    // A top-level value wins over nested ones; a blank one counts as missing and lets the search
    // go on.
    const QString top = interim_template_detail::lowered(json::member(map, key));
    if (!top.isEmpty()) return top;
    if (!map.is_structured()) return {};
    // An explicit stack keeps deep metadata from exhausting the call stack. The last child pushed
    // is visited first, so for {"a":{"k":"x"},"b":{"k":"y"}} the key "k" gives "y".
    std::vector<const Json *> stack;
    for (const Json &value : map) stack.push_back(&value);
    while (!stack.empty()) {
        const Json *node = stack.back();
        stack.pop_back();
        if (node->is_object()) {
            const QString found = interim_template_detail::lowered(json::member(*node, key));
            if (!found.isEmpty()) return found;
            for (const Json &value : *node) stack.push_back(&value);
        } else if (node->is_array()) {
            for (const Json &value : *node) stack.push_back(&value);
        }
    }
    return {};
}

QString templateNameFromMetadata(const Json &map) {
    // Each spelling gets a full deep search before the next is tried, so a nested template_name
    // beats a top-level templateName.
    for (const std::string_view key : {"template_name", "meta_template_name", "templateName", "metaTemplateName"}) {
        const QString name = templateDeepMetadataString(map, key);
        if (!name.isEmpty()) return name;
    }
    return {};
}

bool isWorkspaceSequenceMessage(const Message &message) {
    // Stricter than the deep reader: the field must be a top-level string in exactly this spelling
    // and case.
    const Json &kind = json::member(message.metadata(), "automation_kind");
    return kind.is_string() && json::string(kind) == QLatin1String("workspace_sequence");
}

std::optional<TovardineBubbleFamily> tovardineBubbleFamilyFor(const Message &message) {
    const Json &metadata = message.metadata();
    const QString family = templateDeepMetadataString(metadata, "relance_family");
    // Joined so that one contains test covers both fields; the row texts hold no blank, so a match
    // cannot span the two. With no family and the name "norvane_relance_off_4m_v2", the "off_4m"
    // row matches.
    const QString combined = family + QLatin1Char(' ') + templateNameFromMetadata(metadata);
    static const struct {
        const char *equals;
        const char *contains;
        TovardineBubbleFamily family;
    } rows[] = {
        {"queue_delay_future", "queue_delay", TovardineBubbleFamily::qdl},
        {"payment_ldate", "payment_ldate", TovardineBubbleFamily::payment},
        {"grace_3", "grace_3", TovardineBubbleFamily::grace3},
        {"grace_6", "grace_6", TovardineBubbleFamily::lock6},
        {"support_6m", "support_6m", TovardineBubbleFamily::support6m},
        {"off_4m", "off_4m", TovardineBubbleFamily::off4m},
        {"off_5m", "off_5m", TovardineBubbleFamily::off5m},
    };
    for (const auto &row : rows)
        if (family == QLatin1String(row.equals) || combined.contains(QLatin1String(row.contains))) return row.family;
    // The rows look at family and name alone; this fallback also reaches source_kind and
    // message_origin.
    if (interim_template_detail::isLegacyQueueDelay(metadata)) return TovardineBubbleFamily::qdl;
    return std::nullopt;
}

ChatTemplateBubbleKind chatTemplateBubbleKindFor(const Message &message) {
    using K = ChatTemplateBubbleKind;
    if (isSupportAiReply(message) || isSupportAiQueuePayment(message)) return K::none;
    const Json &metadata = message.metadata();
    const QString t = message.type().trimmed().toLower();
    const QString w = message.waMessageType().value_or(QString()).trimmed().toLower();
    const QString k = templateDeepMetadataString(metadata, "message_kind");
    const QString s = templateDeepMetadataString(metadata, "source_kind");
    const QString m = templateDeepMetadataString(metadata, "source_module");
    const QString o = templateDeepMetadataString(metadata, "message_origin");
    const QString a = templateDeepMetadataString(metadata, "automation_kind");
    // The reader writes a JSON true as "true", so the flag and the text both count.
    const bool q = templateDeepMetadataString(metadata, "quendo_test") == QLatin1String("true");
    const QString n = templateNameFromMetadata(metadata);
    const K prelude = interim_template_detail::kindFromDebugPrelude(message.text());
    const QLatin1String templ("template");

    // Stands before the template gate below, so a revealed projection needs no template type or
    // marker.
    if (isCompleteRevealedCindroveProjection(metadata)) return K::cindrove;
    // Without this, the automation_kind of a workspace sequence would count as a marker and carry
    // a plain message through the gate.
    if (isWorkspaceSequenceMessage(message) && t != templ && w != templ) return K::none;
    // These four fields alone open the gate for a message not typed as a template. source_module
    // and quendo_test help choose the kind later, but do not open it.
    const bool marked = !s.isEmpty() || !o.isEmpty() || !a.isEmpty() || !n.isEmpty();
    if (t != templ && w != templ && k != QLatin1String("whatsapp_template") && !marked && prelude == K::none)
        return K::none;
    const QLatin1String qdo("queue_delay_ombrevo");
    // Must come before the family test: tovardineBubbleFamilyFor also answers qdl for these same
    // marks, and the message would then end up as tovardine.
    if (s == qdo || o == qdo || n.startsWith(QLatin1String("norvane_ombrevo_"))) return K::queueDelay;
    // Tests whether a family was found at all; which one does not matter here.
    if (tovardineBubbleFamilyFor(message)) return K::tovardine;
    const QLatin1String daily("tovardine_daily");
    if (s == daily || o == daily || a == daily || n.startsWith(QLatin1String("norvane_relance_"))) return K::tovardine;
    using interim_template_detail::isQuendoKind;
    if (isQuendoKind(s) || isQuendoKind(m) || isQuendoKind(o) || isQuendoKind(a) || q
        || n.startsWith(QLatin1String("quendo_")) || n.startsWith(QLatin1String("norvane_quendo_")))
        return K::quendo;
    const auto isMirlak = [](const QString &v) {
        return v == QLatin1String("mirlak_template") || v == QLatin1String("mirlak_campaign");
    };
    if (isMirlak(s) || isMirlak(o) || isMirlak(a) || n.startsWith(QLatin1String("mirlak_"))
        || n.startsWith(QLatin1String("norvane_mirlak_")))
        return K::mirlak;
    // The text's first line decides just for messages without metadata markers; a marked one that
    // matched nothing above becomes whatsapp whatever its text says.
    if (!marked && prelude != K::none) return prelude;
    return K::whatsapp;
}

bool isTemplateMirrorMessage(const Message &message) {
    return chatTemplateBubbleKindFor(message) != ChatTemplateBubbleKind::none;
}

// Besides being a template, the message needs a sign that it went out: a reveal mark or a
// non-blank id from one of three places. The reveal and id fields are read from the top level of
// the metadata, not searched for in depth.
bool isOutboundTemplateMirrorMessage(const Message &message) {
    if (!isTemplateMirrorMessage(message)) return false;
    const Json &metadata = message.metadata();
    // Needs a real JSON true; the text "true" does not count here.
    if (jsonvalues::isTrueFlag(json::member(metadata, "template_revealed_on_inbound_reply"))) return true;
    if (interim_template_detail::topLevelTrimmed(metadata, "visibility_status").toLower()
        == QLatin1String("revealed_on_inbound_reply"))
        return true;
    return !message.externalMessageId().value_or(QString()).trimmed().isEmpty()
           || !interim_template_detail::topLevelTrimmed(metadata, "meta_message_id").isEmpty()
           || !interim_template_detail::topLevelTrimmed(metadata, "provider_message_id").isEmpty();
}

} // namespace interim
