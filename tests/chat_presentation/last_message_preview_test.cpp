/*
 * Table-driven checks of two rules: which media type an inbox row resolves to, and which one-line
 * French preview its last message gets. Each _data slot fills a table that the slot of the same
 * name reads back with QFETCH, one run per row, so column names and C++ types must agree between
 * the two. The first table starts from raw row JSON; the second hands the presenter a text and a
 * type already separated, either of which may be absent.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_rules/kavelin_last_message_preview_presenter.h"
#include "chat_values/support_inbox_last_type.h"

#include <QTest>

using namespace kavelin::message;

using presentation::jsonOf;

// Q_OBJECT sits in a .cpp file, so the .moc include at the end is needed: QTest finds the private
// slots through the meta-object that moc generates there.
class LastMessagePreviewTest final : public QObject {
    Q_OBJECT
private slots:
    void lastType_data() {
        QTest::addColumn<QByteArray>("row");
        QTest::addColumn<QString>("type"); // "<none>" for no type

        QTest::newRow("sticker emoji beats a text type") << QByteArray(R"({"last_type":"text","sticker_emoji":"😂","last_text":"ok"})") << "sticker";
        // The bracketed label overrides image but not audio, as the next row shows, so the
        // declared type still matters.
        QTest::newRow("image with a sticker label") << QByteArray(R"({"last_type":"image","last_text":"[Sticker]"})") << "sticker";
        QTest::newRow("audio with a sticker label") << QByteArray(R"({"last_type":"audio","last_text":"[sticker]"})") << "audio";
        QTest::newRow("emoji label without type") << QByteArray(R"({"last_text":"Émoji 😀"})") << "emoji";
        QTest::newRow("reaction label counts as emoji") << QByteArray(R"({"body":"réaction 👍"})") << "emoji";
        // image/webp would also pass as an image MIME type, so the sticker test has to come first.
        QTest::newRow("webp is a sticker before an image") << QByteArray(R"({"mime_type":"image/webp"})") << "sticker";
        QTest::newRow("pdf document") << QByteArray(R"({"last_type":"document","mime_type":"application/pdf"})") << "pdf";
        QTest::newRow("template passes through") << QByteArray(R"({"last_type":" Template "})") << "template";
        // The lookup stops at the first key that is not null: the empty last_type ends it and
        // video is never reached, while the null in the next row lets it go on.
        QTest::newRow("empty first key does not fall through") << QByteArray(R"({"last_type":"","message_type":"video"})") << "<none>";
        QTest::newRow("null first key falls through") << QByteArray(R"({"last_type":null,"message_type":"video"})") << "video";
        // wa_message_type refines the declared type here: audio with ptt becomes voice.
        QTest::newRow("ptt") << QByteArray(R"({"last_type":"audio","wa_message_type":"ptt"})") << "voice";
        QTest::newRow("video mime") << QByteArray(R"({"last_media_mime":"video/mp4"})") << "video";
        QTest::newRow("reaction") << QByteArray(R"({"last_kind":"reaction"})") << "reaction";
        QTest::newRow("location passes through") << QByteArray(R"({"last_type":"location"})") << "location";
        QTest::newRow("nothing") << QByteArray(R"({"last_text":"Bonjour"})") << "<none>";
        QTest::newRow("a map under a hint key is ignored") << QByteArray(R"({"last_type":"text","mime_type":{"x":"image/png"}})") << "text";
    }

    void lastType() {
        QFETCH(QByteArray, row);
        QFETCH(QString, type);
        QCOMPARE(resolveSupportInboxLastType(jsonOf(row)).value_or(QStringLiteral("<none>")), type);
    }

    void preview_data() {
        QTest::addColumn<bool>("fromCustomer");
        QTest::addColumn<QString>("text"); // null: no text
        QTest::addColumn<QString>("type"); // null: no type
        QTest::addColumn<QString>("preview");
        // A default-constructed QString is null, which preview() tells apart from an empty one;
        // writing "" here would pass an existing but empty text instead of none.
        const QString none;

        QTest::newRow("image caption from the customer") << true << "Voici le reçu" << "image" << "Voici le reçu";
        QTest::newRow("image without text, received") << true << none << "image" << "Image reçue";
        QTest::newRow("image without text, sent") << false << none << "image" << "Image envoyée";
        // For a location the text is dropped in both directions, unlike the image caption above,
        // and only fromCustomer chooses the wording.
        QTest::newRow("location text never wins, received") << true << "Rond-point Deido" << "location" << "Localisation reçue";
        QTest::newRow("location text never wins, sent") << false << "Rond-point Deido" << "location" << "Localisation envoyée";
        // These texts carry no content of their own, so the direction wording replaces them; the
        // next row needs its outer blanks trimmed before it matches.
        QTest::newRow("generic placeholder, sent") << false << "Nouveau message" << none << "Message envoyé";
        QTest::newRow("generic placeholder, received") << true << "  [message] " << none << "Message reçu";
        // The text can itself be a JSON payload. Type and wording are then read from inside it,
        // which is why the type column is null.
        QTest::newRow("reaction payload") << true << R"({"type":"reaction","text":"❤️"})" << none << "Réaction ❤️";
        QTest::newRow("image payload caption") << true << R"({"type":"image","caption":"Photo du colis"})" << none << "Photo du colis";
        QTest::newRow("payload media list") << false << R"({"media":[{"mime_type":"audio/ogg"}]})" << none << "Audio envoyé";
        QTest::newRow("voice message type") << true << none << "voice_message" << "Note vocale reçue";
        QTest::newRow("voice message type, sent") << false << none << "voice_message" << "Note vocale envoyée";
        QTest::newRow("sticker label") << true << "[Sticker]" << none << "Sticker reçu";
        QTest::newRow("text collapsed") << true << "  Bonjour \n\n  Madame  " << "text" << "Bonjour Madame";
        QTest::newRow("template without text") << false << none << "template" << "Template WhatsApp";
        QTest::newRow("interactive button") << true << R"({"type":"button","button_text":"Oui, je confirme"})" << none << "Oui, je confirme";
        QTest::newRow("interactive without text") << true << none << "quick_reply" << "Réponse interactive";
        // The text is present but must not show once the type says the message was revoked.
        QTest::newRow("deleted") << true << "Hello" << "revoked" << "Message supprimé";
        QTest::newRow("unsupported") << false << none << "unknown" << "Message non supporté";
        QTest::newRow("contact card") << true << R"({"type":"contacts","name":"Awa"})" << none << "Contact reçu";
        QTest::newRow("document") << false << none << "docx" << "Document envoyé";
        QTest::newRow("pdf") << true << none << "application/pdf" << "Document reçu";
        QTest::newRow("file") << true << none << "attachment" << "Fichier reçu";
        QTest::newRow("video clip") << false << none << "clip" << "Vidéo envoyée";
        QTest::newRow("null text") << true << "NULL" << none << "Message reçu";
        // The placeholder rule reaches inside payloads: the caption "message" is discarded, the
        // payload's image type remains, and the result is the same as for an image without text.
        QTest::newRow("payload placeholder caption") << true << R"({"type":"image","caption":"message"})" << none << "Image reçue";
        QTest::newRow("broken JSON is a text") << true << "{pas du json}" << none << "{pas du json}";
    }

    void preview() {
        QFETCH(bool, fromCustomer);
        QFETCH(QString, text);
        QFETCH(QString, type);
        QFETCH(QString, preview);
        // The second branch is spelled std::optional<QString> because nullopt and a plain QString
        // have no common type for the conditional operator.
        const auto optional = [](const QString &v) { return v.isNull() ? std::nullopt : std::optional<QString>(v); };
        QCOMPARE(KavelinLastMessagePreviewPresenter::present(fromCustomer, optional(text), optional(type)), preview);
    }
};

KAVELIN_TEST(LastMessagePreviewTest)
#include "last_message_preview_test.moc"
