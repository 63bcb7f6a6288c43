/*
 * Checks the rules that turn a chat media reference into a descriptor, a storage bucket and path,
 * a MIME type, a file name or a subtitle. Table tests pair a _data slot with the slot of the same
 * name: the first fills rows, the second reads them back with QFETCH and compares one call's
 * result. Most tests call the rule directly or fill a ChatResolvedMediaFields by hand, while the
 * local reference tests also send whole messages through ChatMediaResolver::resolveMessage. Qt
 * Test runs init() and cleanup() around each test and each table row, so the services are fresh
 * every time while the fake clock is shared by the whole class.
 */
#include "support/test_registry.h"
#include "support/test_services.h"

#include "media_fixture.h"
#include "chat_media/chat_media_fallbacks.h"
#include "chat_media/chat_media_local_reference_policy.h"
#include "chat_media/chat_media_path_support.h"
#include "chat_media/chat_media_resolver.h"
#include "chat_media/chat_media_storage_access_policy.h"
#include "chat_media/chat_media_url_normalizer.h"
#include "chat_media/chat_resolved_media.h"

#include <QTest>
#include <optional>

using namespace kavelin::message;

namespace {

// Used by three tests that rely on different parts of it: the bucket and path (chat_media,
// conv/a.jpg), the non-blank token that makes it a valid signed URL, and the last segment a.jpg as
// a file name. Changing any part changes their expected values.
const QString signedChat =
    QStringLiteral("https://api.kavelin.test/storage/v1/object/sign/chat_media/conv/a.jpg?token=abc.def");

// Takes the fields by value, so a test can pass its local f, change one field and build the next
// descriptor from the same record; only the parameter's copy is moved from.
ChatResolvedMedia descriptor(ChatResolvedMediaFields f) { return ChatResolvedMedia(std::move(f)); }

} // namespace

// The descriptor record and the pure reference rules: what a copy may change, the fingerprint,
// storage references of every form, private buckets, local references and the French texts.
class MediaRulesTest final : public QObject {
    Q_OBJECT
private slots:
    // emplace destroys any earlier services before building new ones on _clock, with no plugins.
    void init() { _root.emplace(_clock, TestServices::Plugins::none); }
    // Also runs after a failed check, so the services of one row do not live on into the next.
    void cleanup() { _root.reset(); }

    // copyWith hands the fields to a callback; what the callback leaves alone is carried over to
    // the new descriptor.
    void copyClearsOnlyClearableFields() {
        ChatResolvedMediaFields f;
        f.id = QStringLiteral("m1:media:0");
        f.resolvedUrl = QStringLiteral("https://x/a.png");
        f.signedUrl = QStringLiteral("https://x/sign");
        f.mimeType = QStringLiteral("image/png");
        const ChatResolvedMedia media = descriptor(f);
        // signedUrl is optional, so reset() makes it absent; resolvedUrl is a plain string and can
        // only be emptied, as the chained copy below does.
        const ChatResolvedMedia copy = media.copyWith([](ChatResolvedMediaFields &c) { c.signedUrl.reset(); });
        QVERIFY(!copy.signedUrl());
        QCOMPARE(copy.resolvedUrl(), QStringLiteral("https://x/a.png")); // absent keeps
        QCOMPARE(copy.copyWith([](ChatResolvedMediaFields &c) { c.resolvedUrl.clear(); }).resolvedUrl(), QString());
        QCOMPARE(copy.mimeType(), QStringLiteral("image/png"));
    }

    // The same record is reused throughout, so each step builds on the fields set before it.
    void retryBlockAndImageLike() {
        ChatResolvedMediaFields f;
        // isRetryBlocked() is given no time, so the deadlines are set relative to _clock, the
        // clock the services were built with.
        f.retryAfter = _clock.now().plusMicros(seconds(30));
        QVERIFY(descriptor(f).isRetryBlocked());
        // One microsecond past the deadline is enough to lift the block, and the retrying status
        // does not bring it back: the time decides, not the status.
        f.retryAfter = _clock.now().plusMicros(-1);
        f.previewValidationStatus = ChatMediaPreviewValidationStatus::retrying;
        QVERIFY(!descriptor(f).isRetryBlocked());
        // The kind says file, yet an image MIME type makes the descriptor image-like; switching
        // only the MIME type to PDF turns that off.
        f.kind = ChatResolvedMediaKind::file;
        f.mimeType = QStringLiteral("image/png");
        QVERIFY(descriptor(f).isImageLike());
        f.mimeType = QStringLiteral("application/pdf");
        QVERIFY(!descriptor(f).isImageLike());
    }

    void effectiveStorageAndFingerprint() {
        ChatResolvedMediaFields f;
        // A blank storageObjectPath counts as missing, so the lookup moves on to storagePath and
        // trims it to conv/a.png. When both are blank the result is an empty optional, not an
        // empty string.
        f.storageObjectPath = QStringLiteral("   ");
        f.storagePath = QStringLiteral("  conv/a.png ");
        QCOMPARE(descriptor(f).effectiveStoragePath(), std::optional<QString>(QStringLiteral("conv/a.png")));
        f.storagePath = QStringLiteral(" ");
        QVERIFY(!descriptor(f).effectiveStoragePath());
        ChatResolvedMediaFields bare;
        bare.id = QStringLiteral(" m1:media:0 ");
        bare.kind = ChatResolvedMediaKind::image;
        bare.mimeType = QStringLiteral("Image/PNG");
        bare.rawReference = QStringLiteral("a.png");
        bare.normalizedPath = QStringLiteral("a.png");
        bare.sourceLabel = QStringLiteral("media[0]");
        bare.sourceChannel = QStringLiteral("WhatsApp");
        // Ten parts joined by bars. The id is trimmed, channel and MIME type are lowercased, and
        // unset fields still keep their place, which gives the three bars in a row. Changing the
        // order or dropping an empty part would change the fingerprint of unchanged media.
        QCOMPARE(descriptor(bare).fingerprint(), QStringLiteral("m1:media:0|whatsapp|image|image/png|a.png|a.png|||media[0]|0"));
    }

    void storageContextOfChannel_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("visitor");
        QTest::newRow("visitors") << "visitors" << true;
        QTest::newRow("capital") << "Visitor" << true;
        QTest::newRow("webvisitor") << "WEBVISITOR" << true;
        // Case is ignored but blanks are not trimmed, so this value does not count as a visitor
        // channel.
        QTest::newRow("leading blank") << " visitor" << false;
        QTest::newRow("whatsapp") << "whatsapp" << false;
    }
    void storageContextOfChannel() {
        QFETCH(QString, channel);
        QFETCH(bool, visitor);
        // Only visitor or not is compared, so a false row does not say which other context was
        // chosen.
        QCOMPARE(resolveChatMediaStorageContextForChannel(channel) == ChatMediaStorageContext::visitor, visitor);
    }

    void rawPathNormalisation_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // Local absolute paths keep their separators; only surrounding blanks are removed, as the
        // next row shows.
        QTest::newRow("drive letter kept") << "C:\\Users\\a\\photo.jpg" << "C:\\Users\\a\\photo.jpg";
        QTest::newRow("absolute kept") << " /home/a/photo.jpg " << "/home/a/photo.jpg";
        // Several steps at once: the query and fragment are cut, the backslash becomes a slash,
        // the double slash collapses, and the repeated chat/ prefix shrinks to one, leaving
        // chat/conv/x/y.jpg.
        QTest::newRow("chat prefixes") << "chat/chat/chat/conv//x\\y.jpg?token=1#frag" << "chat/conv/x/y.jpg";
        // Everything through object/public/ is dropped, even with a folder in front of it, so the
        // result starts at the bucket name.
        QTest::newRow("storage prefix") << "x//storage/v1/object/public/chat_media//a.png" << "chat_media/a.png";
        QTest::newRow("blank") << "   " << "";
    }
    void rawPathNormalisation() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ChatMediaUrlNormalizer::normalizeRawPath(input), expected);
    }

    void storageReferences_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<QString>("bucket"); // empty: no reference
        QTest::addColumn<QString>("path");
        QTest::newRow("public url") << "https://api.kavelin.test/storage/v1/object/public/chat_media/conv/a.jpg" << ""
                                    << "chat_media" << "conv/a.jpg";
        QTest::newRow("signed url") << signedChat << "" << "chat_media" << "conv/a.jpg";
        // The path is percent-decoded and loses its query: a%20b.jpg?token=t becomes "a b.jpg".
        QTest::newRow("encoded name") << "https://h/storage/v1/object/sign/chat_media/a%20b.jpg?token=t" << ""
                                      << "chat_media" << "a b.jpg";
        QTest::newRow("wa prefix") << "wa_media/wa/voice/n.ogg" << "" << "wa_media" << "wa/voice/n.ogg";
        // conv is not a known bucket, so it stays in the path and the default bucket chat_media is
        // used. The UUID folder in the next row is treated the same way.
        QTest::newRow("plain folder") << "conv/a.jpg" << "" << "chat_media" << "conv/a.jpg";
        QTest::newRow("uuid first part") << "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001/a.jpg" << "" << "chat_media"
                                         << "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001/a.jpg";
        QTest::newRow("bare name") << "a.jpg" << "" << "chat_media" << "a.jpg";
        // A hint replaces the default bucket only when the reference names none; the next row
        // shows a named bucket winning over it.
        QTest::newRow("bare name hint") << "a.jpg" << "quick-replies" << "quick-replies" << "a.jpg";
        QTest::newRow("hint not over named bucket") << "wa_media/x.ogg" << "other-bucket" << "wa_media" << "x.ogg";
        QTest::newRow("other host") << "https://cdn.example/a.jpg" << "" << "" << "";
        QTest::newRow("local path") << "/home/a.jpg" << "" << "" << "";
    }
    void storageReferences() {
        QFETCH(QString, text);
        QFETCH(QString, hint);
        QFETCH(QString, bucket);
        QFETCH(QString, path);
        // An empty hint column is passed as nullopt, so those rows test a call without a hint
        // rather than one with an empty bucket name.
        const auto ref = ChatMediaUrlNormalizer::tryExtractStorageRef(
            text, hint.isEmpty() ? std::nullopt : std::optional<QString>(hint));
        if (bucket.isEmpty()) {
            // The message tests ref again because ref is empty exactly when this check passes.
            QVERIFY2(!ref, qPrintable(ref ? ref->bucket + "/" + ref->path : QString()));
            return;
        }
        // QVERIFY returns from the test on failure, so ref is not dereferenced below when it is
        // empty.
        QVERIFY(ref);
        QCOMPARE(ref->bucket, bucket);
        QCOMPARE(ref->path, path);
    }

    // The two answers are not opposites: a signed link into a public bucket, a foreign host and a
    // bare storage path are false for both. mustResolve is true only for storage URLs of a private
    // bucket that lack a usable token.
    void bucketRules_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("validSigned");
        QTest::addColumn<bool>("mustResolve");
        QTest::newRow("signed private") << signedChat << true << false;
        // The token is present but decodes to a single blank, which counts as no token, so the
        // link has to be resolved again before it is probed.
        QTest::newRow("signed blank token")
            << "https://h/storage/v1/object/sign/chat_media/a.jpg?token=%20" << false << true;
        QTest::newRow("public of private") << "https://h/storage/v1/object/public/wa_media/a.ogg" << false << true;
        QTest::newRow("signed of public bucket")
            << "https://h/storage/v1/object/sign/galbern-assets/a.pdf?token=t" << false << false;
        QTest::newRow("public of public bucket") << "https://h/storage/v1/object/public/galbern-assets/a.pdf" << false
                                                 << false;
        QTest::newRow("other host") << "https://cdn.example/a.jpg" << false << false;
        QTest::newRow("storage path") << "chat_media/a.jpg" << false << false;
    }
    void bucketRules() {
        QFETCH(QString, url);
        QFETCH(bool, validSigned);
        QFETCH(bool, mustResolve);
        QCOMPARE(ChatMediaStorageAccessPolicy::isValidSignedUrl(url), validSigned);
        QCOMPARE(ChatMediaStorageAccessPolicy::mustResolveBeforeDirectProbe(url), mustResolve);
    }

    void privateBuckets() {
        // The padded upper-case entry shows that bucket names are trimmed and compared without
        // regard to case. The name is passed as the message so a failure tells which bucket broke.
        for (const char *bucket : {"chat_media", " WA_MEDIA ", "mirlak-template-draft-media", "quendo-kavelin-media"})
            QVERIFY2(ChatMediaStorageAccessPolicy::requiresSignedUrl(QString::fromLatin1(bucket)), bucket);
        QVERIFY(!ChatMediaStorageAccessPolicy::requiresSignedUrl(QStringLiteral("galbern-assets")));
        QVERIFY(!ChatMediaStorageAccessPolicy::requiresSignedUrl(std::nullopt));
    }

    void mimeAndNames() {
        QCOMPARE(ChatMediaUrlNormalizer::inferMimeType(QStringLiteral("  Image/JPEG "), std::nullopt, std::nullopt),
                 QStringLiteral("image/jpeg"));
        // Only the "audio/" part is compared, which leaves the exact subtype open.
        QCOMPARE(ChatMediaUrlNormalizer::inferMimeType(std::nullopt, QStringLiteral("note.ogg"), std::nullopt).left(6),
                 QStringLiteral("audio/"));
        QCOMPARE(ChatMediaUrlNormalizer::inferMimeType(std::nullopt, std::nullopt, std::nullopt),
                 QStringLiteral("application/octet-stream"));
        // The order for a name is: the given name, trimmed; then the last segment of the URL
        // without its query; then the fallback label. A blank URL yields no name, so the third
        // check ends at Fichier.
        QCOMPARE(ChatMediaUrlNormalizer::inferFileName(std::nullopt, QStringLiteral("Fichier"), signedChat),
                 QStringLiteral("a.jpg"));
        QCOMPARE(ChatMediaUrlNormalizer::inferFileName(QStringLiteral(" recu.pdf "), QStringLiteral("Fichier"), signedChat),
                 QStringLiteral("recu.pdf"));
        QCOMPARE(ChatMediaUrlNormalizer::inferFileName(std::nullopt, QStringLiteral("Fichier"), QStringLiteral(" ")),
                 QStringLiteral("Fichier"));
        QVERIFY(ChatMediaUrlNormalizer::looksLikePdf(QStringLiteral("FACTURE.PDF"), std::nullopt, std::nullopt));
    }

    void pathSupport() {
        // The bucket prefix is matched without regard to case, but the rest keeps its own:
        // Conv/A.png is not lowercased.
        QCOMPARE(stripChatMediaBucketPrefix(QStringLiteral("Chat_Media/Conv/A.png"), QStringLiteral("chat_media")),
                 QStringLiteral("Conv/A.png"));
        // The wa/voice folder decides here, even against an explicit chat_media prefix.
        QCOMPARE(inferChatMediaFallbackBucket(QStringLiteral("chat_media/wa/voice/n.ogg")),
                 std::optional<QString>(QStringLiteral("wa_media")));
        QCOMPARE(inferChatMediaFallbackBucket(QStringLiteral("conv/a.png")),
                 std::optional<QString>(QStringLiteral("chat_media")));
        // Backslashes count as separators and the wa/voice folder may sit below another one. The
        // explicit bucket is preferred here because it suits that folder; chat_media in the next
        // line does not.
        QVERIFY(shouldPreferChatMediaExplicitFallbackBucket(QStringLiteral("x\\wa\\voice\\n.ogg"), QStringLiteral("wa_media")));
        QVERIFY(!shouldPreferChatMediaExplicitFallbackBucket(QStringLiteral("wa/voice/n.ogg"), QStringLiteral("chat_media")));
        QVERIFY(splitChatMediaBucketPrefixedPath(QStringLiteral("quick-replies/a.png")));
        QVERIFY(!splitChatMediaBucketPrefixedPath(QStringLiteral("chat/a.png"))); // "chat" alone is no bucket here
        // Naming a known bucket is not enough: this path, whose last part has no extension, is not
        // split.
        QVERIFY(!splitChatMediaBucketPrefixedPath(QStringLiteral("wa_media/readme")));
    }

    // Local references open files on this machine: only our own outbox entries may carry them,
    // and a host in a file: URI or a UNC path is never accepted.
    void localReferenceRefusal_data() {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<bool>("fromServer");
        QTest::addColumn<bool>("fromOutbox");
        QTest::newRow("file uri") << "file:///home/a/photo.jpg" << false << true;
        QTest::newRow("file uri localhost") << "file://localhost/home/a.jpg" << false << true;
        QTest::newRow("file uri host") << "file://server/share/a.jpg" << false << false;
        // After the empty host the path itself begins with two slashes, which makes it a UNC path
        // in file: form, so it is refused even from the outbox.
        QTest::newRow("file uri four slashes") << "file:////server/share/a.jpg" << false << false;
        QTest::newRow("unc") << "\\\\server\\share\\a.jpg" << false << false;
        QTest::newRow("unc slashes") << "//server/share/a.jpg" << false << false;
        QTest::newRow("absolute") << "/home/a/photo.jpg" << false << true;
        QTest::newRow("drive") << "C:\\Users\\a\\photo.jpg" << false << true;
        QTest::newRow("content") << "content://media/external/1" << false << true;
        QTest::newRow("blob") << "blob:https://x/1" << false << true;
        QTest::newRow("https") << "https://cdn.example/a.jpg" << true << true;
        QTest::newRow("storage path") << "chat/conv/a.jpg" << true << true;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << true << true;
        // Starts with a slash like /home/a/photo.jpg, but it is a storage path and not a local
        // file, so a server row may carry it.
        QTest::newRow("storage url path") << "/storage/v1/object/public/chat_media/conv/a.jpg" << true << true;
    }
    void localReferenceRefusal() {
        QFETCH(QString, reference);
        QFETCH(bool, fromServer);
        QFETCH(bool, fromOutbox);
        // The two messages differ only in isOutbox, so any difference between the answers comes
        // from the origin alone.
        const Message server = mediaMessage({});
        const Message outbox = mediaMessage({.isOutbox = true});
        QCOMPARE(ChatMediaLocalReferencePolicy::accepts(server, reference), fromServer);
        QCOMPARE(ChatMediaLocalReferencePolicy::accepts(outbox, reference), fromOutbox);

        // A server row naming it as its medium gets a refusal, never the reference itself.
        const Message row = mediaMessage({.media = {mediaEntry(reference)}});
        const auto media = ChatMediaResolver::resolveMessage(row).media();
        // A refused reference still yields one entry, so the message shows a fallback instead of
        // losing its attachment.
        QCOMPARE(media.size(), 1);
        if (!fromServer) {
            QCOMPARE(media.first().previewError(), std::optional<QString>(QStringLiteral("local_reference_refused")));
            QVERIFY(media.first().rawReference().isEmpty());
            QCOMPARE(media.first().previewValidationStatus(), ChatMediaPreviewValidationStatus::fallbackReady);
        } else {
            QCOMPARE(media.first().rawReference(), reference);
        }
    }

    void refusedLocalCopyFallsBackToRemoteReference() {
        MessageMedia entry = mediaEntry(QStringLiteral("conv/a.jpg"));
        // The entry now has both a remote reference and a local path. The outbox message uses the
        // local path; the server message drops it and uses conv/a.jpg instead of ending in a
        // refusal.
        entry.localPath = QStringLiteral("C:\\Users\\agent\\a.jpg");
        const auto server = ChatMediaResolver::resolveMessage(mediaMessage({.media = {entry}})).media();
        QCOMPARE(server.first().rawReference(), QStringLiteral("conv/a.jpg"));
        const auto outbox = ChatMediaResolver::resolveMessage(mediaMessage({.media = {entry}, .isOutbox = true})).media();
        QCOMPARE(outbox.first().rawReference(), QStringLiteral("C:\\Users\\agent\\a.jpg"));
    }

    void fallbackSubtitles_data() {
        // Both enums travel through the table as int and are cast back in the test, so neither
        // needs to be a table column type.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        using S = ChatMediaPreviewValidationStatus;
        using K = ChatResolvedMediaKind;
        // Status is looked at first: while retrying, even an http_404 error does not change the
        // text.
        QTest::newRow("retrying wins") << int(S::retrying) << "http_404" << int(K::image)
                                       << "Serveur media temporairement indisponible. Nouvelle tentative en cours.";
        // Qt Test decodes these narrow literals as UTF-8, so the file must stay in that encoding
        // for the accented texts to match.
        QTest::newRow("validating") << int(S::validating) << "" << int(K::image) << "Validation de l'aperçu en cours.";
        // Error codes are trimmed and matched without regard to case, and a recognised one wins
        // over the text for the kind, here pdf.
        QTest::newRow("missing path") << int(S::failed) << " MISSING_PATH " << int(K::pdf)
                                      << "Chemin media manquant. Ouvrir le fichier si disponible.";
        QTest::newRow("resolve failed") << int(S::failed) << "resolve_failed" << int(K::audio)
                                        << "Resolution du media impossible. Ouvrir ou telecharger.";
        // The code still matches with something after it, as does provider_unavailable:network
        // below.
        QTest::newRow("invalid link") << int(S::fallbackReady) << "http_404_gone" << int(K::image)
                                      << "Le lien media n'est plus valide. Ouvrir ou relancer le chargement.";
        QTest::newRow("provider") << int(S::failed) << "provider_unavailable:network" << int(K::file)
                                  << "Serveur média indisponible. Réessayez dans quelques instants.";
        // Without an error the kind picks the text; a sticker shares the image wording and an
        // unknown kind gets the general one.
        QTest::newRow("sticker") << int(S::fallbackReady) << "" << int(K::sticker)
                                 << "Previsualisation image impossible. Ouvrir le fichier.";
        QTest::newRow("video") << int(S::failed) << "" << int(K::video)
                               << "Previsualisation video impossible. Ouvrir le fichier.";
        QTest::newRow("other") << int(S::failed) << "" << int(K::unknown)
                               << "Fichier non previsualisable. Utilisez Ouvrir/Telecharger.";
    }
    void fallbackSubtitles() {
        QFETCH(int, status);
        QFETCH(QString, error);
        QFETCH(int, kind);
        QFETCH(QString, text);
        ChatResolvedMediaFields f;
        f.previewValidationStatus = ChatMediaPreviewValidationStatus(status);
        // An empty column leaves previewError unset, so these rows test a descriptor with no error
        // at all.
        if (!error.isEmpty()) f.previewError = error;
        f.kind = ChatResolvedMediaKind(kind);
        QCOMPARE(ChatMediaFallbacks::previewSubtitle(descriptor(f)), text);
    }

    void titles() {
        ChatResolvedMediaFields f;
        // A blank name counts as missing. The title is then Fichier, or the caller's own fallback
        // when one is passed.
        f.fileName = QStringLiteral("  ");
        QCOMPARE(ChatMediaFallbacks::title(descriptor(f)), QStringLiteral("Fichier"));
        QCOMPARE(ChatMediaFallbacks::title(descriptor(f), QStringLiteral("Image")), QStringLiteral("Image"));
        f.fileName = QStringLiteral(" recu.pdf ");
        QCOMPARE(ChatMediaFallbacks::title(descriptor(f)), QStringLiteral("recu.pdf"));
    }

    void emojiOnly_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("emoji");
        // A skin tone or variation selector after the base emoji does not spoil the match, and
        // neither do blanks around or between emoji.
        QTest::newRow("thumbs up skin tone") << QString::fromUtf8("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD") << true;
        QTest::newRow("heart with selector") << QString::fromUtf8("\xE2\x9D\xA4\xEF\xB8\x8F") << true;
        QTest::newRow("several spaced") << QString::fromUtf8(" \xF0\x9F\x98\x80  \xF0\x9F\x8E\x89 ") << true;
        // The literal is split because a hex escape takes in every hex digit that follows; joined,
        // the letter a would become part of the escape. The digit in the next row needs the same
        // split.
        QTest::newRow("emoji and letter") << QString::fromUtf8("\xF0\x9F\x98\x80" "a") << false;
        QTest::newRow("emoji and digit") << QString::fromUtf8("\xF0\x9F\x98\x80" "1") << false;
        // A joiner with no emoji beside it is not enough; like blank text, it gives false.
        QTest::newRow("lone joiner") << QString::fromUtf8("\xE2\x80\x8D") << false;
        QTest::newRow("blank") << "   " << false;
    }
    void emojiOnly() {
        QFETCH(QString, text);
        QFETCH(bool, emoji);
        QCOMPARE(ChatMediaResolver::isEmojiOnly(text), emoji);
    }

private:
    // Declared before _root, which is built from it, so it is constructed first and destroyed
    // last.
    FakeClock _clock;
    // Optional so that init() can build the services and cleanup() can drop them without
    // recreating the test object.
    std::optional<TestServices> _root;
};

// The moc include below is needed because a Q_OBJECT class defined in a .cpp file has its
// meta-object code generated into that .moc file; without it the class would not link.
KAVELIN_TEST(MediaRulesTest)
#include "media_rules_test.moc"
