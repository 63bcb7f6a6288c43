/*
 * Pins down how a chat message becomes the list of media shown for it, by calling
 * ChatMessageMediaAdapter::resolve on messages built by hand. One group of tests varies bodies,
 * payloads and media lists and checks what is read, merged or ignored. Another compares list
 * addresses to show when a remembered list is returned and when a new one is built. Two memos
 * stand behind that, one tied to the message object and one keyed by content. They outlive a
 * single call, so init and cleanup give each test function services of its own.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "media_fixture.h"
#include "chat_media/chat_media_resolution_cache.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_message_media_adapter.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;

namespace {

QString jsonText(const Json &value) { return QString::fromUtf8(json::dump(value)); }

} // namespace

// The media list every view asks for: payload scanning, merging, decoration and both memos.
class MediaAdapterTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test function, so counts such as contentKeyCount start from an empty map.
    void init() { _root.emplace(_clock, TestServices::Plugins::none); }
    void cleanup() { _root.reset(); } // the media caches end with it

    void workspaceMessagesUseOnlyTheirOwnList() {
        const Message message = mediaMessage({.text = QStringLiteral("https://cdn.example/x.png"),
                                              .metadata = Json{{"workspace_scoped", true}}});
        const auto media = ChatMessageMediaAdapter::resolve(message);
        QCOMPARE(media->size(), 1); // only the missing-path card of an image without a reference
        QCOMPARE(media->first().previewError(), std::optional<QString>(QStringLiteral("missing_path")));
    }

    void textMessagesNeverTurnTheirBodyIntoMedia() {
        QVERIFY(ChatMessageMediaAdapter::resolve(
                    mediaMessage({.text = QStringLiteral("https://cdn.example/x.png"), .type = QStringLiteral("Text")}))
                    ->isEmpty());
        // mediaMessage makes an image message unless told otherwise, and for that type the same
        // body is read as the reference.
        const auto media = ChatMessageMediaAdapter::resolve(mediaMessage({.text = QStringLiteral("https://cdn.example/x.png")}));
        QCOMPARE(media->size(), 1);
        QCOMPARE(media->first().rawReference(), QStringLiteral("https://cdn.example/x.png"));
    }

    void bodyPayloadGivesSizeAndThumbnail() {
        const Message message = mediaMessage(
            {.text = jsonText(Json{{"remote_path", "chat_media/conv/p.jpg"},
                                   {"size_bytes", 2048},
                                   {"thumbnail_url", " https://cdn.example/t.jpg "},
                                   {"mime_type", "image/jpeg"}})});
        const auto media = ChatMessageMediaAdapter::resolve(message);
        QCOMPARE(media->size(), 1);
        const ChatResolvedMedia &descriptor = media->first();
        QCOMPARE(descriptor.sizeBytes(), std::optional<qint64>(2048));
        QCOMPARE(descriptor.thumbnailUrl(), std::optional<QString>(QStringLiteral("https://cdn.example/t.jpg")));
        // The first part of remote_path is taken as the bucket: chat_media/conv/p.jpg gives bucket
        // chat_media and path conv/p.jpg.
        QCOMPARE(descriptor.storageBucket(), std::optional<QString>(QStringLiteral("chat_media")));
        QCOMPARE(descriptor.storagePath(), std::optional<QString>(QStringLiteral("conv/p.jpg")));
        QCOMPARE(descriptor.mimeType(), QStringLiteral("image/jpeg"));
        QCOMPARE(descriptor.sourceChannel(), QStringLiteral("whatsapp"));
    }

    void sameReferenceInListAndBodyIsOneMedium() {
        const Message message = mediaMessage(
            {.text = jsonText(Json{{"path", "conv/q.jpg"}, {"fileSize", "77"}, {"thumb", "https://cdn.example/q.jpg"}}),
             .media = {mediaEntry(QStringLiteral("conv/q.jpg"))}});
        const auto media = ChatMessageMediaAdapter::resolve(message);
        QCOMPARE(media->size(), 1);
        // The list entry and the body share conv/q.jpg and are merged by it. Size and thumbnail
        // come from the body, where the size is the text 77 and still becomes a number.
        QCOMPARE(media->first().sizeBytes(), std::optional<qint64>(77));
        QCOMPARE(media->first().thumbnailUrl(), std::optional<QString>(QStringLiteral("https://cdn.example/q.jpg")));
    }

    void bothSpellingsOfAKeyAreRead() {
        const Json payload{{"items", Json::array({Json{{"remotePath", "conv/r1.png"}, {"fileName", "r1.png"}},
                                                  Json{{"remote_path", "conv/r2.png"}, {"file_name", "r2.png"}}})}};
        const auto media = ChatMessageMediaAdapter::resolve(mediaMessage({.interactivePayload = payload}));
        QCOMPARE(media->size(), 2);
        QCOMPARE(media->at(0).fileName(), QStringLiteral("r1.png"));
        QCOMPARE(media->at(1).fileName(), QStringLiteral("r2.png"));
    }

    void nestingDeeperThanFiveLevelsIsIgnored() {
        // The payload itself is level 0; a map at level 4 is read, one at level 5 is not.
        const Json four{{"a", Json{{"b", Json{{"c", Json{{"d", Json{{"path", "conv/deep4.png"}}}}}}}}}};
        // Counting from the payload at 0, a leads to level 1, b to 2, c to 3, d to 4 and e to 5,
        // so this path lies one level too deep.
        const Json five{{"a", Json{{"b", Json{{"c", Json{{"d", Json{{"e", Json{{"path", "conv/deep5.png"}}}}}}}}}}}};
        // An image message without a reference would get a missing-path card and so not be empty.
        // This type gets none, so isEmpty can show that nothing was read.
        const QString type = QStringLiteral("interactive");
        QCOMPARE(ChatMessageMediaAdapter::resolve(mediaMessage({.type = type, .interactivePayload = four}))->size(), 1);
        QVERIFY(ChatMessageMediaAdapter::resolve(
                    mediaMessage({.id = QStringLiteral("m2"), .type = type, .interactivePayload = five}))
                    ->isEmpty());
    }

    // Payloads are server data: a local path or a file: URI in them never becomes a medium.
    void payloadsNeverNameLocalFiles() {
        const Json payload{{"localPath", "C:\\Users\\agent\\secret.pdf"},
                           {"media", Json::array({"file://attacker/share/x.png", "/etc/passwd.txt"})}};
        const auto media = ChatMessageMediaAdapter::resolve(
            mediaMessage({.text = QStringLiteral("\\\\attacker\\share\\y.png"), .interactivePayload = payload}));
        // Looks for words from the unwanted paths rather than for the full paths, so a shortened
        // or converted reference is caught too.
        for (const ChatResolvedMedia &descriptor : *media)
            QVERIFY2(!descriptor.rawReference().contains(QLatin1String("attacker")) &&
                         !descriptor.rawReference().contains(QLatin1String("passwd")) &&
                         !descriptor.rawReference().contains(QLatin1String("secret")),
                     qPrintable(descriptor.rawReference()));
        QVERIFY(media->isEmpty() || media->first().previewError() == QStringLiteral("missing_path"));
    }

    void repeatedCallsReturnTheSameList() {
        const Message message = mediaMessage({.media = {mediaEntry(QStringLiteral("conv/s.png"))}});
        const ChatResolvedMediaList first = ChatMessageMediaAdapter::resolve(message);
        QCOMPARE(ChatMessageMediaAdapter::resolve(message).get(), first.get());
        // Another object with equal content shares the key-map entry.
        const Message twin = mediaMessage({.media = {mediaEntry(QStringLiteral("conv/s.png"))}});
        QCOMPARE(ChatMessageMediaAdapter::resolve(twin).get(), first.get());
        QCOMPARE(ChatMessageMediaAdapter::contentKeyCount(), 1);

        // A newer answer of the resolver replaces the remembered descriptor.
        const ChatResolvedMedia ready = first->first().copyWith([](ChatResolvedMediaFields &f) {
            f.resolvedUrl = QStringLiteral("https://x/sign?token=t");
            f.previewValidationStatus = ChatMediaPreviewValidationStatus::ready;
        });
        // The key is made from the original descriptor, the one in the remembered list, so that
        // the next resolve finds the newer answer for it.
        ChatMediaResolutionCache::store(ChatMediaResolver::resolverCacheKey(message, first->first()), ready);
        const ChatResolvedMediaList hydrated = ChatMessageMediaAdapter::resolve(message);
        // A new list is built rather than the old one being changed, and the last check shows that
        // the new one is remembered in turn.
        QVERIFY(hydrated.get() != first.get());
        QCOMPARE(hydrated->first().resolvedUrl(), QStringLiteral("https://x/sign?token=t"));
        QCOMPARE(ChatMessageMediaAdapter::resolve(message).get(), hydrated.get());
    }

    void signaturesDoNotChangeTheContentKey() {
        // Gives the same file with a different token, as after signing it again. If the token went
        // into the key, each new signature would miss the remembered list.
        const auto signedEntry = [](const char *token) {
            MessageMedia entry = mediaEntry(QStringLiteral("conv/t.png"));
            entry.signedUrl = QStringLiteral("https://h/storage/v1/object/sign/chat_media/conv/t.png?token=") +
                              QLatin1String(token);
            return entry;
        };
        QCOMPARE(ChatMessageMediaAdapter::adapterCacheKey(mediaMessage({.media = {signedEntry("one")}})),
                 ChatMessageMediaAdapter::adapterCacheKey(mediaMessage({.media = {signedEntry("two")}})));
        // Backs up the check above, which a key that never changed would also pass.
        QVERIFY(ChatMessageMediaAdapter::adapterCacheKey(mediaMessage({.media = {mediaEntry(QStringLiteral("conv/u.png"))}})) !=
                ChatMessageMediaAdapter::adapterCacheKey(mediaMessage({.media = {mediaEntry(QStringLiteral("conv/t.png"))}})));
    }

    void leastRecentlyUsedKeyIsEvicted() {
        std::vector<Message> messages;
        // The loop includes the capacity itself, giving one message more than the key map holds.
        // All are built before the first resolve, so the objects do not move in the vector
        // afterwards.
        for (int i = 0; i <= ChatMessageMediaAdapter::contentKeyCapacity; ++i)
            messages.push_back(mediaMessage({.id = QStringLiteral("m%1").arg(i),
                                             .media = {mediaEntry(QStringLiteral("conv/%1.png").arg(i))}}));
        const ChatResolvedMediaList oldest = ChatMessageMediaAdapter::resolve(messages.front());
        for (int i = 1; i < ChatMessageMediaAdapter::contentKeyCapacity; ++i) ChatMessageMediaAdapter::resolve(messages[i]);
        // Touch the oldest so that the second becomes the least recently used.
        ChatMessageMediaAdapter::resolve(Message(messages.front().fields()));
        // Adds the one key too many. The touch above used a fresh Message with the same fields,
        // since the original object would be answered from its identity memo.
        ChatMessageMediaAdapter::resolve(messages.back());
        QCOMPARE(ChatMessageMediaAdapter::contentKeyCount(), ChatMessageMediaAdapter::contentKeyCapacity);
        // A fresh copy has to go through the key map, so the same address proves that this entry
        // survived.
        QCOMPARE(ChatMessageMediaAdapter::resolve(Message(messages.front().fields())).get(), oldest.get());
        const auto second = ChatMessageMediaAdapter::resolve(messages[1]); // still in its identity memo
        // The key of messages[1] was evicted, so its copy gets a newly built list. second is still
        // held, so the new list cannot take the old one's address.
        QVERIFY(ChatMessageMediaAdapter::resolve(Message(messages[1].fields())).get() != second.get());
    }

private:
    // Declared before _root, which is built with it, so the clock is destroyed last.
    FakeClock _clock;
    std::optional<TestServices> _root;
};

KAVELIN_TEST(MediaAdapterTest)
#include "media_adapter_test.moc"
