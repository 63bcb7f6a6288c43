/*
 * Runs pure inbox functions and small value types against tables of inputs and expected results.
 * Qt Test calls each private slot by name, first running the slot of the same name plus _data
 * where there is one, so column names and types there must match the QFETCH lines of its partner.
 * Optional values travel through the tables as text, with a bracketed marker word for absence that
 * opt decodes on the way in and value_or writes on the way out. The fixture has no fields, so
 * slots do not depend on each other's order, and a failed check ends only the current row.
 */
#include "support/test_registry.h"

#include "chat_models/inbox_sender_identity.h"
#include "support_inbox/support_inbox_visibility_policy.h"
#include "support_inbox/support_remote_keyset_policy.h"
#include "support_inbox/support_remote_settings.h"
#include "runtime/clock/clock.h"
#include "runtime/json/json_document.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// Only the exact marker becomes an absent value. An empty or blank string stays present, so a
// table can tell a missing status from a blank one.
std::optional<QString> opt(const QString &text) {
    if (text == QLatin1String("<none>")) return std::nullopt;
    return text;
}

// Flattens a sequence to text such as 64,32,16, which fits one table column and makes a mismatch
// print both whole sequences. No blanks follow the commas, so expected strings must have none; an
// empty list gives an empty string.
QString listText(const QList<qint64> &sizes) {
    QStringList parts;
    for (const qint64 size : sizes) parts.append(QString::number(size));
    return parts.join(QLatin1Char(','));
}

} // namespace

// The pure rules of the support inbox: modes and the functions they read with, page sizes and
// slices, the tuning row, the sender identity record.
class InboxRulesTest final : public QObject {
    Q_OBJECT

private slots:
    void modesAndFunctions_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("resolvedMode");
        QTest::addColumn<QString>("readMode");
        QTest::addColumn<QString>("windowRpc");
        QTest::addColumn<QString>("rowsName");
        QTest::addColumn<QString>("effectivePreset");
        // Arguments follow the order of the addColumn calls above. All eight are strings, so two
        // swapped by mistake would still compile and only show up as wrong expectations.
        const auto row = [](const char *name, const char *preset, const char *status, const char *mode, const char *resolved,
                            const char *read, const char *window, const char *rows, const char *effective) {
            QTest::newRow(name) << QString::fromLatin1(preset) << QString::fromLatin1(status) << QString::fromLatin1(mode)
                                << QString::fromLatin1(resolved) << QString::fromLatin1(read) << QString::fromLatin1(window) << QString::fromLatin1(rows)
                                << QString::fromLatin1(effective);
        };
        row("recent open", "last_2h", "open", "<none>", "active", "active", "support_inbox_window_keyset_v3",
            "support_inbox_window_keyset_v3", "last_2h");
        row("today is active", "today", "<none>", "<none>", "active", "active", "support_inbox_window_keyset_v3",
            "support_inbox_window_keyset_v3", "today");
        // Yesterday needs history even for an open status, whereas today does not: the preset
        // alone decides here, since no mode is given.
        row("yesterday is history", "yesterday", "open", "<none>", "history", "history", "support_inbox_history_window_keyset_v1",
            "support_inbox_history_window_keyset_v1", "yesterday");
        // An explicit mode outranks the preset, which alone would give active. Case is ignored
        // both when the mode is resolved and when the raw text HISTORY picks the function names.
        row("capital mode wins", "today", "open", "HISTORY", "history", "HISTORY", "support_inbox_history_window_keyset_v1",
            "support_inbox_history_window_keyset_v1", "today");
        // An unknown mode takes the preset's; a read handed it unnormalised reads it as active.
        row("unknown mode takes the preset's", "last_48h", "open", "later", "history", "later",
            "support_inbox_window_keyset_v3", "support_inbox_window_keyset_v3", "last_48h");
        // A closed status needs history; the history function is called, the archive name recorded.
        row("closed", "last_2h", "closed", "<none>", "history", "history", "support_inbox_history_window_keyset_v1",
            "support_archive_window_keyset_v1", "last_2h");
        // With a closed status the two names differ in both modes. Read as history, the window
        // call uses the history function and the rows carry the archive name; read as active, the
        // window call uses the archive function and the rows carry the ordinary active name.
        row("closed read as active", "last_2h", "closed", "active", "history", "active", "support_archive_window_keyset_v1",
            "support_inbox_window_keyset_v3", "last_2h");
        // Resolved also forces history as the mode, yet read as active it keeps the ordinary
        // window function, unlike closed in the row before.
        row("resolved read as active", "last_2h", "Resolved", "active", "history", "active", "support_inbox_window_keyset_v3",
            "support_inbox_window_keyset_v3", "last_2h");
        // The status is matched after trimming and without regard to case. A blacklist read has
        // its own function for both names, and it widens the effective preset from today to all.
        row("blacklisted with blanks", "today", " Blacklisted ", "active", "history", "active", "support_blacklist_window_v1",
            "support_blacklist_window_v1", "all");
        // A blank preset falls back to last_2h, and so resolves to active.
        row("blank preset", "  ", "open", "<none>", "active", "<none>", "support_inbox_window_keyset_v3",
            "support_inbox_window_keyset_v3", "last_2h");
        // Presets are matched case-sensitively, unlike modes and statuses. Last_48h is not
        // recognised as last_48h, so it resolves to active instead of history, but its text is
        // passed through unchanged.
        row("preset in other case is unknown", "Last_48h", "open", "<none>", "active", "<none>", "support_inbox_window_keyset_v3",
            "support_inbox_window_keyset_v3", "Last_48h");
    }

    void modesAndFunctions() {
        QFETCH(QString, preset);
        QFETCH(QString, status);
        QFETCH(QString, mode);
        QFETCH(QString, resolvedMode);
        QFETCH(QString, readMode);
        QFETCH(QString, windowRpc);
        QFETCH(QString, rowsName);
        QFETCH(QString, effectivePreset);
        QCOMPARE(supportInboxVisibilityModeForStatusAndDatePreset(preset, opt(status), opt(mode)), resolvedMode);
        // The read mode comes from its own column and not from the resolved mode, so the name
        // functions are also tested with modes that skipped normalisation.
        QCOMPARE(supportInboxWindowRpcName(opt(status), opt(readMode)), windowRpc);
        QCOMPARE(supportInboxRowsRpcName(opt(status), opt(readMode)), rowsName);
        QCOMPARE(supportInboxEffectiveDatePresetForStatus(preset, opt(status)), effectivePreset);
    }

    void countsAndDeltaNames() {
        QCOMPARE(supportInboxCountsRpcName(QStringLiteral("history")), QStringLiteral("support_inbox_history_counts_v1"));
        QCOMPARE(supportInboxCountsRpcName(std::nullopt), QStringLiteral("support_inbox_counts_v1"));
        QCOMPARE(supportInboxUpdatedSinceRpcName(QStringLiteral(" History ")),
                 QStringLiteral("support_inbox_history_updated_since_v1"));
        // A mode that is not history, here archive, gets the active function's name.
        QCOMPARE(supportInboxUpdatedSinceRpcName(QStringLiteral("archive")), QStringLiteral("support_inbox_updated_since_v2"));
        int history = 0;
        for (const SupportInboxDateFilter &filter : SupportInboxDateFilter::all())
            history += requiresHistoricalVisibilityMode(filter) ? 1 : 0;
        // Pins how many of the known date filters need history. Adding a filter or moving one
        // across the boundary changes this number, which makes the choice of mode a deliberate
        // one.
        QCOMPARE(history, 17);
        QVERIFY(!supportInboxStatusIsBlacklist(std::nullopt));
        QVERIFY(supportInboxStatusIsArchive(QStringLiteral("DONE")));
    }

    void retrySequences_data() {
        QTest::addColumn<qint64>("requested");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<QString>("sizes");
        // Each step is an integer halving, raised to the minimum when it falls below: 15 gives 7,
        // 7 gives 3, and 3 gives 1, which becomes 2. The minimum ends the sequence and appears
        // once.
        QTest::newRow("halving to the minimum") << qint64(120) << qint64(1024) << qint64(2) << "120,60,30,15,7,3,2";
        QTest::newRow("already the minimum") << qint64(2) << qint64(1024) << qint64(2) << "2";
        // The request is clamped before halving starts, so 5000 is never tried and the first size
        // is 64.
        QTest::newRow("clamped to the maximum") << qint64(5000) << qint64(64) << qint64(16) << "64,32,16";
        QTest::newRow("clamped to the minimum") << qint64(1) << qint64(1024) << qint64(8) << "8";
        // Half of 10 is 5, below the minimum, so the last step is 8 and not an exact half.
        QTest::newRow("halving stops above the minimum") << qint64(20) << qint64(1024) << qint64(8) << "20,10,8";
    }

    void retrySequences() {
        QFETCH(qint64, requested);
        QFETCH(qint64, max);
        QFETCH(qint64, min);
        QFETCH(QString, sizes);
        QCOMPARE(listText(supportRemoteKeysetRetrySequence(requested, max, min)), sizes);
    }

    void pageSizesAndKeys() {
        // A request of exactly 120 is not taken literally and yields 2, while 121 is kept as
        // asked. Larger requests are capped at 1024.
        QCOMPARE(resolveSupportRemoteRequestedPageSize(120, 2, 1024, 2), qint64(2));
        QCOMPARE(resolveSupportRemoteRequestedPageSize(121, 2, 1024, 2), qint64(121));
        QCOMPARE(resolveSupportRemoteRequestedPageSize(5000, 2, 1024, 2), qint64(1024));
        // The key joins its parts with bars in a fixed order. The fourth part, rolling-window, is
        // not among the values passed in, and a missing list is written as none.
        QCOMPARE(*supportRemoteKeysetBackoffKey({QStringLiteral("last_2h"), QStringLiteral("active"), QStringLiteral("whatsapp"),
                                                 QStringLiteral("open"), QStringLiteral("all"), std::nullopt}),
                 QStringLiteral("last_2h|active|whatsapp|rolling-window|open|all|none"));
        // Gaps get different words by position: a blank preset becomes unknown, a missing status
        // becomes all. List entries are joined by commas inside their single part.
        QCOMPARE(*supportRemoteKeysetBackoffKey({QStringLiteral(" "), QStringLiteral("history"), QStringLiteral("all"),
                                                 std::nullopt, QStringLiteral("unassigned"),
                                                 QStringList{QStringLiteral("a"), QStringLiteral("b")}}),
                 QStringLiteral("unknown|history|all|rolling-window|all|unassigned|a,b"));
        // Closed and blacklisted statuses yield no key at all, so a caller must check the result
        // before using it.
        QVERIFY(!supportRemoteKeysetBackoffKey({QStringLiteral("all"), QStringLiteral("active"), QStringLiteral("all"),
                                                QStringLiteral("closed"), QStringLiteral("all"), std::nullopt}));
        QVERIFY(!supportRemoteKeysetBackoffKey({QStringLiteral("all"), QStringLiteral("active"), QStringLiteral("all"),
                                                QStringLiteral("blacklisted"), QStringLiteral("all"), std::nullopt}));

        SupportKeysetBackoffState state;
        const QString key = QStringLiteral("k");
        QCOMPARE(state.resolve(key, 2, 1024, 2), qint64(2));
        // Each recorded success at the size currently resolved doubles the next one: 2 gives 4, 4
        // gives 8, and after nine rounds 512 gives 1024. The size is resolved afresh every round
        // because the state has changed since the last one.
        for (qint64 size = 2; size < 1024; size *= 2) {
            state.recordSuccess(key, 1024, 2, state.resolve(key, 2, 1024, 2), true);
            QCOMPARE(state.resolve(key, 2, 1024, 2), size * 2);
        }
        // At the maximum a further success leaves the size at 1024 instead of doubling it.
        state.recordSuccess(key, 1024, 2, 1024, true);
        QCOMPARE(state.resolve(key, 2, 1024, 2), qint64(1024));
        SupportKeysetBackoffState still;
        // With the last argument false, a success at the minimum leaves no entry behind, so the
        // key stays unknown to the state.
        still.recordSuccess(key, 1024, 2, 2, false);
        QVERIFY(!still.stored(key));
    }

    void chunkSpans_data() {
        QTest::addColumn<qint64>("windowMinutes");
        QTest::addColumn<qint64>("spanMinutes");
        QTest::newRow("eight days") << qint64(8 * 24 * 60) << qint64(24 * 60);
        // The boundary belongs to the shorter span: exactly seven days is cut into 28 chunks of
        // six hours, and only a longer window such as eight days gets whole-day chunks.
        QTest::newRow("seven days exactly") << qint64(7 * 24 * 60) << qint64(6 * 60);
        QTest::newRow("three days") << qint64(3 * 24 * 60) << qint64(6 * 60);
        QTest::newRow("one day") << qint64(24 * 60) << qint64(60);
        QTest::newRow("ten hours") << qint64(10 * 60) << qint64(45);
        QTest::newRow("five hours") << qint64(5 * 60) << qint64(30);
        QTest::newRow("three hours") << qint64(3 * 60) << qint64(20);
        QTest::newRow("ninety minutes") << qint64(90) << qint64(15);
        QTest::newRow("forty minutes") << qint64(40) << qint64(10);
        // A window this short is not divided; the span equals the window, giving one chunk. By
        // contrast, forty minutes makes four chunks of ten.
        QTest::newRow("twenty-five minutes") << qint64(25) << qint64(25);
    }

    void chunkSpans() {
        QFETCH(qint64, windowMinutes);
        QFETCH(qint64, spanMinutes);
        // Both columns are in minutes, so multiplying seconds(60) brings them to the clock's own
        // unit before comparing.
        QCOMPARE(supportRemoteWindowChunkSpan(seconds(60) * windowMinutes), seconds(60) * spanMinutes);
        // A target of zero still yields a count of one. This does not depend on the row and is
        // simply repeated with each.
        QCOMPARE(supportRemoteChunkedTargetCount(0), qint64(1));
    }

    void tuningRow_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<qint64>("initial");
        QTest::addColumn<qint64>("timeoutMs");
        QTest::addColumn<bool>("ramp");
        QTest::addColumn<QString>("fifo");
        QTest::newRow("empty row: defaults, flags on") << QByteArray("{}") << qint64(2) << qint64(1024) << qint64(2)
                                                       << qint64(12000) << true << "soft";
        // Each size is pulled back to its nearest limit on its own: 0 rises to 2, 5000 drops to
        // 1024 and 1 rises to 2.
        QTest::newRow("sizes out of range") << QByteArray(R"({"support_keyset_page_size_min":0,"support_keyset_page_size_max":5000,"support_keyset_page_size_initial":1})")
                                            << qint64(2) << qint64(1024) << qint64(2) << qint64(12000) << true << "soft";
        // When the limits cross, the minimum wins: the maximum is raised from 16 to 64, and the
        // default initial size of 2 is then lifted to 64 as well.
        QTest::newRow("minimum above maximum") << QByteArray(R"({"support_keyset_page_size_min":64,"support_keyset_page_size_max":16})")
                                               << qint64(64) << qint64(64) << qint64(64) << qint64(12000) << true << "soft";
        // Time-outs are held between 4000 and 30000 milliseconds; this row meets the lower bound
        // and the next one the upper.
        QTest::newRow("short time-out") << QByteArray(R"({"support_keyset_timeout_ms":1000})") << qint64(2) << qint64(1024)
                                        << qint64(2) << qint64(4000) << true << "soft";
        QTest::newRow("long time-out") << QByteArray(R"({"support_keyset_timeout_ms":60000})") << qint64(2) << qint64(1024)
                                       << qint64(2) << qint64(30000) << true << "soft";
        // Numbers may arrive as text, and a real number is cut down, not rounded: 8.9 gives 8.
        QTest::newRow("time-out as text, real size") << QByteArray(R"({"support_keyset_timeout_ms":"15000","support_keyset_page_size_initial":8.9})")
                                                     << qint64(2) << qint64(1024) << qint64(8) << qint64(15000) << true << "soft";
        // The text false switches the flag off, so it is read for its meaning and not merely for
        // being non-empty. The mode is lower-cased.
        QTest::newRow("flags off, mode in capitals") << QByteArray(R"({"support_keyset_ramp_enabled":"false","support_fifo_mode":"STRICT"})")
                                                     << qint64(2) << qint64(1024) << qint64(2) << qint64(12000) << false << "strict";
        QTest::newRow("null flag takes its default") << QByteArray(R"({"support_keyset_ramp_enabled":null})") << qint64(2)
                                                     << qint64(1024) << qint64(2) << qint64(12000) << true << "soft";
    }

    void tuningRow() {
        QFETCH(QByteArray, row);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(qint64, initial);
        QFETCH(qint64, timeoutMs);
        QFETCH(bool, ramp);
        QFETCH(QString, fifo);
        const TeamInboxRuntimeSettings settings = TeamInboxRuntimeSettings::fromRow(json::readOrThrow(row), QStringLiteral("Africa/Douala"));
        QCOMPARE(settings.resolvedSupportKeysetPageSizeMin(), min);
        QCOMPARE(settings.resolvedSupportKeysetPageSizeMax(), max);
        QCOMPARE(settings.resolvedSupportKeysetPageSizeInitial(), initial);
        // The setting is held in microseconds while the column is in milliseconds, hence the
        // factor of 1000.
        QCOMPARE(settings.supportKeysetTimeout(), timeoutMs * 1000);
        QCOMPARE(settings.supportKeysetRampEnabled, ramp);
        // No row sets this flag, so it is expected on throughout, including the row that turns the
        // ramp off.
        QVERIFY(settings.fifoHelperEnabled);
        QCOMPARE(settings.supportFifoMode, fifo);
    }

    void senderIdentityRecord_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("name");
        QTest::newRow("bare WhatsApp row is the generic profile") << QByteArray(R"({"channel":"whatsapp"})") << "WA" << "<none>";
        // The text yes and the number 2 both count as true. A row marked as enriched no longer
        // gets the generic WA code, even though it names no sender.
        QTest::newRow("enriched as yes") << QByteArray(R"({"sender_identity_enriched":"yes"})") << "<none>" << "<none>";
        QTest::newRow("enriched as a number") << QByteArray(R"({"sender_identity_enriched":2})") << "<none>" << "<none>";
        // The contact's own name is no sender, yet the row is no longer bare.
        QTest::newRow("contact name only") << QByteArray(R"({"display_name":"Jean Mbarga"})") << "<none>" << "<none>";
        QTest::newRow("sender name key") << QByteArray(R"({"display_name":"Jean","sender_display_name":"Boutique Douala"})")
                                         << "<none>" << "Boutique Douala";
        // The name inside sender_identity wins over the contact names on the two outer levels. The
        // code is trimmed and, with only a digit after its letters, rewritten from qz7 to WA7; the
        // next row shows that a trailing letter prevents this and leaves plain upper-casing.
        QTest::newRow("nested sender map") << QByteArray(R"({"display_name":"Jean","conversation_metadata":{"display_name":"Marie","sender_identity":{"display_name":"Service client","profile_code":" qz7 "}}})")
                                           << "WA7" << "Service client";
        QTest::newRow("legacy code with a letter") << QByteArray(R"({"sender_profile_code":"qz7a"})") << "QZ7A" << "<none>";
        // The word null in any case counts as no value, so this row is bare again and falls back
        // to WA.
        QTest::newRow("null text in capitals") << QByteArray(R"({"sender_display_number":"NULL"})") << "WA" << "<none>";
    }

    void senderIdentityRecord() {
        QFETCH(QByteArray, row);
        QFETCH(QString, code);
        QFETCH(QString, name);
        // The channel is passed in separately because most rows do not carry one; the generic code
        // depends on it.
        const InboxSenderIdentity identity = InboxSenderIdentity::fromMap(json::readOrThrow(row), QStringLiteral("whatsapp"));
        QCOMPARE(identity.effectiveProfileCode(QStringLiteral("whatsapp")).value_or(QStringLiteral("<none>")), code);
        QCOMPARE(identity.effectiveDisplayName().value_or(QStringLiteral("<none>")), name);
    }

    // The JSON form of a clean text, built from the bytes where they are clean already, is the
    // clean text itself for every kind of value, read in place or ordered.
    void cleanJsonIsCleanText() {
        // The raw literals keep the backslash escapes for the JSON reader to decode. Such strings
        // differ from their source bytes, as do those with outer blanks, so they exercise the path
        // where the bytes cannot be used as they stand.
        const QByteArray values = QByteArrayLiteral(
            R"(["Paul", " Paul", "Paul\t", "NULL", "nUlL", " null ", "nulls", "", "   ", "A\u00efcha", )"
            R"("\u00a0Paul\u00a0", "Paul \u00e9", "\u0001x", 12, -3, 1.5, true, false, null, {"a": 1}, ["b"]])");
        const json::DocumentResult read = json::readDocument(values);
        QVERIFY(read.document);
        const Json ordered = json::readOrThrow(values);
        std::size_t index = 0;
        for (const json::View value : read.document->root().items()) {
            // Checks the same element in both representations: the view into the document read in
            // place, and a view of the ordered value at the same position. Both come from the same
            // bytes, so index keeps them in step.
            for (const json::View view : {value, json::View(ordered.at(index))}) {
                const std::optional<QString> text = support_inbox_values::cleanText(view);
                const std::optional<Json> asJson = support_inbox_values::cleanJson(view);
                // Presence must agree first; only then can asJson be dereferenced below. The index
                // in the message tells which element of the array failed.
                QVERIFY2(text.has_value() == asJson.has_value(), qPrintable(QString::number(index)));
                // Compares serialised forms, so quoting and escaping must match too, not just the
                // decoded text.
                if (text) QCOMPARE(QString::fromUtf8(json::dump(*asJson)), QString::fromUtf8(json::dump(Json(*text))));
            }
            ++index;
        }
        // Guards against a loop that ends early or never runs, which would otherwise pass without
        // checking anything. Change the number along with the array.
        QCOMPARE(index, std::size_t(21));
    }
};

// The moc include below is needed because a Q_OBJECT class is defined in this .cpp; without the
// generated code the class has no meta-object and its slots cannot be found by name.
KAVELIN_TEST(InboxRulesTest)
#include "inbox_rules_test.moc"
