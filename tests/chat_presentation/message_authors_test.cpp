/*
 * Checks how metadata, message type and sender name settle the author text of a message, by two
 * routes that share their inputs but not their answers. workspaceMessageAuthor is expected to give
 * a text for each row, with a stock wording when no usable name is found, while
 * templateAutomationSenderLabelFor gives an optional that is empty for an ordinary message. The
 * same sequence label with a tab therefore has a different expected text in each table. The last
 * two slots pin the workspace flags and the filter that author names pass through.
 */
#include "support/test_registry.h"
#include "presentation_fixtures.h"

#include "chat_rules/message_authors.h"

#include <QTest>

using namespace kavelin::message;

using presentation::messageWith;

namespace {

// Stands for an empty optional, so that result and expectation compare as plain strings; no real
// author or label in the tables may equal it.
const QString kNone = QStringLiteral("<none>");

QString orNone(const std::optional<QString> &value) { return value.value_or(kNone); }

} // namespace

class MessageAuthorsTest final : public QObject {
    Q_OBJECT
private slots:
    // The author line of workspace-inbox bubbles: automation first, then the sender, then the
    // two waiting texts.
    void workspaceAuthor_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("senderName");
        QTest::addColumn<bool>("outbox");
        QTest::addColumn<QString>("author");

        const QString noName; // null: the message has no sender name
        QTest::newRow("agent typed it") << QByteArray(R"({"workspace_scoped":true,"workspace_direction":"outbound"})")
                                        << "text" << "Awa Ngono" << false << "Awa Ngono";
        // The limit is 180 characters, as the next row shows. A longer name is refused whole, not
        // cut, and the fallback text takes its place.
        QTest::newRow("name of 181 characters") << QByteArray(R"({"workspace_scoped":true})") << "text"
                                                << QString(181, QLatin1Char('a')) << false << "Auteur non identifié";
        QTest::newRow("name of 180 characters") << QByteArray(R"({"workspace_scoped":true})") << "text"
                                                << QString(180, QLatin1Char('a')) << false << QString(180, QLatin1Char('a'));
        // Blanks are trimmed away first, so this counts as having no name at all.
        QTest::newRow("only blanks") << QByteArray(R"({"workspace_scoped":true})") << "text" << "   " << false
                                     << "Auteur non identifié";
        // Role words are refused whatever their case: AGENT here, agent two rows below. They say
        // what the sender is, not who.
        QTest::newRow("role word in capitals") << QByteArray(R"({"workspace_scoped":true})") << "text" << "AGENT" << false
                                               << "Auteur non identifié";
        QTest::newRow("système") << QByteArray(R"({"workspace_scoped":true})") << "text" << "Système" << false
                                 << "Auteur non identifié";
        // The name is refused as above, but with outbox true the fallback is the pending text
        // instead of the unidentified one.
        QTest::newRow("role word while in the outbox") << QByteArray(R"({"workspace_scoped":true})") << "text" << "agent"
                                                       << true << "Identité en attente";
        // The flag alone gives the pending text, with outbox false. It has to be the JSON boolean:
        // the next row holds the string "true" and gets the unidentified text.
        QTest::newRow("author pending") << QByteArray(R"({"workspace_scoped":true,"kavelin_author_pending":true})") << "text"
                                        << noName << false << "Identité en attente";
        QTest::newRow("author pending as text does not count")
            << QByteArray(R"({"workspace_scoped":true,"kavelin_author_pending":"true"})") << "text" << noName << false
            << "Auteur non identifié";
        // The label is trimmed before it is joined to the prefix, so its outer blanks do not show
        // after the dash.
        QTest::newRow("sequence with a safe label")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"workspace_sequence","automation_sender_label":" Service Client Douala "})")
            << "text" << noName << false << "Kavelin — Service Client Douala";
        // One control character makes the whole label unusable. It is not cleaned up; the generic
        // wording for this automation kind takes its place.
        QTest::newRow("sequence label with a tab")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"workspace_sequence","automation_sender_label":"Service\tClient"})")
            << "text" << noName << false << "Kavelin — Séquence automatique";
        QTest::newRow("country sequence without label")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"country_yes_sequence"})") << "text" << noName << false
            << "Kavelin — Séquence pays";
        // This automation kind gives way to a usable sender name, unlike the sequence kinds, which
        // are expected to show their own wording.
        QTest::newRow("quick reply by a real agent")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"quick_reply_shortcut"})") << "text" << "Paul Etoundi"
            << false << "Paul Etoundi";
        // The name moi is refused like the role words. The message is still known to be automated,
        // so the fallback speaks of the automation, not of the author.
        QTest::newRow("quick reply without a usable name")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"quick_reply_shortcut"})") << "text" << "moi" << false
            << "Automatisation non identifiée";
        QTest::newRow("unknown automation kind")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"nightly_digest"})") << "text" << noName << false
            << "Automatisation non identifiée";
        // The label is shown bare here, without the prefix that the workspace_sequence row expects
        // before its own.
        QTest::newRow("unknown automation with a sender label")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"nightly_digest","automation_sender_label":"Bot Stock"})")
            << "text" << noName << false << "Bot Stock";
        // This one word is refused although it is short, printable text, and the row ends exactly
        // like the unknown kind that has no label.
        QTest::newRow("sender label cindrove is never the author")
            << QByteArray(R"({"workspace_scoped":true,"automation_kind":"nightly_digest","automation_sender_label":"CinDrove"})")
            << "text" << noName << false << "Automatisation non identifiée";
        // source_kind and template_name point to two different products. Looking at the template
        // first would give the other name.
        QTest::newRow("source kind names a product before template rules")
            << QByteArray(R"({"workspace_scoped":true,"source_kind":"mirlak_campaign","template_name":"quendo_facture"})")
            << "template" << noName << false << "Mirlak";
        // The value starts with a product's word but has no underscore after it, so nothing marks
        // the message as automated and the sender name is used.
        QTest::newRow("prefix needs the underscore")
            << QByteArray(R"({"workspace_scoped":true,"source_module":"quendoX"})") << "text" << "Awa" << false << "Awa";
        // The capital letter checks that prefixes are compared without regard to case.
        QTest::newRow("quendo origin") << QByteArray(R"({"workspace_scoped":true,"message_origin":"Quendo_invoice"})") << "text"
                                       << noName << false << "Quendo";
        // The value is trimmed and lowered before it is compared, so blanks and capitals in the
        // metadata do not hide a system reply.
        QTest::newRow("system reply") << QByteArray(R"({"workspace_scoped":true,"automation_source":" KAVELIN_workspace_system_reply "})")
                                      << "text" << noName << false << "Kavelin";
        QTest::newRow("follow-up family") << QByteArray(R"({"workspace_scoped":true,"relance_family":"off_4m"})") << "text"
                                          << noName << false << "Tovardine";
        // Automation outranks the sender: a perfectly usable name is given here and must not
        // appear.
        QTest::newRow("support AI reply") << presentation::supportAiReplyMetadata() << "text" << "Awa" << false << "Support AI";
        QTest::newRow("support AI queue payment") << presentation::supportAiQueuePaymentMetadata() << "text" << noName << false
                                                  << "Support AI · Queue Payment";
        // The type template does not make a message automated by itself. This template name
        // matches no product, so the agent stays the author.
        QTest::newRow("plain WhatsApp template keeps the agent")
            << QByteArray(R"({"workspace_scoped":true,"template_name":"hello_world"})") << "template" << "Awa Ngono" << false
            << "Awa Ngono";
        // The product's word stands in the middle of the template name, so testing only whether
        // the name begins with that word would miss it.
        QTest::newRow("quendo template without sender")
            << QByteArray(R"({"workspace_scoped":true,"template_name":"norvane_quendo_rappel"})") << "template" << noName
            << false << "Quendo";
    }

    void workspaceAuthor() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(QString, senderName);
        QFETCH(bool, outbox);
        QFETCH(QString, author);
        QCOMPARE(workspaceMessageAuthor(messageWith(metadata, type, senderName, outbox)), author);
    }

    // The sender label of other chat messages (the bubble falls back to the sender name).
    void templateSenderLabel_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("label");

        // Neither metadata nor type speaks of automation, so the optional must be empty; a stock
        // text here would hide the sender name in the bubble.
        QTest::newRow("plain message") << QByteArray("{}") << "text" << kNone;
        QTest::newRow("support AI") << presentation::supportAiReplyMetadata() << "text" << "Support AI";
        // This row and the next two give a sequence label that cannot be used: a tab inside it,
        // the bare word template between blanks, and a JSON number. Each yields the unresolved
        // text and not an empty optional, since the kind already says the message is automated.
        QTest::newRow("sequence label with a tab")
            << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":"Service\tClient"})") << "text"
            << "Profil émetteur non résolu";
        QTest::newRow("sequence label 'Template'")
            << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":" template "})") << "text"
            << "Profil émetteur non résolu";
        QTest::newRow("sequence label not text")
            << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":42})") << "text"
            << "Profil émetteur non résolu";
        // A usable label comes back as it is, without the prefix the workspace route puts before
        // it.
        QTest::newRow("sequence label kept") << QByteArray(R"({"automation_kind":"workspace_sequence","automation_sender_label":"Relances Yaoundé"})")
                                             << "text" << "Relances Yaoundé";
        QTest::newRow("system reply") << QByteArray(R"({"automation_source":"kavelin_workspace_system_reply"})") << "text"
                                      << "Kavelin";
        // A template that matches no product gets a generic label here, where the workspace route
        // keeps the sender name.
        QTest::newRow("whatsapp template") << QByteArray(R"({"template_name":"order_update"})") << "template"
                                           << "Template WhatsApp";
        QTest::newRow("queue delay") << QByteArray(R"({"source_kind":"queue_delay_ombrevo"})") << "template" << "Tovardine";
        QTest::newRow("mirlak") << QByteArray(R"({"template_name":"mirlak_promo_mars"})") << "template" << "Mirlak";
    }

    void templateSenderLabel() {
        QFETCH(QByteArray, metadata);
        QFETCH(QString, type);
        QFETCH(QString, label);
        QCOMPARE(orNone(templateAutomationSenderLabelFor(messageWith(metadata, type))), label);
    }

    void workspaceFlags() {
        const Message outbound = messageWith(R"({"workspace_scoped":true,"workspace_direction":"outbound"})");
        QVERIFY(isWorkspaceMessage(outbound));
        QVERIFY(isWorkspaceOutboundMessage(outbound));
        // The direction must be exactly outbound: the capital letter is enough to refuse it,
        // although canonical directions are trimmed and lowered.
        QVERIFY(!isWorkspaceOutboundMessage(messageWith(R"({"workspace_scoped":true,"workspace_direction":"Outbound"})")));
        // The scope flag has to be the JSON boolean; the string "true" does not count.
        QVERIFY(!isWorkspaceMessage(messageWith(R"({"workspace_scoped":"true"})")));
        // The direction key means nothing without the scope flag, so outbound implies that the
        // message is a workspace one.
        QVERIFY(!isWorkspaceOutboundMessage(messageWith(R"({"workspace_direction":"outbound"})")));
    }

    void safeAuthor() {
        // Outer blanks are trimmed, while a line break inside the name, as in the next check,
        // refuses it entirely.
        QCOMPARE(orNone(safeMessageAuthor(QStringLiteral("  Awa  "))), QStringLiteral("Awa"));
        QCOMPARE(orNone(safeMessageAuthor(QStringLiteral("Awa\nNgono"))), kNone);
        // Well-formed text is refused too when it is a technical placeholder and not a name.
        QCOMPARE(orNone(safeMessageAuthor(QStringLiteral("Template WA"))), kNone);
        QCOMPARE(orNone(safeMessageAuthor(std::nullopt)), kNone);
    }
};

KAVELIN_TEST(MessageAuthorsTest)
#include "message_authors_test.moc"
