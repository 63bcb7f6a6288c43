/*
 * Follows a stored chat path through resolveChatMediaUrl to a signed address, watching the sign
 * requests that reach the local server, the log lines and both caches. A path is expanded into
 * candidates; a remembered answer is used if there is one, from memory or from the persisted copy,
 * and otherwise the candidates are signed one after another. Successes and refusals are both
 * remembered, each for its own time. Cases prove that an answer was remembered by counting sign
 * requests, and they test a lifetime at its last moment and one microsecond after it.
 */
#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_safe_source.h"
#include "chat_media/chat_media_signed_urls.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin::message;

using standin::Request;
using standin::Response;

namespace {

const QString signPrefix = QStringLiteral("/storage/v1/object/sign/");

// Lists what was asked to be signed, in order of arrival, so that a case can compare it with the
// candidate order. A POST to the sign prefix followed by chat_media/conv/a.jpg gives
// chat_media/conv/a.jpg; other methods are left out.
QStringList signedPaths(const standin::StandinServer &server) {
    QStringList paths;
    for (const Request &request : server.requestsTo(signPrefix))
        if (request.method == "POST") paths.append(request.path.mid(signPrefix.size()));
    return paths;
}

} // namespace

// Signed URLs of the chat bucket: the stored-path variants tried in order, 403 and 404 moving
// on, any other refusal stopping, and the memory cache with its three lifetimes.
class SignedUrlsTest final : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { debuglog::setEchoToStderr(false); }

    // A numbered file in a folder gives three spellings: as stored, with the folder as the file
    // name (F.jpg), and with folder and number joined (F_0.jpg). A leading chat/ doubles them, the
    // second three being without it. conv/a.jpg has neither, so it stands alone.
    void candidatesOfALegacyPath() {
        QCOMPARE(buildChatMediaStoragePathCandidates(QStringLiteral("chat/conv/F/0.jpg")),
                 (QStringList{"chat/conv/F/0.jpg", "chat/conv/F.jpg", "chat/conv/F_0.jpg", "conv/F/0.jpg", "conv/F.jpg",
                              "conv/F_0.jpg"}));
        QCOMPARE(buildChatMediaStoragePathCandidates(QStringLiteral("conv/a.jpg")), QStringList{"conv/a.jpg"});
        QCOMPARE(normalizeChatMediaPath(QStringLiteral("\\chat_media\\chat/chat/x.jpg?token=1")),
                 QStringLiteral("chat/chat/x.jpg")); // the bucket's own path, as stored
        // Without the bucket name in front, repeated leading chat/ segments shrink to one. In the
        // example above the bucket name is cut off instead and both segments stay. The query and
        // the leading slash go in either case.
        QCOMPARE(normalizeChatMediaPath(QStringLiteral("/chat/chat/chat/x.jpg?token=1")), QStringLiteral("chat/x.jpg"));
        QCOMPARE(normalizeChatMediaPath(
                     QStringLiteral("https://h/storage/v1/object/public/chat_media/conv/a.jpg")),
                 QStringLiteral("conv/a.jpg"));
    }

    // Six tries, six 404s: the empty text, one "missing" line, and no signing again for 6 h.
    void sixMissingCandidatesAreRememberedForSixHours() {
        MediaBackend backend;
        QVERIFY(backend.listening);
        LogCapture log;
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("chat/conv/F/0.jpg"), ChatMediaStorageContext::member)), QString());
        QCOMPARE(signedPaths(*backend.server),
                 (QStringList{"chat_media/chat/conv/F/0.jpg", "chat_media/chat/conv/F.jpg", "chat_media/chat/conv/F_0.jpg",
                              "chat_media/conv/F/0.jpg", "chat_media/conv/F.jpg", "chat_media/conv/F_0.jpg"}));
        QCOMPARE(log.withTag(QStringLiteral("[ChatMediaService]")),
                 QStringList{"[ChatMediaService] signed_url_result status=missing attempt_count=6"});

        // The object now exists, so signing would succeed, and an empty answer can only come from
        // the remembered miss. F_0.jpg is the last of the six candidates, so the success after the
        // six hours also shows that the walk runs to its end again.
        backend.server->clearRequests();
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/F_0.jpg"));
        backend.clock.advance(seconds(21'600)); // exactly 6 h: still remembered
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("chat/conv/F/0.jpg"), ChatMediaStorageContext::member)), QString());
        QCOMPARE(backend.requestsTo(signPrefix), 0);
        QCOMPARE(log.withTag(QStringLiteral("[ChatMediaService]")).size(), 1);

        backend.clock.advance(1);
        const QString url = await(resolveChatMediaUrl(QStringLiteral("chat/conv/F/0.jpg"), ChatMediaStorageContext::member));
        QVERIFY2(ChatMediaStorageAccessPolicy::isValidSignedUrl(url), qPrintable(url));
        QVERIFY(url.contains(QStringLiteral("/chat_media/conv/F_0.jpg?token=")));
    }

    // The first candidate is refused with 403 and the second is found, so the walk stops after two
    // sign requests. The log line still reports the refusal, and its count of 3 matches the number
    // of candidates, not the two requests.
    void forbiddenThenFoundIsRememberedUnderEveryCandidate() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/F.jpg"));
        backend.server->storage().setObjectForbidden(QStringLiteral("chat_media"), QStringLiteral("conv/F/0.jpg"));
        LogCapture log;
        const QString url = await(resolveChatMediaUrl(QStringLiteral("conv/F/0.jpg"), ChatMediaStorageContext::member));
        QVERIFY(url.contains(QStringLiteral("/chat_media/conv/F.jpg?token=")));
        QCOMPARE(signedPaths(*backend.server), (QStringList{"chat_media/conv/F/0.jpg", "chat_media/conv/F.jpg"}));
        QVERIFY(log.contains(QStringLiteral("signed_url_result status=forbidden attempt_count=3")));
        // The address is kept under conv/F_0.jpg too, although that name was never signed. A later
        // call with that spelling is therefore answered without a request.
        for (const QString &candidate : buildChatMediaStoragePathCandidates(QStringLiteral("conv/F/0.jpg")))
            QCOMPARE(readMemoryChatMediaSignedUrl({candidate}), std::optional<QString>(url));
        backend.server->clearRequests();
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/F_0.jpg"), ChatMediaStorageContext::member)), url);
        QCOMPARE(backend.requestsTo(signPrefix), 0);
    }

    // A refusal is remembered for 600 s, far shorter than the six hours of a missing object. The
    // refusal is lifted on the server before the clock moves, so the empty answer at exactly 600 s
    // can only come from memory.
    void forbiddenAloneLastsTenMinutes() {
        MediaBackend backend;
        // The object has to exist, so that the refusal is about access and not about a path that
        // leads nowhere.
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        backend.server->storage().setObjectForbidden(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)), QString());
        backend.server->storage().setObjectForbidden(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"), false);
        backend.clock.advance(seconds(600));
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)), QString());
        backend.clock.advance(1);
        QVERIFY(!await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)).isEmpty());
    }

    // 604,800 s are seven days, the last moment included. The query is dropped before the path is
    // remembered, so the later calls without ?v=2 find the same entry.
    void positiveAnswerLastsSevenDaysThenSignsAgain() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        const QString first = await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg?v=2"), ChatMediaStorageContext::member));
        QCOMPARE(signedPaths(*backend.server), QStringList{"chat_media/conv/a.jpg"}); // signed without its query
        backend.clock.advance(seconds(604'800));
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)), first);
        QCOMPARE(signedPaths(*backend.server).size(), 1);
        backend.clock.advance(1);
        // The memory entry is over; the stored copy expired at the same moment: signed again.
        QVERIFY(!await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)).isEmpty());
        QCOMPARE(signedPaths(*backend.server).size(), 2);
    }

    void storedCopyRefillsTheMemoryCache() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        const QString url = await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member));
        // Only the memory cache is emptied. The persisted copy must now give the same address,
        // with the count of sign requests staying at one.
        ChatMediaSupport::signedCache().clear();
        QCOMPARE(await(readPersistedChatMediaSignedUrl({QStringLiteral("conv/a.jpg")})), std::optional<QString>(url));
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)), url);
        QCOMPARE(signedPaths(*backend.server).size(), 1);
        QVERIFY(readMemoryChatMediaSignedUrl({QStringLiteral("conv/a.jpg")}));
    }

    // A 500 does not mean that this spelling of the path is wrong, so trying the others would be
    // pointless. The path has six candidates, yet a single request is made.
    void otherRefusalStopsTheWalk() {
        MediaBackend backend;
        backend.server->onRoute("POST", QStringLiteral("/storage/v1/object/sign/chat_media/chat/conv/F/0.jpg"),
                                [](const Request &) {
                                    return Response::json(Json{{"statusCode", "500"}, {"error", "internal"},
                                                               {"message", "boom"}},
                                                          500);
                                });
        LogCapture log;
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("chat/conv/F/0.jpg"), ChatMediaStorageContext::member)), QString());
        QCOMPARE(backend.requestsTo(signPrefix), 1);
        QCOMPARE(log.withTag(QStringLiteral("[ChatMediaService]")),
                 QStringList{"[ChatMediaService] signed_url_result status=failed status_code=500"});
    }

    // Blank text and a file address give nothing, and an address on another host comes back
    // unchanged, all without a request. The request count is checked before the last part, which
    // does go to the server to sign.
    void immediateAnswers() {
        MediaBackend backend;
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("  "), ChatMediaStorageContext::member)), QString());
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("https://cdn.example/a.jpg"), ChatMediaStorageContext::member)),
                 QStringLiteral("https://cdn.example/a.jpg"));
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("file://server/share/a.jpg"), ChatMediaStorageContext::member)),
                 QString());
        QCOMPARE(int(backend.server->requests().size()), 0);
        // An unsigned public URL of a chat-bucket object is signed first.
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        const QString url = await(resolveChatMediaUrl(backend.url("/storage/v1/object/public/chat_media/conv/a.jpg"),
                                                      ChatMediaStorageContext::member));
        QVERIFY(ChatMediaStorageAccessPolicy::isValidSignedUrl(url));
    }

    // Two ways to get nothing for an object that exists. In the visitor context no signing is even
    // tried. In the member context without a signed-in user the attempt fails, and the log has no
    // HTTP status to name, so it says unknown.
    void visitorContextAndSignedOutGiveNothing() {
        {
            // The inner block ends this backend before the second one is built, so the two never
            // exist side by side.
            MediaBackend backend;
            backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
            QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::visitor)), QString());
            QCOMPARE(backend.requestsTo(signPrefix), 0);
        }
        MediaBackend signedOut(false);
        signedOut.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        LogCapture log;
        QCOMPARE(await(resolveChatMediaUrl(QStringLiteral("conv/a.jpg"), ChatMediaStorageContext::member)), QString());
        QVERIFY(log.contains(QStringLiteral("signed_url_result status=failed status_code=unknown")));
    }

    // For (empty, public URL of a chat-bucket object, bare chat path): the signed URL of the
    // second when signing works, else that of the third, else nothing.
    void safeSourceNeverHandsOutAPrivateObjectUnsigned() {
        MediaBackend backend;
        const QString publicUrl = backend.url("/storage/v1/object/public/chat_media/conv/a.jpg");
        const QList<std::optional<QString>> candidates{std::nullopt, publicUrl, QStringLiteral("conv/b.jpg")};
        // Neither object exists yet, so both signings fail. The second candidate is a complete
        // address, but handing it back unsigned would break the rule this case checks.
        QCOMPARE(await(resolveSafeChatMediaSource(candidates, ChatMediaStorageContext::member)), QString());
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/b.jpg"));
        // The failed attempt above is remembered as missing for both paths. Without this reset the
        // object just stored would stay hidden for six hours.
        ChatMediaSupport::resetForTests();
        QVERIFY(await(resolveSafeChatMediaSource(candidates, ChatMediaStorageContext::member)).contains("conv/b.jpg?token="));
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.jpg"));
        ChatMediaSupport::resetForTests();
        // Both objects exist now, and the address must be that of conv/a.jpg: the order of the
        // candidates decides, not which was stored or found first.
        QVERIFY(await(resolveSafeChatMediaSource(candidates, ChatMediaStorageContext::member)).contains("conv/a.jpg?token="));
        // An address outside the chat bucket needs no signature and is returned as it is.
        QCOMPARE(await(resolveSafeChatMediaSource({QStringLiteral("https://cdn.example/x.png")},
                                                  ChatMediaStorageContext::member)),
                 QStringLiteral("https://cdn.example/x.png"));
    }
};

KAVELIN_TEST(SignedUrlsTest)
#include "signed_urls_test.moc"
