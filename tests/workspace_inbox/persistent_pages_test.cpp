/*
 * Checks how pages of workspace messages are kept on disk. The first class tests the storage keys
 * and the page codec as pure functions; the second drives the cache over an in-memory backend and
 * a fake clock, through adoption of an actor, writing, reading, expiry, pruning and purging. Its
 * tests share the fixture made in init() and look straight into the backend's entries, because a
 * read through the cache can itself delete an entry. Overlapping calls are staged by holding reads
 * at the backend, starting further calls, then releasing the reads.
 */
#include "support/test_registry.h"
#include "support/async_test.h"
#include "support/test_services.h"
#include "inbox_test_support.h"
#include "page_store_fakes.h"

#include "runtime/clock/fake_clock.h"
#include "workspace_inbox/kavelin_workspace_message_cache_address.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_cache.h"
#include "workspace_inbox/kavelin_workspace_message_persistent_codec.h"

using namespace kavelin::workspace_inbox;

namespace pagestest {

using Address = KavelinWorkspaceMessageCacheAddress;
using Codec = KavelinWorkspaceMessagePersistentCodec;

const QString kUser = QStringLiteral("5b1c0a52-0000-4000-8000-00000000aaaa");
const QString kOtherUser = QStringLiteral("5b1c0a52-0000-4000-8000-00000000bbbb");

// The revision of a projection built from nothing but the workspace id. message() builds its
// projection from the same payload, so by default a message's revision matches the one in
// addressOf(); a page is refused when the two differ.
QString plainRevision() {
    return KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, kA).securityRevision();
}

// With no cursor the variant is "100::null::null", the newest page. The id "m0" is added only
// together with a cursor, so the helper cannot build a half-set one.
Address addressOf(const QString &actor, const char *conversation = "c1",
                  const std::optional<Instant> &cursor = std::nullopt) {
    // Filled by position, so the order actor, workspace, conversation, revision, variant must
    // follow the members of the address.
    return {actor, kA, QString::fromLatin1(conversation), plainRevision(),
            Address::variantOf(100, cursor, cursor ? std::optional<QString>(QStringLiteral("m0")) : std::nullopt)};
}

// Fits addressOf() in workspace, conversation and revision, so a page of such messages is accepted
// under the default address. A test using another conversation has to pass the same name to both
// helpers. The text comes from the id, so two calls with the same arguments give equal content.
KavelinWorkspaceMessage message(const char *id, const char *at, const char *conversation = "c1") {
    KavelinWorkspaceMessage m;
    m.id = QString::fromLatin1(id);
    m.workspaceId = kA;
    m.conversationId = QString::fromLatin1(conversation);
    m.setText(QStringLiteral("Bonjour ") + m.id);
    m.createdAt = inboxAt(at);
    m.confidentialProjection = KavelinConfidentialClientProjection::fromPayload(Json{{"workspace_id", kWorkspaceA}}, kA);
    return m;
}

KavelinWorkspaceMessagePage pageOf(std::initializer_list<KavelinWorkspaceMessage> messages) {
    KavelinWorkspaceMessagePage page;
    for (const auto &m : messages) page.messages.append(m);
    return page;
}

// A missing page and a page without messages both give an empty list here, so tests that need to
// tell them apart compare the optional with std::nullopt instead.
QStringList idsOf(const std::optional<KavelinWorkspaceMessagePage> &page) {
    QStringList ids;
    if (page)
        for (const auto &m : page->messages) ids.append(m.id);
    return ids;
}

// The condition that remember() and pruneWorkspaceBefore() take as their last argument. It holds
// throughout, so in these tests no call is given up on its account.
std::function<bool()> always() {
    return [] { return true; };
}

// Keeps the order in which the object iterates. The lists it is compared with are not
// alphabetical, so those checks fix the order of the written members as well as their names.
QStringList keysOf(const Json &object) {
    QStringList keys;
    for (auto it = object.begin(); it != object.end(); ++it) keys.append(QString::fromStdString(it.key()));
    return keys;
}

// The entry has to exist: for an absent key value() gives an empty text, which is not a JSON
// document.
Json envelopeOf(const HeldPageBackend &backend, const QString &key) {
    return inboxJson(backend.entries.value(key).toUtf8());
}

} // namespace pagestest

// Needs no cache, backend or clock: each slot hands values to the address or the codec and
// compares what comes back.
class PersistentPageFormatTest final : public QObject {
    Q_OBJECT
private slots:
    void keyParts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("part");
        QTest::newRow("trimmed and lower-cased") << QStringLiteral("  ABC ") << QStringLiteral("YWJj");
        QTest::newRow("newest page variant") << QStringLiteral("100::null::null") << QStringLiteral("MTAwOjpudWxsOjpudWxs");
        // Five UTF-8 bytes, C3 BF C3 BE 3F, become seven characters where padded Base64 would end
        // in "=". The third sextet is 63, written "_" here and "/" in the standard alphabet.
        QTest::newRow("url-safe alphabet, no padding") << QStringLiteral("\u00ff\u00fe?") << QStringLiteral("w7_Dvj8");
        QTest::newRow("empty") << QString() << QString();
    }
    void keyParts() {
        QFETCH(QString, text);
        QFETCH(QString, part);
        QCOMPARE(kavelinWorkspaceMessageCacheKeyPart(text), part);
    }

    // A key has seven fields split by colons. The variant has four colons of its own, which is why
    // the parts are encoded before they are joined. The prefixes nest from actor to workspace to
    // conversation to the full key, so a group of pages can be picked out by the start of its
    // keys.
    void addresses() {
        const auto newest = pagestest::addressOf(pagestest::kUser);
        QCOMPARE(newest.variant, QStringLiteral("100::null::null"));
        const QStringList fields = newest.storageKey().split(QLatin1Char(':'));
        QCOMPARE(fields.size(), 7);
        QCOMPARE(fields.mid(0, 2), (QStringList{QStringLiteral("kvwmp"), QStringLiteral("1")}));
        QVERIFY(newest.storageKey().startsWith(newest.conversationPrefix()));
        QVERIFY(newest.conversationPrefix().startsWith(newest.workspacePrefix()));
        QVERIFY(newest.workspacePrefix().startsWith(newest.actorPrefix()));
        // The case of the workspace does not matter; a cursor in another zone is written in UTC.
        auto upper = newest;
        upper.workspace = newest.workspace.toUpper();
        QCOMPARE(upper.storageKey(), newest.storageKey());
        // 11:00 at +01:00 is 10:00 UTC, and " M0 " is trimmed and lower-cased to "m0". Equal
        // cursors written differently therefore lead to one variant and not to two entries.
        const auto cursor = Instant::parseIso8601(QStringLiteral("2026-01-05T11:00:00+01:00"));
        QCOMPARE(pagestest::Address::variantOf(100, cursor, QStringLiteral(" M0 ")),
                 QStringLiteral("100::2026-01-05T10:00:00.000Z::m0"));
        // An address standing for a whole workspace, with "0::null::null" as its variant. The
        // blank and the upper case are removed on the way, so its workspace prefix equals that of
        // a real page.
        const auto whole = kavelinWorkspaceMessageCacheWorkspaceAddress(pagestest::kUser, QStringLiteral(" ") + kA.toUpper());
        QCOMPARE(whole.variant, QStringLiteral("0::null::null"));
        QCOMPARE(whole.workspacePrefix(), newest.workspacePrefix());
    }

    // Fills a message with members that must stay off the disk as well as ones that may go there,
    // then checks the exact member names and searches the written text for the forbidden values.
    void encodesOnlySafeMembers() {
        auto first = pagestest::message("m1", "2026-01-10T09:00:00+01:00");
        first.setMediaUrl(QStringLiteral("https://cdn.example/a.jpg"));
        first.setSenderMemberId(QStringLiteral("member-1"));
        first.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"internal", "x"}});
        KavelinWorkspaceMediaDescriptor plain;
        plain.mimeType = QStringLiteral("image/jpeg");
        plain.fileName = QStringLiteral("photo.jpg");
        plain.size = 1200;
        plain.url = QStringLiteral("https://cdn.example/a.jpg");
        plain.bucket = QStringLiteral("chat_media");
        // Loses its name because of the slash and its type because of the URL, but keeps the
        // duration, so it is still written as an object with that one member.
        KavelinWorkspaceMediaDescriptor unsafe;
        unsafe.fileName = QStringLiteral("dossier/photo.jpg");
        unsafe.mimeType = QStringLiteral("https://x.example/");
        unsafe.durationMs = 3000;
        // Has nothing but locations, which are not written. Nothing is left of it, so the
        // descriptor is dropped and three descriptors become two in the expected array.
        KavelinWorkspaceMediaDescriptor onlyLocation;
        onlyLocation.url = QStringLiteral("https://cdn.example/b.jpg");
        onlyLocation.storagePath = QStringLiteral("ws/b.jpg");
        first.media = {plain, unsafe, onlyLocation};
        const auto second = pagestest::message("m2", "2026-01-10T10:00:00Z");
        auto page = pagestest::pageOf({first, second});
        page.hasMore = true;
        // 10:00 at +02:00, so next_at must read 08:00 UTC. The first message's 09:00 at +01:00
        // comes out as the same 08:00.
        page.nextBeforeCreatedAt = inboxAt("2026-01-10T10:00:00+02:00");
        page.nextBeforeId = QStringLiteral("m1");

        const Json encoded = pagestest::Codec::encodePage(page);
        QCOMPARE(pagestest::keysOf(encoded), (QStringList{QStringLiteral("messages"), QStringLiteral("has_more"),
                                                        QStringLiteral("next_at"), QStringLiteral("next_id")}));
        QCOMPARE(QString::fromStdString(encoded["next_at"].get<std::string>()), QStringLiteral("2026-01-10T08:00:00.000Z"));
        // All nineteen members are written for both messages, with null for a value that is not
        // set. A bare message such as m2 therefore has the same shape as the filled m1.
        const QStringList members{"id", "direction", "channel", "type", "body", "text", "status", "sender_kind",
                                  "sender_name", "sender_role", "authored", "external_id", "client_id", "created_at",
                                  "delivered_at", "read_at", "button_text", "quote", "media"};
        QCOMPARE(encoded["messages"].size(), std::size_t(2));
        for (const Json &m : encoded["messages"]) QCOMPARE(pagestest::keysOf(m), members);
        const Json &m1 = encoded["messages"][0];
        QVERIFY(m1["body"].is_null() && m1["read_at"].is_null() && m1["quote"].is_null());
        QCOMPARE(QString::fromStdString(m1["created_at"].get<std::string>()), QStringLiteral("2026-01-10T08:00:00.000Z"));
        COMPARE_INBOX_JSON(m1["media"], Json::array({Json{{"mime", "image/jpeg"}, {"name", "photo.jpg"}, {"size", 1200}}, Json{{"duration_ms", 3000}}}));
        // Searching the dumped text finds a leaked value under whatever member name it might have
        // been written, which the comparison of names alone could not do.
        const QByteArray text = json::dump(encoded);
        for (const char *leak : {"https://", "chat_media", "member-1", "internal", "ws/b.jpg"})
            QVERIFY2(!text.contains(leak), leak);
    }

    // A message's own texts come back from disk as they were set (texts beyond ASCII, a mark
    // inside one), and the written bytes are the texts' own.
    void ownTextsRoundTrip() {
        auto first = pagestest::message("m1", "2026-01-10T09:00:00Z");
        // U+FEFF is the byte order mark, which text conversions may strip. In the middle of the
        // text it is content and has to survive both directions.
        const QString marked = QStringLiteral("dit \u00AB oui \u00BB") + QChar(0xFEFF) + QStringLiteral(" é");
        first.setText(marked);
        first.setBody(QStringLiteral("prête 😀"));
        first.setExternalMessageId(QStringLiteral("wamid.1"));
        // Set but empty: it is written as "" and not as null, and comes back as no value at all.
        // This is the one text here that does not return as it was set.
        first.setClientMessageId(QString());
        const auto page = pagestest::pageOf({first, pagestest::message("m2", "2026-01-10T10:00:00Z")});
        const Json encoded = pagestest::Codec::encodePage(page);
        QCOMPARE(encoded["messages"][0]["text"].get<std::string>(), marked.toStdString());
        QCOMPARE(encoded["messages"][0]["client_id"].get<std::string>(), std::string());
        const auto decoded = pagestest::Codec::decodePage(encoded, QStringLiteral("c1"), kA);
        QVERIFY(decoded);
        const KavelinWorkspaceMessage &back = decoded->messages.at(0);
        QCOMPARE(back.text(), marked);
        QCOMPARE(back.body(), QStringLiteral("prête 😀"));
        QCOMPARE(back.externalMessageId(), QStringLiteral("wamid.1"));
        // An empty text is read back as none, as every text the disk holds is read.
        QCOMPARE(back.clientMessageId(), std::nullopt);
        // Compares the whole set of texts of a message that has little more than its main one, so
        // a text that was never set must not appear after decoding.
        QCOMPARE(decoded->messages.at(1).ownTexts, page.messages.at(1).ownTexts);
    }

    // The length limit includes 180. In these rows the name check accepts a subset of what the
    // text check accepts: a slash has to pass as text, since MIME types such as "audio/ogg"
    // contain one, but a name with a slash or backslash could be a path and is refused.
    void mediaTextLimits_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("asText");
        QTest::addColumn<bool>("asName");
        QTest::newRow("180 characters") << QString(180, QLatin1Char('a')) << true << true;
        QTest::newRow("181 characters") << QString(181, QLatin1Char('a')) << false << false;
        QTest::newRow("blank") << QStringLiteral("   ") << false << false;
        QTest::newRow("signed") << QStringLiteral("photo-signed.jpg") << false << false;
        QTest::newRow("token") << QStringLiteral("a?token=1") << false << false;
        QTest::newRow("amazon") << QStringLiteral("X-Amz-Credential") << false << false;
        QTest::newRow("slash") << QStringLiteral("audio/ogg") << true << false;
        QTest::newRow("backslash") << QStringLiteral("a\\b.pdf") << true << false;
    }
    void mediaTextLimits() {
        QFETCH(QString, value);
        QFETCH(bool, asText);
        QFETCH(bool, asName);
        QCOMPARE(pagestest::Codec::mediaText(value).has_value(), asText);
        QCOMPARE(pagestest::Codec::mediaName(value).has_value(), asName);
    }

    // Shows two degrees of strictness. A broken list of messages or a message without an id costs
    // the whole page, while a bad optional member falls back to its default and the page stays
    // usable.
    void decodes() {
        auto quoted = pagestest::message("m1", "2026-01-10T09:00:00Z");
        quoted.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"reply_to_message_id", "6F1C0A52-1111-4000-8000-000000000001"}});
        const Json stored = pagestest::Codec::encodePage(pagestest::pageOf({quoted, pagestest::message("m2", "2026-01-10T10:00:00Z")}));
        // The page was encoded from messages of c1 and is decoded for c9. Conversation and
        // workspace are taken from the arguments and not from the stored page, so the caller must
        // pass those of the address it read.
        const auto page = pagestest::Codec::decodePage(stored, QStringLiteral("c9"), kA);
        QVERIFY(page);
        QCOMPARE(pagestest::idsOf(page), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        const auto &m1 = page->messages.first();
        QCOMPARE(m1.conversationId, QStringLiteral("c9"));
        QCOMPARE(m1.workspaceId, std::optional<QString>(kA));
        // The projection is not stored with the message. The decoded one is unprotected and has
        // the plain revision, which is consistent because confidential pages are refused before
        // writing.
        QVERIFY(!m1.confidentialProjection.isProtected);
        QCOMPARE(m1.confidentialProjection.securityRevision(), pagestest::plainRevision());
        QCOMPARE(m1.mediaUrl(), std::nullopt);
        QCOMPARE(m1.text(), std::optional<QString>(QStringLiteral("Bonjour m1")));
        QCOMPARE(m1.createdAt, std::optional<Instant>(inboxAt("2026-01-10T09:00:00Z")));

        // The first message is still good, yet the result is no page. Skipping just the bad
        // message would leave a gap that the reader could not notice.
        Json emptyId = stored;
        emptyId["messages"][1]["id"] = "";
        QCOMPARE(pagestest::Codec::decodePage(emptyId, QStringLiteral("c1"), kA), std::nullopt);
        Json notObject = stored;
        notObject["messages"][0] = "m1";
        QCOMPARE(pagestest::Codec::decodePage(notObject, QStringLiteral("c1"), kA), std::nullopt);
        QCOMPARE(pagestest::Codec::decodePage(Json{{"messages", Json::object()}}, QStringLiteral("c1"), kA), std::nullopt);

        // Each optional member here has the wrong type or content. The text "true" does not count
        // as a boolean, an unreadable date and a blank id become no value, and the missing
        // direction becomes "inbound". The number in the text "12" is accepted as 12 while "long"
        // is not, and the media item that is no object is skipped, leaving one descriptor.
        const auto loose = pagestest::Codec::decodePage(
            Json{{"messages", Json::array({Json{{"id", "m1"}, {"authored", "true"}, {"created_at", "hier"},
                                                {"media", Json::array({Json{{"mime", "https://x"}, {"name", "a/b"},
                                                                            {"size", "12"}, {"duration_ms", "long"}},
                                                                       "x"})}}})},
                 {"has_more", "true"}, {"next_at", "pas une date"}, {"next_id", "  "}},
            QStringLiteral("c1"), kA);
        QVERIFY(loose);
        QVERIFY(!loose->hasMore);
        QCOMPARE(loose->nextBeforeCreatedAt, std::nullopt);
        QCOMPARE(loose->nextBeforeId, std::nullopt);
        const auto &m = loose->messages.first();
        QVERIFY(!m.authoredByCurrentActor);
        QCOMPARE(m.createdAt, std::nullopt);
        QCOMPARE(m.direction, QStringLiteral("inbound"));
        QCOMPARE(m.media.size(), 1);
        QCOMPARE(m.media.first().size, std::optional<qint64>(12));
        QCOMPARE(m.media.first().mimeType, std::nullopt);
        QCOMPARE(m.media.first().fileName, std::nullopt);
        QCOMPARE(m.media.first().durationMs, std::nullopt);
        // Valid JSON is not enough: the envelope must be an object, so an array is turned down
        // just like a text that breaks off.
        QCOMPARE(pagestest::Codec::decodeEnvelope(QStringLiteral("[1]")), std::nullopt);
        QCOMPARE(pagestest::Codec::decodeEnvelope(QStringLiteral("{")), std::nullopt);
    }
};

// The backend stands for the disk and the cache for one process using it, so replacing the cache
// alone plays a restart. Tests move time by hand, which makes the limits exact to the second.
class PersistentPageCacheTest final : public QObject {
    Q_OBJECT
private slots:
    // Starts at noon, the base for the times expected below. With a life of 900 s, a page written
    // now expires at 12:15.
    void init() {
        _clock = std::make_unique<FakeClock>();
        _clock->setNow(inboxAt("2026-01-10T12:00:00Z"));
        _backend = std::make_shared<HeldPageBackend>();
        _cache = std::make_unique<KavelinWorkspaceMessagePersistentCache>(_backend, *_clock);
    }
    // A failed check leaves the slot at once, possibly with reads still held. They are released
    // while the cache still exists, so that the waiting coroutines can finish. The cache goes
    // before the next init() replaces the clock it was given by reference.
    void cleanup() {
        _backend->releaseReads();
        _cache.reset();
    }

    void restartKeepsOwnersPages() {
        const auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        await(_cache->remember(pagestest::addressOf(pagestest::kUser), page, pagestest::always()));
        // One page and the entry naming the owner of the box. The owner entry has no envelope; its
        // value is the bare actor id.
        QCOMPARE(_backend->entries.size(), 2);
        QCOMPARE(_backend->entries.value(QStringLiteral("kvwmp:active_actor")), pagestest::kUser);
        const Json envelope = pagestest::envelopeOf(*_backend, pagestest::addressOf(pagestest::kUser).storageKey());
        QCOMPARE(pagestest::keysOf(envelope),
                 (QStringList{"schema", "actor", "workspace", "conversation", "revision", "variant", "stored_at",
                              "accessed_at", "expires_at", "page"}));
        QCOMPARE(QString::fromStdString(envelope["expires_at"].get<std::string>()), QStringLiteral("2026-01-10T12:15:00.000Z"));

        // 600 of the 900 seconds, so the page is still valid for the new cache, which knows it
        // only from the disk.
        _clock->advance(seconds(600));
        restart();
        QCOMPARE(pagestest::idsOf(await(_cache->read(pagestest::addressOf(pagestest::kUser)))),
                 QStringList{QStringLiteral("m1")});
        restart();
        // Reading as another actor is enough to hand over the box. The first actor's page is
        // deleted and the owner entry rewritten before the read answers with nothing.
        QCOMPARE(await(_cache->read(pagestest::addressOf(pagestest::kOtherUser))), std::nullopt);
        QCOMPARE(_backend->entries.keys(), QStringList{QStringLiteral("kvwmp:active_actor")});
        QCOMPARE(_backend->entries.value(QStringLiteral("kvwmp:active_actor")), pagestest::kOtherUser);
        // Signing out empties the box as well.
        QVERIFY(await(_cache->synchronizeActor(QStringLiteral("signed-out"))));
        QCOMPARE(_cache->activeActor(), std::optional<QString>(QStringLiteral("signed-out")));
    }

    // The open conversation's refreshes hand the same page again and again: it is written once,
    // then again only when it changed, once half its life has passed, or after it left the disk.
    void anUnchangedPageIsNotWrittenAgain() {
        const auto address = pagestest::addressOf(pagestest::kUser);
        const auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        await(_cache->remember(address, page, pagestest::always()));
        // Counts the write of the owner entry too, so the checks below use differences from this
        // value and not absolute numbers.
        const int first = _backend->writes;
        const QString stored = _backend->entries.value(address.storageKey());
        _clock->advance(seconds(30));
        await(_cache->remember(address, page, pagestest::always()));
        _clock->advance(seconds(30));
        // Built anew with equal content: the comparison goes by what the page holds and not by
        // which object it is.
        await(_cache->remember(address, pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}),
                               pagestest::always()));
        QCOMPARE(_backend->writes, first);
        // The stored text is the same to the letter, so the skipped writes did not move the access
        // or expiry time either.
        QCOMPARE(_backend->entries.value(address.storageKey()), stored);
        // A new message: written.
        const auto grown = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z"),
                                              pagestest::message("m2", "2026-01-10T09:01:00Z")});
        await(_cache->remember(address, grown, pagestest::always()));
        // One more write and not two: the owner is already known and its entry is not written
        // again.
        QCOMPARE(_backend->writes, first + 1);
        QCOMPARE(pagestest::idsOf(await(_cache->read(address))), (QStringList{QStringLiteral("m1"), QStringLiteral("m2")}));
        // Half its life later the same page is written again, so it does not expire while open.
        _clock->advance(seconds(449));
        await(_cache->remember(address, grown, pagestest::always()));
        QCOMPARE(_backend->writes, first + 1);
        _clock->advance(seconds(1));
        await(_cache->remember(address, grown, pagestest::always()));
        QCOMPARE(_backend->writes, first + 2);
        // 1250 s after the page was first written in this form and 800 s after the second write.
        // It can be read only because that second write gave it a new expiry.
        _clock->advance(seconds(800));
        QVERIFY(await(_cache->read(address)).has_value());
        // Gone from the disk (a purge): the same page is written again.
        await(_cache->purgeConversation(address));
        QVERIFY(!_backend->entries.contains(address.storageKey()));
        await(_cache->remember(address, grown, pagestest::always()));
        QVERIFY(_backend->entries.contains(address.storageKey()));
        // Another process over the same box knows nothing of this one's writes.
        restart();
        // The clock has not moved since the last write, so the lost memory of the earlier cache is
        // the sole reason for this one.
        const int before = _backend->writes;
        await(_cache->remember(address, grown, pagestest::always()));
        QCOMPARE(_backend->writes, before + 1);
    }

    // 900 s after the write a page is never served, and the sweeps remove it without a read.
    void expiry_data() {
        QTest::addColumn<QString>("sweep");
        QTest::newRow("next read") << QStringLiteral("read");
        QTest::newRow("actor check") << QStringLiteral("synchronize");
        QTest::newRow("another write") << QStringLiteral("write");
        QTest::newRow("adoption after a restart") << QStringLiteral("restart");
    }
    // The limit is exclusive: at 899 s the page is served, at 900 s it is gone. Each row then lets
    // a different operation meet the expired entry.
    void expiry() {
        QFETCH(QString, sweep);
        const auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        const auto address = pagestest::addressOf(pagestest::kUser);
        await(_cache->remember(address, page, pagestest::always()));
        _clock->advance(seconds(899));
        QVERIFY(await(_cache->read(address)).has_value());
        _clock->advance(seconds(1));
        if (sweep == QLatin1String("read")) QCOMPARE(await(_cache->read(address)), std::nullopt);
        else if (sweep == QLatin1String("synchronize")) QVERIFY(await(_cache->synchronizeActor(pagestest::kUser)));
        else if (sweep == QLatin1String("write"))
            await(_cache->remember(pagestest::addressOf(pagestest::kUser, "c2"), page, pagestest::always()));
        else {
            // The new cache has no record of the page, so taking over the box has to find the
            // expired entry on the disk.
            restart();
            QVERIFY(await(_cache->synchronizeActor(pagestest::kUser)));
        }
        // Looks into the backend and not through read(), which would delete the expired entry
        // itself and hide a sweep that did nothing. The owner entry has no expiry and must be
        // spared.
        QVERIFY(!_backend->entries.contains(address.storageKey()));
        QVERIFY(_backend->entries.contains(QStringLiteral("kvwmp:active_actor")));
    }

    // Each row replaces one member of an otherwise valid envelope, so a deletion can be put down
    // to that member. The values are JSON text, which is why strings have their own quotes.
    void foreignEntriesDeletedOnRead_data() {
        QTest::addColumn<QByteArray>("member");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("variant edited") << QByteArray("variant") << QByteArray("\"100::x::y\"");
        QTest::newRow("another actor") << QByteArray("actor") << QByteArray("\"quelqu'un\"");
        // A number comparison would take 1.0 for 1. The row demands that the schema be the integer
        // itself.
        QTest::newRow("schema 1.0") << QByteArray("schema") << QByteArray("1.0");
        QTest::newRow("page undecodable") << QByteArray("page") << QByteArray("{\"messages\":[{\"id\":\"\"}]}");
        QTest::newRow("no expiry") << QByteArray("expires_at") << QByteArray("null");
    }
    void foreignEntriesDeletedOnRead() {
        QFETCH(QByteArray, member);
        QFETCH(QByteArray, value);
        const auto address = pagestest::addressOf(pagestest::kUser);
        await(_cache->remember(address, pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}),
                               pagestest::always()));
        Json envelope = pagestest::envelopeOf(*_backend, address.storageKey());
        envelope[member.toStdString()] = inboxJson(value);
        // Put straight into the map, past the cache, which therefore still believes that its own
        // version is on the disk.
        _backend->entries.insert(address.storageKey(), QString::fromUtf8(json::dump(envelope)));
        QCOMPARE(await(_cache->read(address)), std::nullopt);
        QVERIFY(!_backend->entries.contains(address.storageKey()));
        // Not JSON at all.
        _backend->entries.insert(address.storageKey(), QStringLiteral("{déchiré"));
        // Text that cannot be parsed ends like a foreign entry: the read gives no page and removes
        // it, so the next read does not meet it again.
        QCOMPARE(await(_cache->read(address)), std::nullopt);
        QVERIFY(!_backend->entries.contains(address.storageKey()));
    }

    void pruneKeepsNewest32() {
        const auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        for (int i = 0; i < 33; ++i) {
            const QByteArray conversation = "c" + QByteArray::number(i);
            auto one = page;
            // The message must name the same conversation as the address, otherwise the page would
            // be refused and there would be nothing to prune.
            one.messages.first().conversationId = QString::fromLatin1(conversation);
            await(_cache->remember(pagestest::addressOf(pagestest::kUser, conversation.constData()), one, pagestest::always()));
            // Gives each page its own access time, so the order of age is certain and c0 is the
            // oldest. The whole loop takes 33 s, far from the expiry that could also remove pages.
            _clock->advance(seconds(1));
        }
        QCOMPARE(_backend->entries.size(), 33); // 32 pages and the owner entry
        QVERIFY(!_backend->entries.contains(pagestest::addressOf(pagestest::kUser, "c0").storageKey()));
        QVERIFY(_backend->entries.contains(pagestest::addressOf(pagestest::kUser, "c1").storageKey()));
        QVERIFY(_backend->entries.contains(QStringLiteral("kvwmp:active_actor")));
    }

    // The walk goes on past an entry that does not fit, so a smaller older one can stay.
    void pruneByBytes() {
        // Settles the owner before entries are planted by hand, so that the later remember() does
        // not have to take over the box first.
        QVERIFY(await(_cache->synchronizeActor(pagestest::kUser)));
        const auto stored = [this](const char *conversation, int bytes, const char *accessedAt) {
            Json envelope{{"schema", 1}, {"actor", pagestest::kUser}, {"accessed_at", accessedAt}, {"pad", ""}};
            // Size of the envelope with an empty pad. An "x" needs no escaping and adds exactly
            // one byte, so filling up the difference gives the wanted size to the byte.
            const int overhead = int(json::dump(envelope).size());
            envelope["pad"] = std::string(std::size_t(bytes - overhead), 'x');
            const QString key = pagestest::addressOf(pagestest::kUser, conversation).storageKey();
            _backend->entries.insert(key, QString::fromUtf8(json::dump(envelope)));
            return key;
        };
        // Newest first the walk meets c4, then 3, 2 and 1 million bytes. The 3 fit; 2 more would
        // make over 5 million and are dropped; 1 more makes just over 4 million and fits. Stopping
        // at the first entry too large would lose c1 as well.
        const QString three = stored("c3", 3'000'000, "2026-01-10T11:59:00Z");
        const QString two = stored("c2", 2'000'000, "2026-01-10T11:58:00Z");
        const QString one = stored("c1", 1'000'000, "2026-01-10T11:57:00Z");
        QCOMPARE(_backend->entries.value(three).toUtf8().size(), 3'000'000);
        QCOMPARE(_backend->entries.value(one).toUtf8().size(), 1'000'000);
        await(_cache->remember(pagestest::addressOf(pagestest::kUser, "c4"),
                               pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z", "c4")}),
                               pagestest::always()));
        QVERIFY(_backend->entries.contains(three));
        QVERIFY(!_backend->entries.contains(two));
        QVERIFY(_backend->entries.contains(one));
        QVERIFY(_backend->entries.contains(pagestest::addressOf(pagestest::kUser, "c4").storageKey()));
    }

    // Measures an envelope with an empty text first, then computes how many one-byte letters bring
    // it exactly to 4,194,304 bytes. The size counts UTF-8 bytes of the whole envelope and not
    // just of the page.
    void envelopeSizeLimit() {
        const auto address = pagestest::addressOf(pagestest::kUser);
        auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        page.messages.first().setText(QString());
        await(_cache->remember(address, page, pagestest::always()));
        const qsizetype base = _backend->entries.value(address.storageKey()).toUtf8().size();
        // The two quotes of the text are already part of the base, so adding and subtracting them
        // cancels out and the room is simply the limit minus the base.
        const qsizetype room = 4'194'304 - base + qsizetype(json::dump(Json("")).size()) - 2;
        // One byte over comes first and must leave no entry; the exact limit must be stored.
        // Clearing the backend and restarting between them keeps either round from relying on the
        // other.
        for (const qsizetype extra : {qsizetype(1), qsizetype(0)}) {
            _backend->entries.clear();
            page.messages.first().setText(QString(room + extra, QLatin1Char('a')));
            restart();
            await(_cache->remember(address, page, pagestest::always()));
            QCOMPARE(_backend->entries.contains(address.storageKey()), extra == 0);
            if (extra == 0) QCOMPARE(_backend->entries.value(address.storageKey()).toUtf8().size(), qsizetype(4'194'304));
        }
    }

    // Pages of other conversations, confidential messages or another revision never reach the disk.
    void refusesMismatchingPages_data() {
        QTest::addColumn<QString>("fault");
        QTest::newRow("other conversation") << QStringLiteral("conversation");
        QTest::newRow("no workspace") << QStringLiteral("workspace");
        QTest::newRow("confidential") << QStringLiteral("confidential");
        QTest::newRow("other revision") << QStringLiteral("revision");
    }
    // Starts from a message that would be accepted and spoils one property per row, so no other
    // check can cause the refusal.
    void refusesMismatchingPages() {
        QFETCH(QString, fault);
        auto m = pagestest::message("m1", "2026-01-10T09:00:00Z");
        if (fault == QLatin1String("conversation")) m.conversationId = QStringLiteral("c2");
        if (fault == QLatin1String("workspace")) m.workspaceId.reset();
        if (fault == QLatin1String("confidential")) m.confidentialProjection.isProtected = true;
        // The message still names the right workspace and conversation. Only its projection points
        // elsewhere, so that its revision differs from the one in the address.
        if (fault == QLatin1String("revision")) m.confidentialProjection.workspaceId = QString::fromLatin1(kWorkspaceB);
        await(_cache->remember(pagestest::addressOf(pagestest::kUser), pagestest::pageOf({m}), pagestest::always()));
        // The owner entry is there although the page was refused: the actor is adopted before the
        // page is turned down.
        QCOMPARE(_backend->entries.keys(), QStringList{QStringLiteral("kvwmp:active_actor")});
    }

    void purgeOvertakesWaitingRead() {
        const auto address = pagestest::addressOf(pagestest::kUser);
        await(_cache->remember(address, pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}),
                               pagestest::always()));
        _backend->holdReads = true;
        Task<std::optional<KavelinWorkspaceMessagePage>> read = _cache->read(address);
        // The task runs without being awaited, up to the gate in the backend. This check makes
        // sure that the read really is waiting before the purge overtakes it.
        QCOMPARE(_backend->heldCount(), 1);
        await(_cache->purgeConversation(address));
        // Switched off before the release, so that reads made from here on go straight through
        // instead of waiting at a new gate.
        _backend->holdReads = false;
        _backend->releaseReads();
        QCOMPARE(await(std::move(read)), std::nullopt);
        QVERIFY(!_backend->entries.contains(address.storageKey()));
    }

    // Two writes are started while a read of the same key waits. The read must answer with nothing
    // instead of the older m1, and the writes must land in the order of the calls, so m3 is what
    // stays.
    void newerWriteOvertakesRead() {
        const auto address = pagestest::addressOf(pagestest::kUser);
        await(_cache->remember(address, pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}),
                               pagestest::always()));
        _backend->holdReads = true;
        Task<std::optional<KavelinWorkspaceMessagePage>> read = _cache->read(address);
        Task<void> first = _cache->remember(address, pagestest::pageOf({pagestest::message("m2", "2026-01-10T10:00:00Z")}),
                                            pagestest::always());
        Task<void> second = _cache->remember(address, pagestest::pageOf({pagestest::message("m3", "2026-01-10T11:00:00Z")}),
                                             pagestest::always());
        _backend->holdReads = false;
        _backend->releaseReads();
        await(std::move(first));
        await(std::move(second));
        QCOMPARE(await(std::move(read)), std::nullopt);
        QCOMPARE(pagestest::idsOf(await(_cache->read(address))), QStringList{QStringLiteral("m3")});
    }

    void laterActorWins() {
        await(_cache->remember(pagestest::addressOf(pagestest::kUser),
                               pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}), pagestest::always()));
        // The new cache has to learn the owner from the disk, and that read is held. Both calls
        // are thus under way before either knows who owns the box.
        restart();
        _backend->holdReads = true;
        Task<bool> first = _cache->synchronizeActor(pagestest::kUser);
        Task<bool> second = _cache->synchronizeActor(pagestest::kOtherUser);
        _backend->holdReads = false;
        _backend->releaseReads();
        // The overtaken call reports false, so its caller knows that its actor is not the active
        // one. The box then belongs to the second actor and the page of the first is gone.
        QVERIFY(!await(std::move(first)));
        QVERIFY(await(std::move(second)));
        QCOMPARE(_cache->activeActor(), std::optional<QString>(pagestest::kOtherUser));
        QCOMPARE(_backend->entries.keys(), QStringList{QStringLiteral("kvwmp:active_actor")});
        QCOMPARE(_backend->entries.value(QStringLiteral("kvwmp:active_actor")), pagestest::kOtherUser);
    }

    // With the cutoff at midnight of 10 January, m1 from the day before is cut out of its page and
    // m2 stays. The page of c2 has just a message from 8 January, so nothing is left and its entry
    // is deleted.
    void ageRewrite() {
        const auto address = pagestest::addressOf(pagestest::kUser);
        const auto other = pagestest::addressOf(pagestest::kUser, "c2");
        auto otherPage = pagestest::pageOf({pagestest::message("m9", "2026-01-08T09:00:00Z", "c2")});
        await(_cache->remember(address,
                               pagestest::pageOf({pagestest::message("m1", "2026-01-09T09:00:00Z"),
                                                  pagestest::message("m2", "2026-01-10T09:00:00Z")}),
                               pagestest::always()));
        await(_cache->remember(other, otherPage, pagestest::always()));
        const Json before = pagestest::envelopeOf(*_backend, address.storageKey());
        // Without this minute a rewrite that set new times would give the same stamps and pass
        // unnoticed. They must stay, since dropping old messages does not make the rest any
        // fresher.
        _clock->advance(seconds(60));
        await(_cache->pruneWorkspaceBefore(pagestest::kUser, kA, inboxAt("2026-01-10T00:00:00Z"), pagestest::always()));
        QVERIFY(!_backend->entries.contains(other.storageKey()));
        const Json after = pagestest::envelopeOf(*_backend, address.storageKey());
        for (const char *member : {"stored_at", "accessed_at", "expires_at"})
            COMPARE_INBOX_JSON(after[member], before[member]);
        QCOMPARE(pagestest::idsOf(await(_cache->read(address))), QStringList{QStringLiteral("m2")});
        // Nothing older than the cutoff: the entry is left as it is.
        const QString untouched = _backend->entries.value(address.storageKey());
        await(_cache->pruneWorkspaceBefore(pagestest::kUser, kA, inboxAt("2026-01-01T00:00:00Z"), pagestest::always()));
        QCOMPARE(_backend->entries.value(address.storageKey()), untouched);
    }

    // A failing store costs the cache and not the caller: adoption reports false, a read finds
    // nothing, and writes and purges end quietly. Pruning by age is the exception and passes the
    // error on, so the caller learns that older messages may still be stored.
    void storeDown() {
        _backend->failing = true;
        QVERIFY(!await(_cache->synchronizeActor(pagestest::kUser)));
        QCOMPARE(await(_cache->read(pagestest::addressOf(pagestest::kUser))), std::nullopt);
        await(_cache->remember(pagestest::addressOf(pagestest::kUser),
                               pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")}), pagestest::always()));
        await(_cache->purgeWorkspace(pagestest::kUser, kA));
        QVERIFY(awaitError(_cache->pruneWorkspaceBefore(pagestest::kUser, kA, inboxAt("2026-01-10T00:00:00Z"),
                                                        pagestest::always())));
        _backend->failing = false;
        QVERIFY(_backend->entries.isEmpty());
        // The actor did not become active when its adoption failed, so a later call has to adopt
        // it again.
        QCOMPARE(_cache->activeActor(), std::nullopt);
    }

    // Jobs under one key run one after another in the order of the calls, while another key does
    // not wait for them. A job that fails does not stop the ones behind it.
    void writeQueueOrdersOneKey() {
        KavelinWorkspaceMessagePersistentWriteQueue queue;
        QStringList order;
        SharedCompletion<void> gate;
        // A coroutine lambda reaches its captures through the closure object, not through its own
        // frame. The closures are therefore named locals that are still there when a suspended job
        // goes on.
        std::function<Task<void>()> slow = [gate, &order]() -> Task<void> {
            order.append(QStringLiteral("a1 start"));
            co_await gate;
            order.append(QStringLiteral("a1 end"));
        };
        std::function<Task<void>()> next = [&order]() -> Task<void> {
            order.append(QStringLiteral("a2"));
            throw std::runtime_error("échec");
            // Not reached, but it makes the lambda a coroutine. Without it the exception would
            // leave the call itself instead of being delivered through the task.
            co_return;
        };
        std::function<Task<void>()> last = [&order]() -> Task<void> {
            order.append(QStringLiteral("a3"));
            co_return;
        };
        std::function<Task<void>()> other = [&order]() -> Task<void> {
            order.append(QStringLiteral("b1"));
            co_return;
        };
        Task<void> a1 = queue.run(QStringLiteral("a"), slow);
        Task<void> a2 = queue.run(QStringLiteral("a"), next);
        Task<void> a3 = queue.run(QStringLiteral("a"), last);
        Task<void> b1 = queue.run(QStringLiteral("b"), other);
        // Before the gate opens a1 has started, a2 and a3 have not, and b1 has already run. Three
        // jobs under "a" count as one pending key, and "b" has dropped out again.
        QCOMPARE(order, (QStringList{QStringLiteral("a1 start"), QStringLiteral("b1")}));
        QCOMPARE(queue.pendingKeys(), 1);
        gate.complete();
        await(std::move(a1));
        // The error reaches whoever awaits a2 and nobody else; a3 still runs after it, and the key
        // is released in the end.
        QVERIFY(awaitError(std::move(a2)));
        await(std::move(a3));
        await(std::move(b1));
        QCOMPARE(order, (QStringList{QStringLiteral("a1 start"), QStringLiteral("b1"), QStringLiteral("a1 end"),
                                     QStringLiteral("a2"), QStringLiteral("a3")}));
        QCOMPARE(queue.pendingKeys(), 0);
    }

    void boxBackend() {
        auto store = std::make_shared<MemoryBoxStore>();
        auto backend = std::make_shared<KavelinWorkspaceBoxMessagePersistentBackend>(store);
        // This first write also opens the box; before it store->box is null and could not be used
        // on the next line.
        await(backend->write(QStringLiteral("k"), QStringLiteral("{\"a\":1}")));
        store->box->values.insert(QStringLiteral("not text"), Json(3));
        QCOMPARE(await(backend->read(QStringLiteral("k"))), std::optional<QString>(QStringLiteral("{\"a\":1}")));
        // The number put in by hand is left out, since the backend deals in texts alone. Removing
        // an absent key below is no error.
        QCOMPARE(await(backend->readAll()).keys(), QStringList{QStringLiteral("k")});
        await(backend->remove({QStringLiteral("k"), QStringLiteral("absent")}));
        QCOMPARE(await(backend->read(QStringLiteral("k"))), std::nullopt);
        // Five operations and one opening: the backend keeps the box it was given.
        QCOMPARE(store->opens, 1);
        QCOMPARE(store->openedNames, QStringList{QStringLiteral("kavelin_workspace_message_pages_v1")});
        // A box that cannot be opened is not asked for again.
        auto refused = std::make_shared<MemoryBoxStore>();
        refused->refuse = true;
        KavelinWorkspaceMessagePersistentCache cache(std::make_shared<KavelinWorkspaceBoxMessagePersistentBackend>(refused),
                                                     *_clock);
        QVERIFY(!await(cache.synchronizeActor(pagestest::kUser)));
        // The store would open the box now, but the refusal is remembered: the second call fails
        // as well and the count of openings stays at 1.
        refused->refuse = false;
        QVERIFY(!await(cache.synchronizeActor(pagestest::kUser)));
        QCOMPARE(refused->opens, 1);
    }

    // The program's cache belongs to the root in charge and runs on its clock: a root made after
    // another (as each test makes its own) neither sees the first one's pages nor its time.
    void sharedCacheFollowsTheRoot() {
        const auto page = pagestest::pageOf({pagestest::message("m1", "2026-01-10T09:00:00Z")});
        const auto address = pagestest::addressOf(pagestest::kUser);
        TestServices first;
        first.fakeClock().setNow(inboxAt("2026-01-10T12:00:00Z"));
        first.plugins().add<BoxStore>(std::make_shared<MemoryBoxStore>());
        const auto firstCache = sharedKavelinWorkspaceMessagePersistentCache();
        QCOMPARE(sharedKavelinWorkspaceMessagePersistentCache(), firstCache);
        await(firstCache->remember(address, page, pagestest::always()));
        {
            // While this root exists the shared function answers with a cache of its own, over its
            // own empty store. Once the block ends, the first root is in charge again and gets
            // back the very same cache.
            TestServices second;
            second.fakeClock().setNow(inboxAt("2026-01-10T12:00:00Z"));
            second.plugins().add<BoxStore>(std::make_shared<MemoryBoxStore>());
            const auto secondCache = sharedKavelinWorkspaceMessagePersistentCache();
            QVERIFY(secondCache != firstCache);
            QCOMPARE(await(secondCache->read(address)), std::nullopt);
            await(secondCache->remember(address, page, pagestest::always()));
            QVERIFY(await(secondCache->read(address)).has_value());
            // Moves the second clock alone. Its page expires, whereas the first root is still at
            // noon and can read its page at the end.
            second.fakeClock().advance(seconds(900));
            QCOMPARE(await(secondCache->read(address)), std::nullopt);
        }
        QCOMPARE(sharedKavelinWorkspaceMessagePersistentCache(), firstCache);
        QCOMPARE(pagestest::idsOf(await(firstCache->read(address))), QStringList{QStringLiteral("m1")});
    }

private:
    // A new process over the same box.
    void restart() { _cache = std::make_unique<KavelinWorkspaceMessagePersistentCache>(_backend, *_clock); }

    // Declared before the cache, which refers to it, so that it is destroyed after the cache.
    std::unique_ptr<FakeClock> _clock;
    // Shared with the cache and kept by restart(), which is how entries outlive the cache that
    // wrote them.
    std::shared_ptr<HeldPageBackend> _backend;
    std::unique_ptr<KavelinWorkspaceMessagePersistentCache> _cache;
};

// Registers both classes with the test program. Since they use Q_OBJECT inside a .cpp, the moc
// output has to be included after them.
KAVELIN_TEST(PersistentPageFormatTest)
KAVELIN_TEST(PersistentPageCacheTest)
#include "persistent_pages_test.moc"
