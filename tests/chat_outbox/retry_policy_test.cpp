/*
 * Pins down the arithmetic and the decisions behind the outbox's retries, without a server. Tables
 * of cases feed delays, send time-outs and failure texts into the policy and the failure
 * functions, and the results are compared in whole seconds, codes or labels. The other tests
 * follow state through a sequence of calls: which send attempt of a message is current, and how
 * attachment records change when a message is retried or has failed. The wording that belongs to
 * the chat comes from a small fake, so the expected labels do not depend on the real classifier.
 */
#include "support/test_registry.h"

#include "outbox_store_fixture.h"
#include "outbox_test_types.h"

#include "outbox/outbox_queue_retry_policy.h"

#include <QTest>

namespace {

// One second in the microseconds that the policy returns. The tables hold seconds and are
// multiplied by this before a comparison.
constexpr qint64 kS = 1'000'000;

// The chat's failure classification as far as these cases need it: a few fragments and their
// kinds, and a send text that names the kind.
class FakeChatSendFailureTexts final : public ChatSendFailureTexts {
public:
    // The text is lowered first, so SEND_TIMEOUT and JWT match too. The first fragment found
    // decides, and a text without one of them is unknown, which leaves the decision to the
    // outbox's own rules.
    QString kind(const QString &text) const override {
        const QString lower = text.toLower();
        if (lower.contains(QLatin1String("schema cache"))) return QStringLiteral("schema_cache_unavailable");
        if (lower.contains(QLatin1String("timeout")) || lower.contains(QLatin1String("timed out")))
            return QStringLiteral("timeout");
        if (lower.contains(QLatin1String("failed host lookup"))) return QStringLiteral("network");
        if (lower.contains(QLatin1String("jwt"))) return QStringLiteral("auth_session_invalid");
        return QStringLiteral("unknown");
    }
    // The prefix marks a label as coming from the chat. A label without it in the tables was
    // chosen by the outbox.
    QString sendFailureText(const QString &text) const override { return QStringLiteral("envoi:") + kind(text); }
};

// Makes one attachment per size, with nothing but the byte count set. A null mediaJson leaves the
// field unset, which differs from passing "[]"; the time-out cases use both.
OutboxEntry mediaEntry(QList<qint64> sizes, const char *mediaJson = nullptr) {
    OutboxEntry entry;
    entry.message.localId = QStringLiteral("m");
    if (mediaJson) entry.message.mediaJson = QString::fromLatin1(mediaJson);
    for (qint64 size : sizes) {
        OutboxAttachment a;
        a.bytesLength = size;
        entry.attachments.append(a);
    }
    return entry;
}

} // namespace

// The outbox's delays, limits and time-outs, the attempts that may still run, and what a failure
// text means for the next attempt.
class RetryPolicyTest final : public QObject {
    Q_OBJECT
private slots:
    // Linear is n times the base, at least one base and at most the maximum: 3 × 2 s gives 6 s,
    // and 20 × 2 s is cut to 30 s. Settings are reduced to whole seconds first, so with 1500 ms
    // the fourth delay is 4 s and not 6 s, and 400 ms is raised to 1 s.
    void thePolicyArithmetic_data() {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<qint64>("baseMs");
        QTest::addColumn<qint64>("maxMs");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("linear 0 is the base") << "linear" << qint64(2000) << qint64(30000) << qint64(0) << qint64(2);
        QTest::newRow("linear 3") << "linear" << qint64(2000) << qint64(30000) << qint64(3) << qint64(6);
        QTest::newRow("linear 20 capped") << "linear" << qint64(2000) << qint64(30000) << qint64(20) << qint64(30);
        QTest::newRow("base 1500 ms is 1 s") << "linear" << qint64(1500) << qint64(30000) << qint64(4) << qint64(4);
        QTest::newRow("base 400 ms is 1 s") << "linear" << qint64(400) << qint64(30000) << qint64(1) << qint64(1);
        QTest::newRow("max 30500 ms is 30 s") << "linear" << qint64(2000) << qint64(30500) << qint64(40) << qint64(30);
        // A maximum below the base is raised to the base: 3 × 5 s would be 15 s, and the limit is
        // 5 s instead of the configured 2 s.
        QTest::newRow("max under the base") << "linear" << qint64(5000) << qint64(2000) << qint64(3) << qint64(5);
        // Ambiguous follows the linear rule with a floor of 8 s: n = 1 would give 2 s and is
        // raised to 8, n = 5 gives 10, and n = 30 is cut from 60 to 30.
        QTest::newRow("ambiguous 1 is the floor") << "ambiguous" << qint64(2000) << qint64(30000) << qint64(1) << qint64(8);
        QTest::newRow("ambiguous 4") << "ambiguous" << qint64(2000) << qint64(30000) << qint64(4) << qint64(8);
        QTest::newRow("ambiguous 5") << "ambiguous" << qint64(2000) << qint64(30000) << qint64(5) << qint64(10);
        QTest::newRow("ambiguous 30") << "ambiguous" << qint64(2000) << qint64(30000) << qint64(30) << qint64(30);
        // The connectivity delay ignores the settings, hence the zeros. It doubles from 2 s, with
        // 0 treated like 1, up to 64 s for n = 6. From there it jumps to 300 s for n = 7 instead
        // of going on to 128.
        QTest::newRow("connectivity 0") << "connectivity" << qint64(0) << qint64(0) << qint64(0) << qint64(2);
        QTest::newRow("connectivity 1") << "connectivity" << qint64(0) << qint64(0) << qint64(1) << qint64(2);
        QTest::newRow("connectivity 6") << "connectivity" << qint64(0) << qint64(0) << qint64(6) << qint64(64);
        QTest::newRow("connectivity 7") << "connectivity" << qint64(0) << qint64(0) << qint64(7) << qint64(300);
        // For normalize, n is the delay itself in seconds: 0 is raised to 1 s, and 45 s is cut to
        // the maximum of 30 s.
        QTest::newRow("normalize 0") << "normalize" << qint64(2000) << qint64(30000) << qint64(0) << qint64(1);
        QTest::newRow("normalize 45 s") << "normalize" << qint64(2000) << qint64(30000) << qint64(45) << qint64(30);
    }
    void thePolicyArithmetic() {
        QFETCH(QString, rule);
        QFETCH(qint64, baseMs);
        QFETCH(qint64, maxMs);
        QFETCH(qint64, n);
        QFETCH(qint64, seconds);
        OutboxRepository repository;
        OutboxQueueRetryPolicy policy(repository);
        KavelinChatRuntimeSettings settings;
        settings.outboxAutoRetryBaseDelayMs = baseMs;
        settings.outboxMaxAutoRetryDelayMs = maxMs;
        policy.applyRuntimeSettings(settings);
        // Stays 0 if a row names a rule that is not handled below. No row expects 0 seconds, so a
        // misspelt rule fails instead of passing unnoticed.
        qint64 got = 0;
        if (rule == QLatin1String("linear")) got = policy.retryDelayFor(n);
        if (rule == QLatin1String("ambiguous")) got = policy.ambiguousRetryDelayFor(n);
        if (rule == QLatin1String("connectivity")) got = outboxConnectivityRetryDelayFor(n);
        if (rule == QLatin1String("normalize")) got = policy.normalizeRetryDelay(n * kS);
        QCOMPARE(got, seconds * kS);
    }

    // Text gets 25 s. With media it is 90 s plus 8 s for each MiB begun, up to 120 s: one byte and
    // exactly 1 MiB both give 98, 3 MiB gives 114, and one byte more would give 122 and is cut to
    // 120. Prebuilt media without known bytes get the bare 90 s, and an empty list counts as text.
    void theTimeAllowedForOneSend_data() {
        QTest::addColumn<OutboxEntry>("entry");
        QTest::addColumn<qint64>("seconds");
        const qint64 mib = 1 << 20;
        QTest::newRow("text") << mediaEntry({}) << qint64(25);
        QTest::newRow("empty media list is text") << mediaEntry({}, "[]") << qint64(25);
        QTest::newRow("prebuilt media, no bytes") << mediaEntry({}, R"([{"path":"a"}])") << qint64(90);
        QTest::newRow("one byte") << mediaEntry({1}) << qint64(98);
        QTest::newRow("exactly 1 MiB") << mediaEntry({mib}) << qint64(98);
        QTest::newRow("2 MiB in two") << mediaEntry({mib, mib}) << qint64(106);
        QTest::newRow("exactly 3 MiB") << mediaEntry({3 * mib}) << qint64(114);
        QTest::newRow("3 MiB and a byte") << mediaEntry({3 * mib + 1}) << qint64(120);
    }
    void theTimeAllowedForOneSend() {
        QFETCH(OutboxEntry, entry);
        QFETCH(qint64, seconds);
        OutboxRepository repository;
        OutboxQueueRetryPolicy policy(repository);
        QCOMPARE(policy.sendEntryTimeoutFor(entry), seconds * kS);
    }

    // Follows one message through cancel, restart and finish. Beginning a send hands out a number,
    // and a later begin or a cancel makes the earlier number stale, which is how a running send
    // learns that it must stop.
    void onlyTheCurrentAttemptOfAMessageMayRun() {
        OutboxRepository repository;
        OutboxQueueRetryPolicy policy(repository);
        // With no attempt on record, no number is stale, not even one that was never handed out.
        QVERIFY(!policy.shouldAbortSend(QStringLiteral("m"), 7)); // nothing stored
        const qint64 first = policy.beginSend(QStringLiteral("m"));
        QVERIFY(!policy.shouldAbortSend(QStringLiteral("m"), first));
        policy.markSendCancelled(QStringLiteral("m"));
        QVERIFY(policy.shouldAbortSend(QStringLiteral("m"), first));
        const qint64 second = policy.beginSend(QStringLiteral("m"));
        policy.finishSend(QStringLiteral("m"), first); // an old attempt leaves the newer value
        // The late finish of the first attempt must not clear the second one's record. If it did,
        // the first attempt would no longer count as stale and both could go on.
        QVERIFY(policy.shouldAbortSend(QStringLiteral("m"), first));
        QVERIFY(!policy.shouldAbortSend(QStringLiteral("m"), second));
        policy.finishSend(QStringLiteral("m"), second);
        // Finishing the current attempt clears the record, so the message is back in its starting
        // state, where even the old number is not told to abort.
        QVERIFY(!policy.shouldAbortSend(QStringLiteral("m"), first));
        // markSlow returns true the first time and false after that, so a caller can act once per
        // message on a slow send.
        QVERIFY(policy.markSlow(QStringLiteral("m")) && !policy.markSlow(QStringLiteral("m")));
    }

    // Transient and connectivity are judged apart and may differ, as the 503 case shows: worth
    // another attempt, but no sign of a lost connection.
    void whatAFailureTextMeans_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("httpStatus"); // 0: not known
        QTest::addColumn<bool>("transient");
        QTest::addColumn<bool>("connectivity");
        QTest::addColumn<QString>("label");
        const QString later = QStringLiteral("Envoi impossible pour le moment. Reessayez.");
        QTest::newRow("status=503 any case") << "wa-send failed Status=503" << 0 << true << false << later;
        QTest::newRow("visitor upload 502") << "VISITOR_UPLOAD_FAILED_STATUS_502" << 0 << true << false << later;
        QTest::newRow("status 404 only") << "failed status 404" << 0 << false << false << later;
        QTest::newRow("http 500 of the failure") << "boom" << 500 << true << false << later;
        // The session code beats the time-out for the transient answer and the label, yet the text
        // still counts as a connectivity failure, because that check looks at the time-out.
        QTest::newRow("terminal before time-out") << "INVALID_SESSION after TIMEOUT" << 0 << false << true
                                                  << "Session expiree. Reconnectez-vous puis reessayez.";
        QTest::newRow("voice conversion is transient") << "VOICE_CONVERSION_FAILED" << 0 << true << false
                                                       << "Note vocale non envoyee : conversion audio impossible. Reessayez.";
        // Contains a time-out as SEND_TIMEOUT does, but gets the general label and not the one
        // from the chat.
        QTest::newRow("upload time-out") << "upload_timeout_30s" << 0 << true << true << later;
        QTest::newRow("window expired") << "WHATSAPP_WINDOW_EXPIRED" << 0 << false << false
                                        << "Fenetre WhatsApp 24 h expiree : le client n'a pas ecrit depuis plus de 24 h.";
        QTest::newRow("blocked") << "you_blocked_this_member" << 0 << false << false
                                 << "Impossible d'envoyer : destinataire bloque.";
        // The fake knows none of these words and answers unknown, so both positive answers come
        // from the outbox's own reading of the text.
        QTest::newRow("network text") << "SocketException: connection reset" << 0 << true << true << later;
        QTest::newRow("send time-out label from the chat") << "SEND_TIMEOUT" << 0 << true << true << "envoi:timeout";
    }
    void whatAFailureTextMeans() {
        QFETCH(QString, code);
        QFETCH(int, httpStatus);
        QFETCH(bool, transient);
        QFETCH(bool, connectivity);
        QFETCH(QString, label);
        const FakeChatSendFailureTexts texts;
        // The table's 0 becomes an absent status. Passing it on as a number would claim that an
        // HTTP answer with status 0 had come in.
        QCOMPARE(outbox_failure::isTransientFailure(code, httpStatus ? std::optional<int>(httpStatus) : std::nullopt,
                                                    false, texts),
                 transient);
        QCOMPARE(isOutboxConnectivityFailure(std::nullopt, code, texts), connectivity);
        QCOMPARE(outbox_failure::userVisibleFailureLabel(code, texts), label);
    }

    // An error held by an attachment wins over the message text. The first attachment has none and
    // is passed over, and the second gives its code with the spaces trimmed. Without attachments
    // the text decides: blank gives UNKNOWN_OUTBOX_FAILURE, a kind known to the chat gives its
    // fixed code, and something like E42 is kept as it is.
    void theFailureCodeComesFromAnAttachmentFirst() {
        const FakeChatSendFailureTexts texts;
        OutboxAttachment timedOut;
        timedOut.lastError = QStringLiteral("  upload_timeout_40s ");
        QCOMPARE(outbox_failure::normalizeFailureCode(QStringLiteral("anything"), {OutboxAttachment{}, timedOut}, texts),
                 QStringLiteral("upload_timeout_40s"));
        QCOMPARE(outbox_failure::normalizeFailureCode(QStringLiteral("  "), {}, texts),
                 QStringLiteral("UNKNOWN_OUTBOX_FAILURE"));
        QCOMPARE(outbox_failure::normalizeFailureCode(QStringLiteral("request timed out"), {}, texts),
                 QStringLiteral("SEND_TIMEOUT"));
        QCOMPARE(outbox_failure::normalizeFailureCode(QStringLiteral("JWT expired"), {}, texts),
                 QStringLiteral("AUTH_REQUIRED"));
        QCOMPARE(outbox_failure::normalizeFailureCode(QStringLiteral("E42"), {}, texts), QStringLiteral("E42"));
        // The guard is recognised despite lower case and surrounding spaces. Another code that
        // also concerns waiting, as in the next line, does not count as this guard.
        QVERIFY(isRetryableOutboxAssignmentGuard(QStringLiteral(" reply_requires_assignment ")));
        QVERIFY(!isRetryableOutboxAssignmentGuard(QStringLiteral("OLDER_PENDING_CONVERSATION_FIRST")));
    }

    // A retry normally clears the URLs and sets the upload back to pending. Two kinds are left
    // untouched: attachments of a message awaiting its receipt, and attachments whose source is
    // already a remote file.
    void aRetryUploadsAgainExceptWhatIsHeldOrReused() {
        OutboxDisk disk;
        OutboxQueueRetryPolicy policy(*disk.repository);
        const auto attachmentOf = [](const QString &message, bool reused) {
            OutboxAttachment a;
            a.id = message + QStringLiteral("-0");
            a.messageLocalId = message;
            a.uploadStatus = QStringLiteral("uploaded");
            a.remoteBucket = QStringLiteral("chat_media");
            a.remotePath = QStringLiteral("c/x.jpg");
            a.remoteUrl = QStringLiteral("https://files.test/c/x.jpg");
            a.signedUrl = a.remoteUrl;
            // What marks an attachment as reused is that its local path is the remote URL itself.
            // There is no file on disk to upload again, so resetting it would lose the only copy
            // known to the entry.
            a.localPath = reused ? *a.remoteUrl : QStringLiteral("/support/chat_outbox/c/m/0.jpg");
            return a;
        };
        // The policy gets attachments alone and learns a message's status through messageLocalId,
        // so both messages have to be in the repository before the reset.
        for (const auto &[id, status] : {std::pair{QStringLiteral("queued"), OutboxMessageStatus::queued},
                                         std::pair{QStringLiteral("held"), OutboxMessageStatus::awaitingReceipt}}) {
            OutboxMessage m;
            m.localId = id;
            m.status = status;
            disk.repository->replaceInCache(m);
        }
        const QList<OutboxAttachment> after = policy.resetAttachmentsForRetry(
            {attachmentOf(QStringLiteral("queued"), false), attachmentOf(QStringLiteral("held"), false),
             attachmentOf(QStringLiteral("queued"), true)});
        QCOMPARE(after.at(0).uploadStatus, QStringLiteral("pending"));
        QVERIFY(!after.at(0).remoteUrl && !after.at(0).signedUrl);
        // The path survives the reset, so the new upload goes to the same place instead of leaving
        // a second object behind.
        QCOMPARE(after.at(0).remotePath, attachmentOf(QStringLiteral("queued"), false).remotePath); // same place again
        QCOMPARE(after.at(1), attachmentOf(QStringLiteral("held"), false));
        QCOMPARE(after.at(2), attachmentOf(QStringLiteral("queued"), true));

        // Marking as failed drops the URL but keeps the bucket, and records the reason on the
        // attachment.
        const QList<OutboxAttachment> failed =
            policy.markAttachmentsFailed({attachmentOf(QStringLiteral("queued"), false)}, QStringLiteral("E"));
        QCOMPARE(failed.first().uploadStatus, QStringLiteral("failed"));
        QCOMPARE(failed.first().lastError, std::optional<QString>(QStringLiteral("E")));
        QVERIFY(!failed.first().remoteUrl && failed.first().remoteBucket);
        // The failed record must be in the repository as well as in the returned list, since a
        // later look-up of the message reads it from there.
        QCOMPARE(disk.repository->findByLocalId(QStringLiteral("queued")).attachments.first(), failed.first());
    }
};

KAVELIN_TEST(RetryPolicyTest)
#include "retry_policy_test.moc"
