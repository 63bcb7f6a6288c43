/*
 * Checks how a conversation's last message becomes a one-line tile preview: text clean-up, choice
 * of kind, voice duration label, and the finished row with its icon and delivery mark. Tables in
 * the slots ending in _data feed the slots of the same name, which run once per row. The first
 * tests call the resolver's static functions directly; the later ones go through the builder by
 * way of previewRow and look at the whole row. Expected labels are the French strings shown to the
 * user, so a change of wording has to be made here too.
 */
#include "support/test_registry.h"

#include "conversation_list/conversation_tile_preview.h"

#include <QTest>

using namespace kavelin::message;

// Lets the enum travel through QTest::addColumn and QFETCH as a QVariant. It specializes a Qt
// template, so it has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(ConversationPreviewKind)

namespace {
using K = ConversationPreviewKind;

// Puts status and duration last so that most calls can omit them. The braced initializer is
// positional and has a different order, with received at the end, so a change to the builder's
// input fields must be matched here.
std::optional<ConversationTilePreviewRow> previewRow(const QString &text, const QString &type, bool received,
                                                     const QString &status = {},
                                                     std::optional<qint64> durationMs = std::nullopt) {
    return ConversationTilePreviewBuilder::build({text, type, status, durationMs, received});
}
} // namespace

// Qt Test pairs slots by name: renaming a test without its _data slot leaves QFETCH with no table
// to read. Column names must also match the QFETCH variable names, and the streamed values must
// match the column types in order.
class TilePreviewTest : public QObject {
    Q_OBJECT
private slots:
    void sanitizesAndFolds() {
        QCOMPARE(ConversationTilePreviewResolver::sanitize(QStringLiteral("  Bonjour\n\n  à   tous \t")),
                 QStringLiteral("Bonjour à tous"));
        // Matching ignores outer spaces, case and accents, which is why keywords can be compared
        // in plain lowercase ASCII.
        QCOMPARE(ConversationTilePreviewResolver::normalizeMatch(QStringLiteral(" RÉACTION Çà ôù ")),
                 QStringLiteral("reaction ca ou"));
        QVERIFY(ConversationTilePreviewResolver::looksEmojiOnly(QStringLiteral("👍 ❤️")));
        // A family emoji is several code points held together by zero-width joiners, so the
        // joiners must not count as text.
        QVERIFY(ConversationTilePreviewResolver::looksEmojiOnly(QStringLiteral("👨‍👩‍👧")));
        QVERIFY(!ConversationTilePreviewResolver::looksEmojiOnly(QStringLiteral("👍 ok")));
        // Blank input holds no character that is not an emoji, yet it must still be refused.
        QVERIFY(!ConversationTilePreviewResolver::looksEmojiOnly(QStringLiteral("   ")));
    }

    void resolvesKinds_data() {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("type");
        QTest::addColumn<ConversationPreviewKind>("kind");
        QTest::newRow("voice type wins") << "Bonjour" << "ptt" << K::voice;
        QTest::newRow("audio_message") << "" << " Audio_Message " << K::voice;
        // The type also begins with "image", so the sticker test has to come before the general
        // image one.
        QTest::newRow("webp is a sticker before images") << "" << "image/webp" << K::sticker;
        QTest::newRow("reaction type") << "👍" << "reaction" << K::emoji;
        QTest::newRow("application/pdf") << "" << "application/pdf" << K::pdf;
        QTest::newRow("document") << "" << "document" << K::file;
        QTest::newRow("photo type") << "" << "photo_message" << K::image;
        QTest::newRow("clip type") << "" << "clip" << K::video;
        // A text message keeps its words; only exact bracketed placeholders name a medium.
        QTest::newRow("text: image de marque") << "Image de marque" << "text" << K::text;
        QTest::newRow("text: photo") << "photo" << "text" << K::text;
        // "Invoice" contains "voice"; a substring search applied to text messages would turn this
        // row into a voice note.
        QTest::newRow("text: voice in a word") << "Invoice attached" << "text" << K::text;
        QTest::newRow("text: reaction word") << "Réaction 👍" << "text" << K::text;
        // The placeholder must be the whole preview: the emoji after the bracket keeps this one as
        // text, while "[Image]" alone becomes an image.
        QTest::newRow("text: bracketed reaction") << "[Réaction] 👍" << "text" << K::text;
        QTest::newRow("text: [Image]") << "[Image]" << "text" << K::image;
        QTest::newRow("text: [Note vocale]") << "[Note vocale]" << "" << K::voice;
        QTest::newRow("text: [Fichier]") << "[Fichier]" << "chat" << K::file;
        // Other types read the preview's words.
        QTest::newRow("media: reaction word") << "Réaction 👍" << "unsupported" << K::emoji;
        QTest::newRow("media: photo word") << "photo" << "unsupported" << K::image;
        QTest::newRow("media: two emoji") << "👍 🎉" << "unsupported" << K::emoji;
        QTest::newRow("media: note vocale 0:42") << "Note vocale 0:42" << "unsupported" << K::voice;
        QTest::newRow("plain text") << "Merci beaucoup" << "text" << K::text;
    }

    void resolvesKinds() {
        QFETCH(QString, preview);
        QFETCH(QString, type);
        QFETCH(ConversationPreviewKind, kind);
        // The preview is sanitized before it is resolved, but the type is passed raw, so resolve
        // itself has to cope with the padding and capitals of " Audio_Message ".
        QCOMPARE(ConversationTilePreviewResolver::resolve(ConversationTilePreviewResolver::sanitize(preview), type), kind);
    }

    void voiceDurations_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qlonglong>("durationMs");
        QTest::addColumn<QString>("label");
        QTest::newRow("42 s") << "" << 42'400LL << "0:42";
        // Milliseconds are rounded to the nearest second: 41,500 gives 42, and 42,400 in the row
        // above also gives 42.
        QTest::newRow("half rounds up") << "" << 41'500LL << "0:42";
        QTest::newRow("725 s") << "" << 725'000LL << "12:05";
        // 3729 s is 1 h, 2 min and 9 s. Minutes get two digits only once an hour is shown; 42 s
        // stays "0:42".
        QTest::newRow("3729 s") << "" << 3'729'000LL << "1:02:09";
        QTest::newRow("from the text") << "Note vocale 1:05" << 0LL << "1:05";
        QTest::newRow("hours from the text") << "durée 1:02:09" << 0LL << "1:02:09";
        QTest::newRow("none") << "Note vocale" << 0LL << "";
    }

    void voiceDurations() {
        QFETCH(QString, text);
        QFETCH(qlonglong, durationMs);
        QFETCH(QString, label);
        // A zero in the table means that no duration is known and is passed as nullopt, which
        // leaves the text as the only source of a label.
        const auto got = ConversationTilePreviewResolver::voiceDurationLabel(
            text, durationMs > 0 ? std::optional<qint64>(durationMs) : std::nullopt);
        QCOMPARE(got.value_or(QString()), label);
    }

    void buildsRows_data() {
        QTest::addColumn<QString>("preview");
        QTest::addColumn<QString>("type");
        QTest::addColumn<bool>("received");
        QTest::addColumn<qlonglong>("durationMs");
        QTest::addColumn<QString>("shown");
        // Icons are held as int, so their enum needs no meta-type declaration of its own.
        QTest::addColumn<int>("icon");
        QTest::newRow("voice received, no duration") << "" << "voice_note" << true << 0LL << "Note vocale reçue"
                                                     << int(ConversationTileIcon::microphone);
        QTest::newRow("outbox voice") << "" << "voice" << false << 42'400LL << "Note vocale envoyée - 0:42"
                                      << int(ConversationTileIcon::microphone);
        QTest::newRow("image sent") << "" << "image" << false << 0LL << "Image envoyée" << int(ConversationTileIcon::image);
        QTest::newRow("video received") << "" << "video" << true << 0LL << "Vidéo reçue" << int(ConversationTileIcon::videoCamera);
        QTest::newRow("sticker") << "" << "sticker" << true << 0LL << "Sticker reçu" << int(ConversationTileIcon::stickyNote);
        QTest::newRow("pdf sent") << "" << "pdf" << false << 0LL << "PDF envoyé" << int(ConversationTileIcon::pdfDocument);
        QTest::newRow("file") << "" << "document" << true << 0LL << "Fichier reçu" << int(ConversationTileIcon::paperClip);
        // With the word "Réaction" in the preview, the label carries no sent or received word; the
        // emoji-only row below does get one.
        QTest::newRow("reaction word") << "Réaction 👍" << "reaction" << true << 0LL << "Emoji 👍"
                                       << int(ConversationTileIcon::smilingFace);
        QTest::newRow("emoji only") << "👍  🎉" << "emoji" << false << 0LL << "Emoji envoyé 👍 🎉"
                                    << int(ConversationTileIcon::smilingFace);
        QTest::newRow("bare emoji type") << "" << "emoji" << true << 0LL << "Emoji reçu" << int(ConversationTileIcon::smilingFace);
        QTest::newRow("emoji words kept") << "emoji content" << "emoji" << true << 0LL << "emoji content"
                                          << int(ConversationTileIcon::smilingFace);
        QTest::newRow("text one line") << "Bonjour\n  Awa  " << "text" << true << 0LL << "Bonjour Awa"
                                       << int(ConversationTileIcon::none);
    }

    void buildsRows() {
        QFETCH(QString, preview);
        QFETCH(QString, type);
        QFETCH(bool, received);
        QFETCH(qlonglong, durationMs);
        QFETCH(QString, shown);
        QFETCH(int, icon);
        const auto row = previewRow(preview, type, received, {}, durationMs > 0 ? std::optional<qint64>(durationMs) : std::nullopt);
        // Ends the test here if there is no row, so the dereferences below are never reached on an
        // empty optional.
        QVERIFY(row);
        QCOMPARE(row->text, shown);
        QCOMPARE(int(row->icon), icon);
        QCOMPARE(row->received, received);
        // Exactly the text rows are maskable; a media label such as "Image envoyée" is not.
        QCOMPARE(row->maskable, row->kind == K::text);
    }

    void emptyTextGivesNoRow() {
        QVERIFY(!previewRow(QStringLiteral("   \n "), QStringLiteral("text"), true));
        // A delivery status alone does not produce a row. Empty previews do give one when the type
        // names a medium, as buildsRows shows.
        QVERIFY(!previewRow(QString(), QString(), false, QStringLiteral("sent")));
    }

    void deliveryIcons_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("icon");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("tone");
        using T = ConversationDeliveryIcon::Tone;
        QTest::newRow("queued") << "queued" << int(ConversationTileIcon::clock) << "Message en attente" << int(T::muted);
        QTest::newRow("sending") << "sending" << int(ConversationTileIcon::clock) << "Message en cours d’envoi" << int(T::muted);
        QTest::newRow("sent") << "sent" << int(ConversationTileIcon::singleTick) << "Message envoyé" << int(T::muted);
        QTest::newRow("delivered") << "delivered" << int(ConversationTileIcon::doubleTick) << "Message livré" << int(T::muted);
        QTest::newRow("read") << "read" << int(ConversationTileIcon::doubleTick) << "Message lu" << int(T::primary);
        QTest::newRow("failed") << "failed" << int(ConversationTileIcon::errorOutline) << "Échec de l’envoi" << int(T::error);
        // An icon of -1 means that no delivery mark is expected; the tooltip and tone of such a
        // row are fillers that are not compared.
        QTest::newRow("pending draws nothing") << "pending" << -1 << "" << 0;
        QTest::newRow("case matters") << "Sent" << -1 << "" << 0;
    }

    void deliveryIcons() {
        QFETCH(QString, status);
        QFETCH(int, icon);
        QFETCH(QString, tooltip);
        QFETCH(int, tone);
        const auto sent = previewRow(QStringLiteral("Merci"), QStringLiteral("text"), false, status);
        QVERIFY(sent);
        // The row itself must still exist for an unknown status; only its delivery part is absent.
        if (icon < 0) {
            QVERIFY(!sent->delivery);
            return;
        }
        QVERIFY(sent->delivery);
        QCOMPARE(int(sent->delivery->icon), icon);
        QCOMPARE(sent->delivery->tooltip, tooltip);
        QCOMPARE(int(sent->delivery->tone), tone);
        // A received message never shows a delivery state.
        QVERIFY(!previewRow(QStringLiteral("Merci"), QStringLiteral("text"), true, status)->delivery);
    }
};

// The class is defined in a .cpp file, so its moc output is included below, after the full
// definition it depends on.
KAVELIN_TEST(TilePreviewTest)
#include "tile_preview_test.moc"
