/*
 * Checks how long the resolution cache keeps an answer, how it records the failures of single
 * candidates and how callers of one key share a run. The cache is reached through static calls, so
 * its state would pass from case to case; init therefore builds new test services on the fake
 * clock and cleanup ends them. The cases rely on the difference between two reads: readResolved
 * gives an answer only while it may be served, and entryFor shows whether the entry still exists.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "media_fixture.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "runtime/async/shared_completion.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;

namespace {

// Builds the smallest answer a case needs. The retrying case is the one that passes a retryAfter,
// and the shared-run case recognises the answer by its fixed id.
ChatResolvedMedia withStatus(ChatMediaPreviewValidationStatus status, std::optional<Instant> retryAfter = std::nullopt) {
    ChatResolvedMediaFields f;
    f.id = QStringLiteral("m1:media:0");
    f.previewValidationStatus = status;
    f.retryAfter = retryAfter;
    return ChatResolvedMedia(std::move(f));
}

// The completion is taken by value, so the coroutine's frame holds its own copy while it waits.
// Copies share one outcome: completing or failing the caller's object also ends the wait here.
Task<ChatResolvedMedia> awaitCompletion(SharedCompletion<ChatResolvedMedia> completion) {
    ChatResolvedMedia media = co_await completion;
    co_return media;
}

} // namespace

// Lifetimes of past answers on the fake clock, candidate blocks and shared runs.
class ResolutionCacheTest final : public QObject {
    Q_OBJECT
private slots:
    // The clock is not rebuilt between cases and keeps the time earlier ones moved it to, so
    // expected times have to be worked out from _clock.now().
    void init() { _root.emplace(_clock, TestServices::Plugins::none); }
    void cleanup() { _root.reset(); } // the media caches end with it

    // Lifetimes are in seconds: 30 minutes for a ready answer, 20 for a failed one and for a
    // fallback.
    void lifetimes_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<qint64>("lifetime");
        using S = ChatMediaPreviewValidationStatus;
        QTest::newRow("ready") << int(S::ready) << qint64(1800);
        QTest::newRow("failed") << int(S::failed) << qint64(1200);
        QTest::newRow("fallbackReady") << int(S::fallbackReady) << qint64(1200);
    }
    void lifetimes() {
        QFETCH(int, status);
        QFETCH(qint64, lifetime);
        ChatMediaResolutionCache::store(QStringLiteral("k"), withStatus(ChatMediaPreviewValidationStatus(status)));
        // The end of a lifetime is inclusive: a ready answer is still served at exactly 1800 s and
        // is over one microsecond later.
        _clock.advance(seconds(lifetime));
        QVERIFY(ChatMediaResolutionCache::readResolved(QStringLiteral("k"), false));
        QVERIFY(!ChatMediaResolutionCache::readResolved(QStringLiteral("k"), true)); // a forced refresh ignores it
        _clock.advance(1);
        QVERIFY(!ChatMediaResolutionCache::readResolved(QStringLiteral("k"), false));
        QCOMPARE(ChatMediaResolutionCache::size(), 0); // gone with the lookup
    }

    // Two limits apply to a retrying answer. It is served only before its retryAfter, so at
    // exactly 30 s it is already refused, unlike the inclusive lifetimes above. The entry outlives
    // that: 30 s plus 270 s is its last moment, and one more microsecond removes it.
    void retryingIsServedOnlyWhileBlocked() {
        const Instant retryAfter = _clock.now().plusMicros(seconds(30));
        ChatMediaResolutionCache::store(QStringLiteral("k"), withStatus(ChatMediaPreviewValidationStatus::retrying, retryAfter));
        _clock.advance(seconds(30) - 1);
        QVERIFY(ChatMediaResolutionCache::readResolved(QStringLiteral("k"), false));
        _clock.advance(1);
        QVERIFY(!ChatMediaResolutionCache::readResolved(QStringLiteral("k"), false));
        QVERIFY(ChatMediaResolutionCache::entryFor(QStringLiteral("k"))); // the entry lives 300 s
        _clock.advance(seconds(270));
        QVERIFY(ChatMediaResolutionCache::entryFor(QStringLiteral("k")));
        _clock.advance(1);
        QVERIFY(!ChatMediaResolutionCache::entryFor(QStringLiteral("k")));
    }

    // A candidate can fail before any answer is stored. The cache then makes an entry with
    // placeholder media just to hold the failure, and readResolved must not serve that placeholder
    // as an answer.
    void failureBeforeAnyAnswerMakesAPlaceholderEntry() {
        ChatMediaResolutionCache::rememberCandidateFailure(QStringLiteral("k"), QStringLiteral("chat_media|a.png"), true, 503);
        const auto entry = ChatMediaResolutionCache::entryFor(QStringLiteral("k"));
        QVERIFY(entry);
        QCOMPARE(entry->media, ChatResolvedMedia::placeholder());
        QCOMPARE(entry->failures.value(QStringLiteral("chat_media|a.png")).httpCode, std::optional<int>(503));
        QCOMPARE(entry->failures.value(QStringLiteral("chat_media|a.png")).blockedUntil,
                 std::optional<Instant>(_clock.now().plusMicros(seconds(30))));
        QVERIFY(!ChatMediaResolutionCache::readResolved(QStringLiteral("k"), false));

        // With false as the third argument the failure is recorded without a blockedUntil time,
        // while the true above blocked its candidate for 30 s.
        ChatMediaResolutionCache::rememberCandidateFailure(QStringLiteral("k"), QStringLiteral("wa_media|a.png"), false, 404);
        ChatMediaResolutionCache::store(QStringLiteral("k"), withStatus(ChatMediaPreviewValidationStatus::ready));
        const auto stored = ChatMediaResolutionCache::entryFor(QStringLiteral("k"));
        QCOMPARE(stored->failures.size(), 2); // the store keeps the failures
        QVERIFY(!stored->failures.value(QStringLiteral("wa_media|a.png")).blockedUntil);

        // The reset empties the cache, so the 600 s below are measured on an entry that has held
        // nothing but a failure.
        resetChatMediaStateForTests();
        ChatMediaResolutionCache::rememberCandidateFailure(QStringLiteral("k"), QStringLiteral("c|p"), false, 404);
        _clock.advance(seconds(600));
        QVERIFY(ChatMediaResolutionCache::entryFor(QStringLiteral("k")));
        _clock.advance(1);
        QVERIFY(!ChatMediaResolutionCache::entryFor(QStringLiteral("k"))); // failures die with it
    }

    // The run cannot finish until release is completed, so the second call is sure to find the
    // first one in flight. If it started a run of its own, the counter would reach 2.
    void concurrentCallersShareOneRun() {
        int started = 0;
        SharedCompletion<ChatResolvedMedia> release;
        std::function<Task<ChatResolvedMedia>()> start = [&started, release]() {
            ++started;
            return awaitCompletion(release);
        };
        auto first = ChatMediaResolutionCache::runInFlight(QStringLiteral("k"), start);
        auto second = ChatMediaResolutionCache::runInFlight(QStringLiteral("k"), start);
        QVERIFY(ChatMediaResolutionCache::isInFlight(QStringLiteral("k")));
        release.complete(withStatus(ChatMediaPreviewValidationStatus::ready));
        QCOMPARE(await(std::move(first)).previewValidationStatus(), ChatMediaPreviewValidationStatus::ready);
        QCOMPARE(await(std::move(second)).id(), QStringLiteral("m1:media:0"));
        QCOMPARE(started, 1);
        QVERIFY(!ChatMediaResolutionCache::isInFlight(QStringLiteral("k")));
    }

    // An exception has to reach the waiting caller and also clear the in-flight mark. If the mark
    // stayed, later callers of the same key would join a run that is already over.
    void aFailedRunIsForgotten() {
        SharedCompletion<ChatResolvedMedia> failing;
        std::function<Task<ChatResolvedMedia>()> start = [failing]() { return awaitCompletion(failing); };
        auto run = ChatMediaResolutionCache::runInFlight(QStringLiteral("k"), start);
        failing.fail(std::make_exception_ptr(std::runtime_error("boom")));
        QVERIFY(awaitError(std::move(run)));
        QVERIFY(!ChatMediaResolutionCache::isInFlight(QStringLiteral("k")));
    }

private:
    // Declared before _root, which is built on it: members are destroyed in reverse order, so the
    // clock outlives the services that use it.
    FakeClock _clock;
    std::optional<TestServices> _root;
};

KAVELIN_TEST(ResolutionCacheTest)
#include "resolution_cache_test.moc"
