/*
 * Checks the French text shown for a chat message in three situations: template bubbles, messages
 * of type unknown, and quoted replies. Two builders supply the input: one makes a Message for the
 * display functions, the other a KavelinWorkspaceMessage for the quote functions. Each slot builds
 * its own messages and compares exact strings, so a change of wording, spacing or punctuation
 * fails here. The slots share no state and can run in any order.
 */
#include "support/test_registry.h"
#include "inbox_test_support.h"

#include "chat_models/message.h"
#include "chat_rules/chat_template_display_text.h"
#include "workspace_inbox/kavelin_workspace_message_quote_lookup.h"

using namespace kavelin::message;
using namespace kavelin::workspace_inbox;

namespace {

// The defaults describe a visitor's message without media, so a call names only what its case
// depends on.
Message displayMessage(const QString &text, const QString &type, Json metadata, const QString &role = QStringLiteral("visitor"),
                       bool withMedia = false) {
    MessageFields fields{.id = QStringLiteral("m1"), .convId = QStringLiteral("c1"), .channel = QStringLiteral("whatsapp"),
                         .text = text, .type = type, .metadata = std::move(metadata), .sender = QStringLiteral("x"),
                         .senderRole = role, .status = QStringLiteral("sent")};
    // One default-constructed attachment is enough, since the case using it only needs a non-empty
    // media list.
    if (withMedia) fields.media = {MessageMedia{}};
    return Message(fields);
}

// Workspace and conversation are the same for every result, so a lookup can tell two of them apart
// only by what a test changes afterwards.
KavelinWorkspaceMessage quotable(const char *id, const char *type = "text") {
    KavelinWorkspaceMessage m;
    m.id = QString::fromLatin1(id);
    m.workspaceId = kA;
    m.conversationId = QStringLiteral("c1");
    m.type = QString::fromLatin1(type);
    return m;
}

} // namespace

class DisplayTextTest final : public QObject {
    Q_OBJECT
private slots:
    void templateTexts() {
        const Json quendo{{"template_name", "quendo_facture"}};
        // The heading, the CRLF, the whitespace-only line and the indent before the body all go,
        // leaving "Bonjour".
        QCOMPARE(chatTemplateBubbleDisplayText(displayMessage(QStringLiteral("TEMPLATE Quendo - facture\r\n \r\n  Bonjour"),
                                                              QStringLiteral("template"), quendo)),
                 QStringLiteral("Bonjour"));
        // Two things differ from the case above, the lowercase "template" and the missing blank
        // line, and the text stays whole.
        QCOMPARE(chatTemplateBubbleDisplayText(displayMessage(QStringLiteral("template quendo - facture\nBonjour"),
                                                              QStringLiteral("template"), quendo)),
                 QStringLiteral("template quendo - facture\nBonjour"));
        const QString mirror = QStringLiteral("Tovardine - Relance - norvane_relance_j3\n\nVotre échéance approche.");
        const Json relance{{"template_name", "norvane_relance_j3"}};
        // The sender role decides: the same text and metadata stay whole for a member but lose the
        // heading for the assistant.
        QCOMPARE(chatTemplateBubbleDisplayText(displayMessage(mirror, QStringLiteral("template"), relance, QStringLiteral("member"))), mirror);
        QCOMPARE(chatTemplateBubbleDisplayText(displayMessage(mirror, QStringLiteral("template"), relance, QStringLiteral("assistant"))),
                 QStringLiteral("Votre échéance approche."));
        // The heading ends in the j3 name, but the metadata also gives a j4 name; with the two in
        // disagreement nothing is cut.
        const Json twoNames{{"template_name", "norvane_relance_j3"}, {"meta_template_name", "norvane_relance_j4"}};
        QCOMPARE(relanceTemplateDisplayText(true, twoNames, mirror), mirror);
        // With this flag set, even the assistant's text keeps its first line.
        const Json bodyOnly{{"template_name", "norvane_relance_j3"}, {"template_body_only_v1", true}};
        QCOMPARE(chatTemplateBubbleDisplayText(displayMessage(mirror, QStringLiteral("template"), bodyOnly, QStringLiteral("assistant"))), mirror);
    }

    void unsupportedMessages() {
        QCOMPARE(plainChatText(displayMessage(QString(), QStringLiteral("unknown"), Json::object())),
                 QStringLiteral("Message non transmis par WhatsApp. Son contenu n’est pas disponible dans Kavelin."));
        const Json album{{"wa", {{"unsupported", {{"raw_type", "album"}}}}}};
        QCOMPARE(plainChatText(displayMessage(QString(), QStringLiteral("unknown"), album)),
                 QStringLiteral("Album WhatsApp : les photos et vidéos reçues sont affichées séparément dans la conversation."));
        // Media suppresses the notice, so the result is empty rather than a claim that the content
        // is unavailable.
        QCOMPARE(plainChatText(displayMessage(QString(), QStringLiteral("unknown"), Json::object(), QStringLiteral("visitor"), true)),
                 QString());
    }

    void quotes() {
        KavelinWorkspaceMessage voice = quotable("v1", "voice");
        QCOMPARE(workspaceQuotedMessagePreview(voice), QStringLiteral("Message vocal"));
        KavelinWorkspaceMessage photo = quotable("p1", "image");
        // Outer spaces are trimmed and inner runs shrink to one before the text joins the "Photo"
        // label.
        photo.setText(QStringLiteral("  ma   facture "));
        QCOMPARE(workspaceQuotedMessagePreview(photo), QStringLiteral("Photo · ma facture"));
        KavelinWorkspaceMessage longText = quotable("t1");
        longText.setText(QString(300, QLatin1Char('a')));
        // 300 letters become 177 plus the ellipsis, 178 characters in total.
        QCOMPARE(workspaceQuotedMessagePreview(longText), QString(177, QLatin1Char('a')) + QChar(0x2026));
        QCOMPARE(workspaceQuotedMessagePreview(std::nullopt), QStringLiteral("Message cité"));

        KavelinWorkspaceMessage quoting = quotable("q1");
        quoting.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"reply_to_message_id", "4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"}});
        const auto quote = workspaceMessageQuote(quoting);
        // QVERIFY leaves the slot on failure, so *quote below is reached only when it holds a
        // value.
        QVERIFY(quote.has_value());
        // Only the channel differs from the quoting message above, so the channel alone makes the
        // quote disappear.
        KavelinWorkspaceMessage messenger = quoting;
        messenger.channel = QStringLiteral("messenger");
        QCOMPARE(workspaceMessageQuote(messenger), std::nullopt);
        // Its own id is x1, so the quoted id can reach it only through the client message id.
        KavelinWorkspaceMessage byClientId = quotable("x1");
        byClientId.setClientMessageId(QStringLiteral("4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d"));
        // Copied from byClientId, it matches by both id and client id; only the deletion mark can
        // rule it out.
        KavelinWorkspaceMessage deleted = byClientId;
        deleted.id = QStringLiteral("4f1c2a9b-0d3e-4b5a-9c8d-7e6f5a4b3c2d");
        deleted.metadata = KavelinWorkspaceMessageMetadata::of(Json{{"deleted_at", "2026-01-01T00:00:00Z"}});
        KavelinWorkspaceMessage elsewhere = deleted;
        // Clearing the copied deletion mark leaves the other conversation as the sole reason to
        // reject this one.
        elsewhere.metadata = KavelinWorkspaceMessageMetadata::of(Json::object());
        elsewhere.conversationId = QStringLiteral("c2");
        // Both unsuitable candidates come first, so x1 is returned only if the search passes over
        // them instead of stopping at the first matching id.
        const auto found = findWorkspaceQuotedMessage({deleted, elsewhere, byClientId}, *quote, quoting);
        QCOMPARE(found->id, QStringLiteral("x1"));
        QCOMPARE(findWorkspaceQuotedMessage({deleted, elsewhere}, *quote, quoting), std::nullopt);
    }
};

KAVELIN_TEST(DisplayTextTest)
#include "display_text_test.moc"
