#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_storage_resolution.h"
#include "runtime/diagnostics/debug_log.h"

#include <QTest>

using namespace kavelin::message;

using standin::Request;
using standin::Response;

namespace {

// Counting requests under this prefix gives the number of signings, apart from public probes and
// direct URLs.
const QString resolverSignPrefix = QStringLiteral("/storage/v1/object/sign/");

// Flattens candidates to "strategy bucket|path", so one list comparison checks the choice, the
// spelling and the order in which they will be tried.
QStringList strategies(const QList<ChatMediaStorageCandidate> &candidates) {
    QStringList out;
    for (const auto &candidate : candidates) out.append(candidate.strategy + QLatin1Char(' ') + candidate.key());
    return out;
}

// Takes the first descriptor without checking that it is the only one. A message without media
// gives a default-made descriptor, not a crash.
ChatResolvedMedia onlyMedium(const Message &message) {
    const auto media = ChatMediaResolver::resolveMessage(message).media();
    return media.value(0);
}

} // namespace

// From a message to its descriptors, and from a descriptor to a displayable URL against the
// stand-in's storage: direct references, candidates, public and signed URLs, retries, sharing.
class MediaResolverTest final : public QObject {
    Q_OBJECT
private slots:
    // The echo is switched off once for the whole class, which keeps debug lines out of the test
    // output.
    void initTestCase() { debuglog::setEchoToStderr(false); }

    void descriptorsOfAMessage() {
        MediaBackend backend(false);
        // The first entry has no path and yields no descriptor, but it still counts: the second
        // keeps index 1 in its source index, label and id.
        const Message twoEntries = mediaMessage({.media = {mediaEntry(QString()), mediaEntry(QStringLiteral("conv/a.png"))}});
        const auto media = ChatMediaResolver::resolveMessage(twoEntries).media();
        QCOMPARE(media.size(), 1);
        QCOMPARE(media.first().sourceIndex(), 1);
        QCOMPARE(media.first().sourceLabel(), QStringLiteral("media[1]"));
        QCOMPARE(media.first().id(), QStringLiteral("m1:media:1"));
        // Neither the path nor the entry names a bucket, so the chat bucket is filled in.
        QCOMPARE(media.first().storageBucket(), std::optional<QString>(QStringLiteral("chat_media")));

        // The file URL names the same object as the entry in another form: no second descriptor.
        const Message sameObject = mediaMessage({.fileUrl = QStringLiteral("chat_media/conv/a.png"),
                                                 .media = {mediaEntry(QStringLiteral("conv/a.png"))}});
        QCOMPARE(ChatMediaResolver::resolveMessage(sameObject).media().size(), 1);
        const Message samePath = mediaMessage(
            {.fileUrl = QStringLiteral("conv/a.png"), .media = {mediaEntry(QStringLiteral("conv/a.png"))}});
        // Here both carry the same path without a bucket, which must also come down to one
        // descriptor.
        QCOMPARE(ChatMediaResolver::resolveMessage(samePath).media().size(), 1);

        // A voice message without entry or file URL still gets a descriptor, already marked as
        // failed, so there is something to show in its place. A text message gets none.
        const Message voice = mediaMessage({.type = QStringLiteral("voice")});
        const ChatResolvedMedia missing = onlyMedium(voice);
        QCOMPARE(missing.kind(), ChatResolvedMediaKind::audio);
        QCOMPARE(missing.previewError(), std::optional<QString>(QStringLiteral("missing_path")));
        QCOMPARE(missing.previewValidationStatus(), ChatMediaPreviewValidationStatus::failed);
        QCOMPARE(missing.fileName(), QStringLiteral("Fichier"));
        QVERIFY(ChatMediaResolver::resolveMessage(mediaMessage({.type = QStringLiteral("text")})).media().isEmpty());
    }

    // Each row sets the hints against each other to show which one decides. The kind travels as an
    // int, so the enum needs no registration with Qt's meta types.
    void kinds_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<QString>("waType");
        QTest::addColumn<int>("kind");
        using K = ChatResolvedMediaKind;
        // The .webp extension wins over both the type and the MIME type, which say image.
        QTest::newRow("webp is a sticker") << "a.webp" << "image" << "image/png" << "" << int(K::sticker);
        // The WhatsApp type says audio and the general type only "file"; the result is audio.
        QTest::newRow("ptt") << "n.ogg" << "file" << "audio/ogg" << "ptt" << int(K::audio);
        // The MIME type says nothing useful, so the extension decides, in capitals as well.
        QTest::newRow("pdf document") << "FACTURE.PDF" << "document" << "application/octet-stream" << "" << int(K::pdf);
        QTest::newRow("video") << "v.mp4" << "file" << "video/mp4" << "" << int(K::video);
        QTest::newRow("reaction") << "" << "reaction" << "" << "" << int(K::reaction);
        QTest::newRow("attachment") << "x.bin" << "attachment" << "application/octet-stream" << "" << int(K::file);
        // Text is unknown, not file: only a type such as "attachment" makes an unrecognised medium
        // a file.
        QTest::newRow("text") << "" << "text" << "" << "" << int(K::unknown);
    }
    void kinds() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, mime);
        QFETCH(QString, waType);
        QFETCH(int, kind);
        QCOMPARE(int(ChatMediaResolver::inferKind(name, type, mime, waType)), kind);
    }

    // The URL names chat_media, yet the descriptor points to wa_media. Only the bucket is
    // exchanged: the path after it, wa/voice/n1.ogg, stays as it was.
    void voiceFileUrlInTheChatBucketGoesToTheWhatsAppBucket() {
        MediaBackend backend(false);
        const ChatResolvedMedia media =
            onlyMedium(mediaMessage({.type = QStringLiteral("voice"), .fileUrl = QStringLiteral("chat_media/wa/voice/n1.ogg")}));
        QCOMPARE(media.storageBucket(), std::optional<QString>(QStringLiteral("wa_media")));
        QCOMPARE(media.storagePath(), std::optional<QString>(QStringLiteral("wa/voice/n1.ogg")));
        QCOMPARE(media.sourceLabel(), QStringLiteral("message.fileUrl"));
    }

    // The bucket is split off the front of the path, so the three candidates look for the same
    // wa/img/a.png. The named bucket comes first, then its spelling with a hyphen, then the chat
    // bucket as the last resort.
    void candidatesOfAWhatsAppPrefixedPath() {
        MediaBackend backend(false);
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("wa_media/wa/img/a.png"))}});
        QCOMPARE(strategies(ChatMediaStorageResolution::buildCandidates(message, onlyMedium(message))),
                 (QStringList{"metadata_explicit wa_media|wa/img/a.png", "legacy_mapping wa-media|wa/img/a.png",
                              "channel_default chat_media|wa/img/a.png"}));
    }

    // The bucket is given as a label for people, not as an id. It is tried in lower case first,
    // then as the mapped product bucket, then with a hyphen and an underscore for the space, and
    // last comes the chat bucket. The path is the same throughout.
    void candidatesOfALabelledProductBucket() {
        MediaBackend backend(false);
        const Message message =
            mediaMessage({.media = {mediaEntry(QStringLiteral("cours/guide.pdf"), QStringLiteral("application/pdf"),
                                               QStringLiteral("Formation QVTR"))}});
        QCOMPARE(strategies(ChatMediaStorageResolution::buildCandidates(message, onlyMedium(message))),
                 (QStringList{"metadata_explicit formation qvtr|cours/guide.pdf", "legacy_mapping galbern-assets|cours/guide.pdf",
                              "legacy_mapping formation-qvtr|cours/guide.pdf",
                              "legacy_mapping formation_qvtr|cours/guide.pdf", "channel_default chat_media|cours/guide.pdf"}));
    }

    void directUrlOfAnotherHostNeedsNoStorage() {
        MediaBackend backend;
        // Only HEAD is routed, which is how a direct URL is checked before it counts as ready.
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/a.png"), [](const Request &) { return Response::empty(200); });
        const Message message = mediaMessage({.media = {mediaEntry(backend.url("/cdn/a.png"))}});
        const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, onlyMedium(message)));
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::ready);
        QCOMPARE(resolved.candidateStrategy(), std::optional<QString>(QStringLiteral("direct_reference")));
        QVERIFY(resolved.isDirect());
        // No storage request at all: neither a signing nor a public probe.
        QCOMPARE(backend.requestsTo(QStringLiteral("/storage/")), 0);
    }

    void publicUrlOfThePrivateBucketComesBackSigned() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/a.png"));
        // The entry holds a public storage URL of a private bucket. Bucket and path are read out
        // of it and signed like any other candidate, which is why the strategy is
        // metadata_explicit and not direct_reference.
        const Message message =
            mediaMessage({.media = {mediaEntry(backend.url("/storage/v1/object/public/chat_media/conv/a.png"))}});
        const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, onlyMedium(message)));
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::ready);
        QVERIFY(ChatMediaStorageAccessPolicy::isValidSignedUrl(resolved.resolvedUrl()));
        // A signed result is kept in both fields; the public bucket's test below expects
        // signedUrl() to be empty.
        QCOMPARE(resolved.signedUrl(), std::optional<QString>(resolved.resolvedUrl()));
        QVERIFY(!resolved.isDirect());
        QCOMPARE(resolved.candidateStrategy(), std::optional<QString>(QStringLiteral("metadata_explicit")));
        QCOMPARE(backend.requestsTo(QStringLiteral("/storage/v1/object/public/")), 0); // never probed unsigned

        // The same URL without its host names the object too, never a local file.
        const Message hostless =
            mediaMessage({.id = QStringLiteral("m2"), .media = {mediaEntry(QStringLiteral("/storage/v1/object/public/chat_media/conv/a.png"))}});
        const ChatResolvedMedia viaPath = await(ChatMediaResolver::resolveMediaUrl(hostless, onlyMedium(hostless)));
        QVERIFY(ChatMediaStorageAccessPolicy::isValidSignedUrl(viaPath.resolvedUrl()));
    }

    void publicBucketGivesAProbedPublicUrl() {
        MediaBackend backend;
        backend.server->setBucketPublic(QStringLiteral("galbern-assets"));
        backend.put(QStringLiteral("galbern-assets"), QStringLiteral("formation/a.png"));
        const Message message = mediaMessage(
            {.media = {mediaEntry(QStringLiteral("formation/a.png"), QStringLiteral("image/png"), QStringLiteral("galbern-assets"))}});
        const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, onlyMedium(message)));
        QCOMPARE(resolved.resolvedUrl(), backend.url("/storage/v1/object/public/galbern-assets/formation/a.png"));
        QVERIFY(!resolved.signedUrl());
        // 206 is the HTTP status for partial content, so the probe asked for a range of the object
        // and not for the whole of it.
        QCOMPARE(resolved.lastValidationHttpCode(), std::optional<int>(206));
        // A public URL that answers ends the search, so nothing is signed.
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 0);
    }

    // The URL lies outside storage, so once it fails there is no candidate to fall back on. The
    // medium ends as fallbackReady with the HTTP status as its error and no URL, so a caller can't
    // try to load the dead address.
    void missingDirectUrlWithoutCandidates() {
        MediaBackend backend;
        backend.server->onRoute("HEAD", QStringLiteral("/cdn/gone.png"), [](const Request &) { return Response::empty(404); });
        const Message message = mediaMessage({.media = {mediaEntry(backend.url("/cdn/gone.png"))}});
        const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, onlyMedium(message)));
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::fallbackReady);
        QCOMPARE(resolved.previewError(), std::optional<QString>(QStringLiteral("http_404")));
        QVERIFY(resolved.resolvedUrl().isEmpty());
    }

    // The chat bucket's object is also looked up under its legacy "chat-media" label (a bucket
    // that is not private: its public URL is probed first, then it is signed): both signings
    // time out.
    void signingTimeOutRetriesAfterThirtySeconds() {
        MediaBackend backend;
        int signings = 0;
        // Both spellings of the bucket get a signing that never answers, so the resolution can end
        // only by time-outs.
        for (const char *bucket : {"chat_media", "chat-media"})
            backend.server->onRoute("POST", QStringLiteral("/storage/v1/object/sign/%1/conv/slow.pdf").arg(QLatin1String(bucket)),
                                    [&signings](const Request &) {
                                        ++signings;
                                        return Response::held();
                                    });
        const Message message = mediaMessage(
            {.type = QStringLiteral("document"), .media = {mediaEntry(QStringLiteral("conv/slow.pdf"), QStringLiteral("application/pdf"))}});
        const ChatResolvedMedia descriptor = onlyMedium(message);
        auto running = ChatMediaResolver::resolveMediaUrl(message, descriptor);
        // The first request is the signing for chat_media. It has to be out before the clock
        // moves, or its time-out would not be running yet.
        QVERIFY(backend.waitForRequests(1));
        backend.clock.advance(seconds(8));
        QVERIFY(backend.waitForRequests(3)); // the public probe, then the signing
        // Ends the second signing. Each candidate has its own eight seconds, so the whole
        // resolution takes sixteen.
        backend.clock.advance(seconds(8));
        const ChatResolvedMedia resolved = await(std::move(running));
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::retrying);
        QCOMPARE(resolved.previewError(), std::optional<QString>(QStringLiteral("signed_timeout")));
        // The delay counts from the end of the resolution, not from its start.
        QCOMPARE(resolved.retryAfter(), std::optional<Instant>(backend.clock.now().plusMicros(seconds(30))));
        // The result names the candidate tried last, here the hyphen spelling.
        QCOMPARE(resolved.candidateStrategy(), std::optional<QString>(QStringLiteral("legacy_mapping")));

        // The clock counts in microseconds, so this stops one short of the retry time, and the
        // next call must still be answered from the cache.
        backend.clock.advance(seconds(30) - 1);
        QCOMPARE(await(ChatMediaResolver::resolveMediaUrl(message, descriptor)), resolved); // still cached
        QCOMPARE(signings, 2);
        // Exactly at the retry time the entry no longer holds: the limit itself belongs to the
        // retry.
        backend.clock.advance(1);
        auto again = ChatMediaResolver::resolveMediaUrl(message, descriptor);
        // The counts run on from the first pass: three requests before, the fourth is the new
        // signing for chat_media, and the probe and signing for chat-media make six.
        QVERIFY(backend.waitForRequests(4));
        QCOMPARE(signings, 3);
        backend.clock.advance(seconds(8));
        QVERIFY(backend.waitForRequests(6));
        backend.clock.advance(seconds(8));
        // The second run is brought to its end while signings and the backend, which its requests
        // use, still exist.
        await(std::move(again));
    }

    // First candidate 404 on signing, second one times out: the first stays skipped while the
    // entry lives; a forced refresh asks both.
    void lastingFailuresAreSkippedPassingOnesRetried() {
        MediaBackend backend;
        // Nothing is stored under this path, so wa_media and chat_media answer 404 while the
        // wa-media route below never answers.
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("wa_media/wa/img/b.png"))}});
        QStringList asked;
        backend.server->onRoute("POST", QStringLiteral("/storage/v1/object/sign/wa-media/wa/img/b.png"),
                                [&asked](const Request &r) {
                                    asked.append(r.path);
                                    return Response::held();
                                });
        const ChatResolvedMedia descriptor = onlyMedium(message);
        // wa_media: 404 on signing; "wa-media" is not private: a public probe (400), then a held signing.
        auto first = ChatMediaResolver::resolveMediaUrl(message, descriptor);
        QVERIFY(backend.waitForRequests(3));
        backend.clock.advance(seconds(8));
        QVERIFY(backend.waitForRequests(4)); // chat_media 404
        const ChatResolvedMedia resolved = await(std::move(first));
        // One time-out among the failures is enough for a retry later, although the reported error
        // is the 404.
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::retrying);
        QCOMPARE(resolved.previewError(), std::optional<QString>(QStringLiteral("signed_error:http_404")));
        // Four requests in all, of which one is the public probe, leave three signings.
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 3);

        backend.server->clearRequests();
        // One second past the retry delay of thirty seconds.
        backend.clock.advance(seconds(31));
        auto second = ChatMediaResolver::resolveMediaUrl(message, descriptor);
        // Only wa-media is asked again, with its probe and its signing. Both candidates that
        // answered 404 are passed over, as the single signing counted below shows.
        QVERIFY(backend.waitForRequests(2));
        backend.clock.advance(seconds(8));
        await(std::move(second));
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 1);
        QCOMPARE(backend.server->requestsTo(resolverSignPrefix).first().path,
                 QStringLiteral("/storage/v1/object/sign/wa-media/wa/img/b.png"));

        backend.server->clearRequests();
        // The third argument forces a refresh, which forgets the remembered 404s: the run repeats
        // the four requests and three signings of the first.
        auto forced = ChatMediaResolver::resolveMediaUrl(message, descriptor, true);
        QVERIFY(backend.waitForRequests(3));
        backend.clock.advance(seconds(8));
        QVERIFY(backend.waitForRequests(4));
        await(std::move(forced));
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 3);
    }

    void withoutASignedInUserOnlyTheChatBucketIsTried() {
        MediaBackend backend(false);
        // The object does exist, so the failure below comes from the missing sign-in and not from
        // a missing file.
        backend.put(QStringLiteral("wa_media"), QStringLiteral("wa/img/c.png"));
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("wa_media/wa/img/c.png"))}});
        const ChatResolvedMedia resolved = await(ChatMediaResolver::resolveMediaUrl(message, onlyMedium(message)));
        QCOMPARE(resolved.previewValidationStatus(), ChatMediaPreviewValidationStatus::fallbackReady);
        QCOMPARE(resolved.previewError(), std::optional<QString>(QStringLiteral("candidate_unresolved")));
        // The count covers the chat bucket too: without a user no signing request is sent at all.
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 0);
    }

    void privateWorkspaceMediaWaitForTheUser() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/w.png"));
        // The message belongs to a workspace and switches automatic probing off, so a mere display
        // must not cause requests.
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("conv/w.png"))},
                                              .metadata = Json{{"workspace_scoped", true},
                                                               {"workspace_media_auto_probe", false},
                                                               {"workspace_media_origin", "structured"}}});
        const ChatResolvedMedia descriptor = onlyMedium(message);
        const ChatResolvedMedia deferred = await(ChatMediaResolver::resolveMediaUrl(message, descriptor));
        QCOMPARE(deferred.previewValidationStatus(), ChatMediaPreviewValidationStatus::fallbackReady);
        QCOMPARE(deferred.previewError(), std::optional<QString>(QStringLiteral("explicit_action_required")));
        QCOMPARE(deferred.candidateStrategy(), std::optional<QString>(QStringLiteral("workspace_auto_probe_disabled")));
        // The deferred answer isn't cached. Otherwise it could be served again when the user does
        // ask for the medium.
        QVERIFY(!ChatMediaResolver::peekResolvedMedia(message, descriptor));
        // Zero is exact: the backend's constructor clears the requests made by its own sign-in.
        QCOMPARE(int(backend.server->requests().size()), 0);
        // Same message and descriptor, no forced refresh: the intent alone lifts the block.
        const ChatResolvedMedia tapped = await(ChatMediaResolver::resolveMediaUrl(
            message, descriptor, false, ChatMediaResolutionIntent::explicitUserAction));
        QCOMPARE(tapped.previewValidationStatus(), ChatMediaPreviewValidationStatus::ready);
    }

    void simultaneousCallersShareOneResolution() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/s.png"));
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("conv/s.png"))}});
        const ChatResolvedMedia descriptor = onlyMedium(message);
        auto first = ChatMediaResolver::resolveMediaUrl(message, descriptor);
        // The second caller even asks for a forced refresh, but it joins the resolution already
        // under way instead of starting its own. Both calls are made before either is awaited, so
        // they overlap.
        auto second = ChatMediaResolver::resolveMediaUrl(message, descriptor, true);
        const ChatResolvedMedia a = await(std::move(first));
        const ChatResolvedMedia b = await(std::move(second));
        QCOMPARE(a, b);
        QCOMPARE(backend.requestsTo(resolverSignPrefix), 1);
        // Once finished, the shared result can be read from the cache without another call to the
        // network.
        QCOMPARE(ChatMediaResolver::peekResolvedMedia(message, descriptor), std::optional<ChatResolvedMedia>(a));
    }

    void keysAndScopes() {
        MediaBackend backend(false);
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("conv/k.png"))}});
        const ChatResolvedMedia descriptor = onlyMedium(message);
        ChatResolvedMediaFields moved = descriptor.fields();
        // Only the position in the message differs, and that alone must give another cache key, or
        // two entries of one message could receive each other's result.
        moved.sourceIndex = 3;
        QVERIFY(ChatMediaResolver::resolverCacheKey(message, descriptor) !=
                ChatMediaResolver::resolverCacheKey(message, ChatResolvedMedia(moved)));
        // Without workspace metadata the scope is built from the conversation id, c1 by default in
        // mediaMessage().
        QCOMPARE(ChatMediaResolver::cacheScope(message), QStringLiteral("legacy|c1"));

        const QString ws = QStringLiteral("7F0C2F64-3B7E-4A59-9C39-1D6A5B0A0001");
        // The two ids differ only in letter case, which counts as agreement. The scope uses the
        // lower-case form, so both spellings lead to the same cache entries.
        const Json agreeing{{"workspace_scoped", true}, {"workspace_id", ws}, {"kavelin_workspace_id", ws.toLower()}};
        QCOMPARE(ChatMediaResolver::cacheScope(mediaMessage({.metadata = agreeing})),
                 QStringLiteral("workspace|") + ws.toLower() + QStringLiteral("|c1"));
        // The ids differ in their last digit, so neither can be relied on to name the workspace.
        const Json disagreeing{{"workspace_scoped", true},
                               {"workspace_id", ws},
                               {"kavelin_workspace_id", "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002"}};
        const Message one = mediaMessage({.metadata = disagreeing});
        const Message other = mediaMessage({.metadata = disagreeing});
        QVERIFY(ChatMediaResolver::cacheScope(one).startsWith(QStringLiteral("workspace-untrusted|")));
        // The two messages have equal fields and still get different scopes, so a result cached
        // for one can't be handed to the other.
        QVERIFY(ChatMediaResolver::cacheScope(one) != ChatMediaResolver::cacheScope(other));
        // A copy keeps the scope of its original, so passing a message by value doesn't lose its
        // cached results.
        QCOMPARE(ChatMediaResolver::cacheScope(one), ChatMediaResolver::cacheScope(Message(one)));
    }

    void preferredImage() {
        MediaBackend backend(false);
        MessageMedia named = mediaEntry(QStringLiteral("conv/second.png"));
        named.name = QStringLiteral("second.png");
        // The PDF comes first on purpose: taking simply the first medium would give the wrong
        // answer below.
        const Message message = mediaMessage(
            {.type = QStringLiteral("file"),
             .media = {mediaEntry(QStringLiteral("conv/doc.pdf"), QStringLiteral("application/pdf")),
                       mediaEntry(QStringLiteral("conv/first.png")), named}});
        const ChatResolvedMessage resolved = ChatMediaResolver::resolveMessage(message);
        // Without a preference the first image is chosen and the PDF before it passed over.
        QCOMPARE(ChatMediaResolver::matchPreferred(resolved)->rawReference(), QStringLiteral("conv/first.png"));
        QCOMPARE(ChatMediaResolver::matchPreferred(resolved, named)->rawReference(), QStringLiteral("conv/second.png"));
        // A preferred entry that isn't in the message is no error: the choice falls back to the
        // first image.
        QCOMPARE(ChatMediaResolver::matchPreferred(resolved, mediaEntry(QStringLiteral("other.png")))->rawReference(),
                 QStringLiteral("conv/first.png"));
    }
};

KAVELIN_TEST(MediaResolverTest)
#include "media_resolver_test.moc"
