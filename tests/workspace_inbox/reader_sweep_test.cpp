/*
 * Feeds the workspace inbox readers JSON they were not promised and checks that each call either
 * returns or refuses with KavelinFormatError. One test draws thousands of pseudo-random values
 * from a fixed seed, built out of known keys and awkward leaves, and passes each value to the
 * readers in turn. The other two build very deep values by hand, to show that rows are read
 * without copying and that recursion stays bounded. Those deep values must be moved at every step,
 * because copying one would recurse through its whole depth.
 */
#include "support/test_registry.h"
#include "workspace_inbox/kavelin_workspace_model_parsers.h"
#include "inbox_test_support.h"

#include "chat_models/message.h"
#include "chat_rules/chat_template_bubble_kind.h"
#include "workspace_inbox/kavelin_confidential_inbox_rows.h"
#include "workspace_inbox/kavelin_safe_message_metadata.h"
#include "workspace_inbox/kavelin_workspace_inbox_counts.h"
#include "workspace_inbox/kavelin_workspace_inbox_errors.h"
#include "workspace_inbox/kavelin_workspace_media_url.h"
#include "workspace_inbox/kavelin_workspace_message_page.h"
#include "workspace_inbox/kavelin_workspace_message_quote.h"

#include <QRandomGenerator>
#include <limits>

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

namespace {

// Keys the readers look for, so that random values reach their deeper branches.
const char *const kSweepKeys[] = {
    "id", "conv_id", "conversation_id", "workspace_id", "kavelin_workspace_id", "confidential_client_workspace_id",
    "channel", "status", "conversation_status", "display_name", "title", "labels", "unread_count", "last_message_at",
    "last_created_at", "assigned_profile_id", "assigned_to_member_id", "metadata", "contact", "conversation",
    "connection", "row", "rows", "payload", "last_message", "last_message_metadata", "visibility_status",
    "phone", "phone_e164", "external_contact_id", "is_member_resolved", "linked_member_id", "member_display_name",
    "preferred_display_name", "whatsapp_profile_name", "computed_display_name", "profile_kind", "country_iso",
    "sender_kind", "sender_profile_id", "sender_user_uid", "sender_member_id", "type", "wa_message_type", "text",
    "body", "media", "attachments", "attachment", "file", "image", "url", "media_url", "signed_url", "path",
    "bucket", "mime_type", "size", "duration_ms", "reply_to_message_id", "reply_to_external_message_id", "wa",
    "context", "unsupported", "location", "latitude", "longitude", "ctwa_referral", "source_url", "template_name",
    "source_kind", "message_origin", "automation_kind", "support_ai_schema_version", "relance_family", "quendo_test",
    "template_body_only_v1", "has_more", "next_before_id", "next_before_created_at", "messages", "exhausted",
    "next_before", "ok", "contract_version", "counts", "plan_version", "channels", "all", "total", "whatsapp", "wa",
    "created_at", "last_delivery_status", "last_delivery_message_id", "last_message_id", "interactive_payload",
};

// The bound and the labels go together: bounded(30) yields 0 to 29, cases 0 to 28 are listed and
// 29 falls to the default. A new case 29 would leave the default unreachable until the bound is
// raised.
Json sweepLeaf(QRandomGenerator &random) {
    switch (random.bounded(30)) {
    case 0: return Json();
    case 1: return true;
    case 2: return false;
    case 3: return 0;
    case 4: return -1;
    // Numbers at the edges of conversion: a whole number held as a double, one far beyond any
    // 64-bit integer, an unsigned value too large for int64, and the lowest int64, whose negation
    // overflows.
    case 5: return 5.0;
    case 6: return 1e300;
    case 7: return std::numeric_limits<std::uint64_t>::max();
    case 8: return std::numeric_limits<std::int64_t>::min();
    case 9: return "";
    // Text that resembles another type: this is a padded string and not a JSON null, just as the
    // next case is a string and not a boolean.
    case 10: return " null ";
    case 11: return "true";
    // The sweep passes this same id as its expected workspace, so a generated row can match it by
    // chance and get past a workspace comparison.
    case 12: return kWorkspaceA;
    case 13: return kWorkspaceB;
    case 14: return "hidden_pending_reply";
    case 15: return "profile";
    case 16: return "https://x.test/a.jpg";
    case 17: return "storage/v1/object/public/chat_media/a/../b.jpg";
    // JSON text held inside a string, for readers that may decode such text. This one parses; the
    // next lacks its final closing brace and does not.
    case 18: return R"([{"path":"a/b.ogg","mime_type":"audio/ogg"}])";
    case 19: return R"({"rows":[{"id":1}])";
    case 20: return "kavelin_confidential_counts_v2";
    case 21: return "2026-03-01T10:00:00.123456Z";
    case 22: return "00237 (677) 000-001";
    case 23: return "131053";
    case 24: return "cindrove";
    case 25: return std::string(600, 'a');
    case 26: return "\xF0\x9F\x98\x80";
    case 27: return "wa";
    case 28: return "WA3";
    default: return 90.5;
    }
}

// Of ten equally likely picks, 0 to 2 give a leaf, 3 and 4 an array, 5 to 9 an object. The root
// has depth 0 and depth 6 always gives a leaf, so at most six containers nest and the recursion
// ends.
Json sweepValue(QRandomGenerator &random, int depth) {
    const int pick = random.bounded(10);
    if (depth >= 6 || pick < 3) return sweepLeaf(random);
    if (pick < 5) {
        Json list = Json::array();
        // The count is drawn once, before the loop, giving zero to three elements; empty arrays
        // are therefore part of the sweep.
        for (int i = random.bounded(4); i > 0; --i) list.push_back(sweepValue(random, depth + 1));
        return list;
    }
    Json map = Json::object();
    // Up to six draws, but a repeated key overwrites the earlier value, so the object may hold
    // fewer entries. Changing the length of the key table changes what the fixed seed generates
    // from here on.
    for (int i = random.bounded(7); i > 0; --i)
        map[kSweepKeys[random.bounded(int(std::size(kSweepKeys)))]] = sweepValue(random, depth + 1);
    return map;
}

// A contract refusal is a value; any other exception is a fault.
template<typename F>
bool recordOrRefusal(F &&read) {
    // Both accepted outcomes return true, so callers learn only that nothing unexpected was
    // thrown, not which outcome occurred. A stack overflow is no C++ exception: it would end the
    // process and not reach the catch-all.
    try {
        read();
        return true;
    } catch (const KavelinFormatError &) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// Qt Test runs each private slot as a separate case, and a failing QVERIFY or QCOMPARE returns
// from its slot at once, so later rounds and checks of that slot do not run.
class ReaderSweepTest final : public QObject {
    Q_OBJECT
private slots:
    void everyReaderIsTotal() {
        // The fixed seed makes each run produce the same 3000 values. The generator carries its
        // state from round to round, so reaching a given round again means replaying all the
        // rounds before it.
        QRandomGenerator random(20261215);
        const QString ws = QString::fromLatin1(kWorkspaceA);
        // Built once, outside recordOrRefusal, so a refusal here fails the test. The sweep varies
        // the rows, not this projection.
        const auto projection = KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, ws);
        for (int round = 0; round < 3000; ++round) {
            const Json value = sweepValue(random, 0);
            QVERIFY2(recordOrRefusal([&] { (void)KavelinWorkspaceInboxCounts::fromRpc(value); }), qPrintable(QString::number(round)));
            QVERIFY(recordOrRefusal([&] {
                // The flag alternates by round, so both settings meet about half of the values.
                // The accessors are called inside the guard because an item that parsed could
                // still throw when it is read.
                for (const auto &item : parseKavelinConfidentialInboxItems(value, ws, round % 2 == 0)) {
                    (void)item.title();
                    (void)item.resolvedIdentity();
                }
            }));
            QVERIFY(recordOrRefusal([&] { (void)kavelinWorkspaceContainsHiddenPendingReply(value); }));
            QVERIFY(recordOrRefusal([&] {
                const auto item = KavelinWorkspaceInboxItem::fromMap(value, ws);
                (void)item.title();
                (void)item.isMemberIdentity();
                (void)kavelinVisibleConfidentialInboxItemPayload(value);
            }));
            // Statements in one guarded block run in order, and a refusal ends the block: the
            // later readers see only values that the earlier ones accepted. The callback clears
            // the title to exercise a copy without one.
            QVERIFY(recordOrRefusal([&] {
                (void)KavelinWorkspaceConversation::fromMap(value, ws).copyWith(
                    [](KavelinWorkspaceConversationFields &f) { f.title.reset(); });
                (void)KavelinWorkspaceContact::fromMap(value);
                (void)KavelinWorkspaceConnection::fromMap(value);
                (void)kavelinConversationLabels(value);
            }));
            QVERIFY(recordOrRefusal([&] {
                (void)KavelinWorkspaceMessageQuote::fromRow(value);
                (void)KavelinWorkspaceMediaDescriptor::fromRow(value);
                (void)resolveKavelinWorkspaceMediaUrl(value, QStringLiteral("image"), QStringLiteral("https://api.test"));
                (void)resolveKavelinWorkspaceMediaType(value);
                (void)parseKavelinSafeMessageMetadata(value);
            }));
            QVERIFY(recordOrRefusal([&] {
                const auto message = KavelinWorkspaceMessage::fromMap(value, ws, projection);
                (void)message.displayText();
            }));
            QVERIFY(recordOrRefusal([&] { (void)KavelinWorkspaceMessagePage::fromRpc(value, ws, projection, 2); }));
            QVERIFY(recordOrRefusal([&] { (void)KavelinWorkspaceMessagePage::fromArchiveRpc(value, ws, projection); }));
            // Only the metadata varies here. The type, text and other fields stay fixed, so any
            // difference between rounds in how the message is classified comes from the random
            // value.
            QVERIFY(recordOrRefusal([&] {
                const Message message(MessageFields{.id = QStringLiteral("m"), .convId = QStringLiteral("c"),
                                                    .channel = QStringLiteral("whatsapp"),
                                                    .text = QStringLiteral("Template Mirlak - x"),
                                                    .type = QStringLiteral("template"), .metadata = value,
                                                    .sender = QStringLiteral("a"), .senderRole = QStringLiteral("a"),
                                                    .status = QStringLiteral("sent")});
                (void)chatTemplateBubbleKindFor(message);
                (void)isOutboundTemplateMirrorMessage(message);
                (void)tovardineBubbleFamilyFor(message);
                (void)templateBodyOnlyMetadata(value);
            }));
        }
    }

    // The readers read rows in place: a window row carrying a value nested 100,000 deep (which a
    // copy would recurse through) reads as any other row, flat or nested, and the map helper
    // hands back the map itself.
    void rowsAreReadInPlace() {
        const auto deepValue = [] {
            Json deep = Json("x");
            // Each pass wraps the previous value once, objects on even passes and arrays on odd
            // ones: after two passes the value is [{"n":"x"}]. Moving the value inward keeps each
            // pass from copying what is already built.
            for (int i = 0; i < 100000; ++i) deep = (i % 2) ? Json::array({std::move(deep)}) : Json{{"n", std::move(deep)}};
            return deep;
        };
        const QString ws = QString::fromLatin1(kWorkspaceA);
        Json flat{{"id", "c1"}, {"workspace_id", kWorkspaceA}, {"display_name", "Awa"}, {"phone", "+237600000001"}};
        flat["extra"] = deepValue();
        Json nested = Json::object();
        nested["conversation"] = Json{{"id", "c2"}, {"workspace_id", kWorkspaceA}};
        nested["contact"] = Json{{"id", "k2"}, {"display_name", "Jean"}};
        // This has to follow the assignment of contact above, which would otherwise replace the
        // whole object and drop the deep value.
        nested["contact"]["metadata"] = Json{{"deep", deepValue()}};
        Json rows = Json::array();
        // Without std::move here, the test itself would copy the 100,000 levels before any reader
        // ran.
        rows.push_back(std::move(flat));
        rows.push_back(std::move(nested));
        Json answer = Json::object();
        answer["rows"] = std::move(rows);
        const auto items = parseKavelinConfidentialInboxItems(answer, ws, true);
        QCOMPARE(items.size(), 2);
        // The flat row has no conversation or contact object, so its top-level fields must fill
        // both halves of the item: id goes to the conversation, phone to the contact.
        QCOMPARE(items[0].conversation->id, QStringLiteral("c1"));
        QCOMPARE(items[0].contact->phone, QStringLiteral("+237600000001"));
        QCOMPARE(items[0].title(), QStringLiteral("Awa"));
        QCOMPARE(items[1].contact->displayName, QStringLiteral("Jean"));
        QVERIFY(!kavelinWorkspaceContainsHiddenPendingReply(answer));
        const Json &map = answer["rows"][1];
        // Comparing addresses and not contents is what shows that no copy was made; an equal copy
        // would fail. The map is bound by reference for the same reason.
        QCOMPARE(kavelinAsMap(map).ordered(), &map);
        // A value that is not an object reads as an empty object here, with no refusal.
        COMPARE_INBOX_JSON(kavelinAsMap(Json::array()).toJson(), Json::object());
    }

    // Deep nesting is bounded everywhere: no reader recurses without limit. The inputs are
    // moved into place, never copied: a copy of such a value recurses as deep as it nests.
    void deepNesting() {
        const auto deepMedia = [] {
            Json deep = Json("https://x.test/a.jpg");
            // The last pass, 4999, is odd, so the outermost layer is an array. That lets the same
            // value serve both as a media field and as a list of rows.
            for (int i = 0; i < 5000; ++i) deep = (i % 2) ? Json::array({std::move(deep)}) : Json{{"media", std::move(deep)}};
            return deep;
        };
        // Takes the value by value and moves it on, so passing a temporary copies nothing. Each
        // caller builds its own deep value for this reason.
        const auto wrapped = [](const char *key, Json value) {
            Json out = Json::object();
            out[key] = std::move(value);
            return out;
        };
        Json rows = Json::array();
        // Ends as 5000 objects, each holding the next under rows, with an empty array at the
        // centre. A reader that unwraps rows by recursion would descend through all of them.
        for (int i = 0; i < 5000; ++i) rows = Json{{"rows", std::move(rows)}};
        const QString ws = QString::fromLatin1(kWorkspaceA);
        const auto projection = KavelinConfidentialClientProjection::fromPayload(Json::object(), ws);
        const Json mediaRow = wrapped("media", deepMedia());
        const Json deep = deepMedia();
        const Json metadataRow = wrapped("metadata", deepMedia());
        // Either outcome passes from here on. What these checks guard against is runaway
        // recursion, which would crash the run instead of returning false.
        QVERIFY(recordOrRefusal([&] { (void)KavelinWorkspaceMessage::fromMap(mediaRow, ws, projection); }));
        QVERIFY(recordOrRefusal([&] { (void)parseKavelinConfidentialInboxItems(deep, ws, true); }));
        QVERIFY(recordOrRefusal([&] { (void)parseKavelinConfidentialInboxItems(rows, ws, true); }));
        QVERIFY(recordOrRefusal([&] { (void)parseKavelinSafeMessageMetadata(metadataRow); }));
    }
};

// The class uses Q_OBJECT inside a .cpp file, so the generated moc code has to be included below,
// after the class definition; without it the meta-object symbols would be missing at link time.
KAVELIN_TEST(ReaderSweepTest)
#include "reader_sweep_test.moc"
