/*
 * Checks the identity string built for a message's audio, and the choice of a playable URL for a
 * track. Identity tests build a message with one audio entry, resolve its media and pass both to
 * buildVoiceTrackIdentity(), which returns the string or throws a logic_error. The URL test
 * changes one track step by step and watches which source wins.
 */
#include "support/test_registry.h"

#include "media_fixture.h"
#include "chat_media/chat_media_resolver.h"
#include "voice_playback/voice_track.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The fixture messages carry one medium, so the first is the one under test; value(0) gives a
// default medium if nothing was resolved.
ChatResolvedMedia audioOf(const Message &message) { return ChatMediaResolver::resolveMessage(message).media().value(0); }

Message voiceMessage(MessageFields fields, const QString &path = QStringLiteral("conv/voice/n1.ogg")) {
    fields.type = QStringLiteral("voice");
    fields.media = {mediaEntry(path, QStringLiteral("audio/ogg"))};
    return mediaMessage(std::move(fields));
}

// Returns the text of the refusal, or an empty string if an identity was built. Only logic_error
// is caught, so another kind of exception still fails the test.
QString identityError(const Message &message) {
    try {
        buildVoiceTrackIdentity(message, audioOf(message));
    } catch (const std::logic_error &error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}

Task<std::optional<QString>> answer(std::optional<QString> value) { co_return value; }

} // namespace

// The identity of a message's audio and the way from a track to a playable URL.
class VoiceTrackTest final : public QObject {
    Q_OBJECT
private slots:
    void legacyIdentityUsesTheClientId() {
        MediaBackend backend(false);
        // The input is untidy on purpose: the client id loses its spaces and the conversation is
        // lowercased, so C-Conv becomes c-conv in the identity.
        const Message message = voiceMessage({.convId = QStringLiteral("C-Conv"), .clientMessageId = QStringLiteral(" cid-1 ")});
        QCOMPARE(buildVoiceTrackIdentity(message, audioOf(message)),
                 QStringLiteral("workspace:legacy|conversation:c-conv|message:cid-1|index:0|bucket:chat_media|path:conv/voice/n1.ogg"));
    }

    void externalIdWhenThereIsNoMessageKey() {
        MediaBackend backend(false);
        // A blank id counts as no id: the message part stays empty and the external id is added
        // after it. With neither, as checked below, the identity is refused.
        const Message message = voiceMessage({.id = QStringLiteral(" "), .externalMessageId = QStringLiteral("wamid.9")});
        const QString identity = buildVoiceTrackIdentity(message, audioOf(message));
        QVERIFY2(identity.contains(QStringLiteral("|message:|external:wamid.9|")), qPrintable(identity));
        QCOMPARE(identityError(voiceMessage({.id = QStringLiteral(" ")})),
                 QStringLiteral("Audio identity requires a stable message identifier."));
    }

    void workspaceIdentityNeedsMatchingIds() {
        MediaBackend backend(false);
        const QString ws = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");
        // One workspace id is in upper case and the other in lower case: they still match, and the
        // identity carries the lower-case form.
        const Message matching = voiceMessage(
            {.metadata = Json{{"workspace_scoped", true}, {"workspace_id", ws.toUpper()}, {"kavelin_workspace_id", ws}}});
        QVERIFY(buildVoiceTrackIdentity(matching, audioOf(matching)).startsWith(QStringLiteral("workspace:") + ws + "|"));
        // The two ids are equal here, but equality is not enough, since ws-1 is not a UUID.
        const Message notUuid = voiceMessage(
            {.metadata = Json{{"workspace_scoped", true}, {"workspace_id", "ws-1"}, {"kavelin_workspace_id", "ws-1"}}});
        QCOMPARE(identityError(notUuid), QStringLiteral("Workspace audio identity requires matching canonical workspace UUIDs."));
        const Message noConversation = voiceMessage(
            {.convId = QStringLiteral(" "),
             .metadata = Json{{"workspace_scoped", true}, {"workspace_id", ws}, {"kavelin_workspace_id", ws}}});
        QCOMPARE(identityError(noConversation), QStringLiteral("Workspace audio identity requires conversation_id."));
    }

    void resignedUrlsKeepTheIdentity() {
        MediaBackend backend(false);
        // Two signatures of one object differ only in their token, which must stay out of the
        // identity.
        const auto withToken = [](const char *token) {
            return voiceMessage({}, QStringLiteral("https://h/storage/v1/object/sign/chat_media/conv/v.ogg?token=") +
                                        QLatin1String(token));
        };
        const Message one = withToken("aaa");
        const Message two = withToken("bbb");
        QCOMPARE(buildVoiceTrackIdentity(one, audioOf(one)), buildVoiceTrackIdentity(two, audioOf(two)));
    }

    void resolutionOrder() {
        MediaBackend backend;
        backend.put(QStringLiteral("chat_media"), QStringLiteral("conv/voice/n1.ogg"), QByteArray("ogg"), "audio/ogg");
        VoiceTrack track;
        track.id = QStringLiteral("t1");
        track.url = QStringLiteral(" https://cdn.example/n1.ogg ");
        track.storagePath = QStringLiteral("conv/voice/n1.ogg");
        // A blank answer counts as no answer, so the resolver falls through to storage, which
        // comes before the track's own url.
        track.resolveUrl = []() { return answer(QStringLiteral("  ")); };
        const auto fromStorage = await(VoiceTrackUrlResolver::resolve(track));
        QVERIFY(fromStorage && fromStorage->contains(QStringLiteral("conv/voice/n1.ogg?token=")));
        // Nothing is stored at this path, so the url is the last resort, and it comes back without
        // its surrounding spaces.
        track.storagePath = QStringLiteral("conv/voice/missing.ogg");
        QCOMPARE(await(VoiceTrackUrlResolver::resolve(track)), std::optional<QString>(QStringLiteral("https://cdn.example/n1.ogg")));
        // With a real answer, the track's resolver beats the url, and its answer is trimmed too.
        track.resolveUrl = []() { return answer(QStringLiteral(" https://fresh.example/n1.ogg ")); };
        QCOMPARE(await(VoiceTrackUrlResolver::resolve(track)),
                 std::optional<QString>(QStringLiteral("https://fresh.example/n1.ogg")));
        QCOMPARE(VoiceTrack{}.displayTitle(), QStringLiteral("Note vocale"));
    }
};

KAVELIN_TEST(VoiceTrackTest)
#include "voice_track_test.moc"
