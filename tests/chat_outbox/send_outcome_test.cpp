/*
 * Pins the codes and texts derived from the result of a send, and the JSON built for an
 * attachment. A provider state with an optional provider code goes through SendOutcome to a
 * receipt code and label, raw provider codes go through safeProviderRejectionCode, and attachments
 * go through the static helpers of OutboxSender. Every case calls these directly, without server,
 * client or clock, and builds its own inputs, so the order of the cases does not matter.
 */
#include "support/test_registry.h"

#include "outbox_test_types.h"

#include "outbox_records/send_outcome.h"
#include "outbox/outbox_sender.h"

#include <QTest>

using namespace kavelin::message;

// The codes and French labels a held or rejected entry shows, and the media entries every
// channel send carries.
class SendOutcomeTest final : public QObject {
    Q_OBJECT
private slots:
    // For the unsettled states the code and label follow from the state alone. For a rejection the
    // provider's code becomes the receipt code and also selects the label.
    void receiptCodesAndLabels_data() {
        QTest::addColumn<OutboxProviderState>("state");
        QTest::addColumn<QString>("providerCode");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("label");
        using S = OutboxProviderState;
        QTest::newRow("synchronizing") << S::synchronizing << QString() << "KAVELIN_PROVIDER_ACCEPTED_PENDING"
                                       << "Envoi confirmé. Synchronisation en cours.";
        QTest::newRow("partial") << S::partial << QString() << "KAVELIN_PROVIDER_PARTIALLY_ACCEPTED"
                                 << "Envoi partiel. Certaines pièces jointes sont confirmées. Ne renvoyez pas ce lot.";
        QTest::newRow("uncertain") << S::uncertain << QString() << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"
                                   << "Confirmation de l’envoi en attente. Ne renvoyez pas ce message.";
        // Asking an accepted outcome for a receipt gives the same code and label as an uncertain
        // one, so the text still tells the agent not to send again.
        QTest::newRow("accepted counts as unsettled here") << S::accepted << QString()
                                                            << "KAVELIN_PROVIDER_RECONCILIATION_REQUIRED"
                                                            << "Confirmation de l’envoi en attente. Ne renvoyez pas ce message.";
        QTest::newRow("rejected without code") << S::rejected << QString() << "KAVELIN_PROVIDER_REJECTED"
                                               << "Envoi refusé. Vérifiez le canal, vos droits et les limites du workspace.";
        QTest::newRow("window expired") << S::rejected << "WHATSAPP_WINDOW_EXPIRED" << "WHATSAPP_WINDOW_EXPIRED"
                                        << "La fenêtre de réponse est expirée. Attendez un nouveau message du client.";
        QTest::newRow("forbidden") << S::rejected << "FORBIDDEN" << "FORBIDDEN"
                                   << "Envoi refusé. Vérifiez vos droits dans ce workspace.";
        QTest::newRow("messenger token") << S::rejected << "MESSENGER_PAGE_TOKEN_INVALID" << "MESSENGER_PAGE_TOKEN_INVALID"
                                         << "Envoi refusé par Meta : la connexion de la Page doit être vérifiée.";
        // A MESSENGER_ code with no label of its own gets the general Messenger text, not the
        // plain rejection text used without a code, and the code itself is kept.
        QTest::newRow("messenger code without own label") << S::rejected << "MESSENGER_PERMISSION_DENIED"
                                                          << "MESSENGER_PERMISSION_DENIED"
                                                          << "Envoi refusé par Messenger. Consultez le diagnostic du canal avant un nouvel envoi.";
        // The receipt uses the same window text as WhatsApp; messengerProviderRejectionLabel has a
        // different one for this code, which names the 24 h.
        QTest::newRow("messenger window") << S::rejected << "MESSENGER_WINDOW_EXPIRED" << "MESSENGER_WINDOW_EXPIRED"
                                          << "La fenêtre de réponse est expirée. Attendez un nouveau message du client.";
    }

    void receiptCodesAndLabels() {
        QFETCH(OutboxProviderState, state);
        QFETCH(QString, providerCode);
        QFETCH(QString, code);
        QFETCH(QString, label);
        SendOutcome outcome;
        outcome.messageId = QStringLiteral("l-1");
        outcome.providerState = state;
        // A row without a code leaves the field as constructed instead of storing an empty text,
        // so the case of no code at all is what gets tested.
        if (!providerCode.isEmpty()) outcome.providerCode = providerCode;
        QCOMPARE(outcome.receiptCode(), code);
        QCOMPARE(outcome.receiptLabel(), label);
    }

    void messengerLabels() {
        QCOMPARE(messengerProviderRejectionLabel(QStringLiteral("MESSENGER_WINDOW_EXPIRED")),
                 QStringLiteral("La fenêtre Messenger de 24 h est expirée. Attendez un nouveau message du client."));
        QCOMPARE(messengerProviderRejectionLabel(QStringLiteral("MESSENGER_MEDIA_REJECTED")),
                 QStringLiteral("La pièce jointe a été refusée par Messenger."));
        QCOMPARE(messengerProviderRejectionLabel(QStringLiteral("MESSENGER_APP_NOT_LIVE")),
                 QStringLiteral("Envoi refusé par Meta : vérifiez le mode En production de l’application."));
    }

    // A code is trimmed and put in capitals, then kept only if its form is acceptable; anything
    // else becomes the general rejection code, so raw provider text does not pass through.
    void providerCodesAreSanitised_data() {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("code");
        // Outer spaces are dropped before the check, whereas the space inside "window expired"
        // below makes the whole code unacceptable.
        QTest::newRow("lower case") << " forbidden " << "FORBIDDEN";
        QTest::newRow("digits first") << "131053" << "KAVELIN_PROVIDER_REJECTED";
        QTest::newRow("space inside") << "window expired" << "KAVELIN_PROVIDER_REJECTED";
        QTest::newRow("one letter") << "A" << "KAVELIN_PROVIDER_REJECTED";
        // The length limit is inclusive: 80 characters pass unchanged, and 81 are replaced as a
        // whole, not shortened.
        QTest::newRow("eighty characters") << QString(80, QLatin1Char('A')) << QString(80, QLatin1Char('A'));
        QTest::newRow("eighty-one characters") << QString(81, QLatin1Char('A')) << "KAVELIN_PROVIDER_REJECTED";
        QTest::newRow("markup") << "<script>" << "KAVELIN_PROVIDER_REJECTED";
        // É is a letter and already a capital, but only ASCII letters count.
        QTest::newRow("non-ASCII letter") << "ÉCHEC" << "KAVELIN_PROVIDER_REJECTED";
        QTest::newRow("empty") << "" << "KAVELIN_PROVIDER_REJECTED";
    }

    void providerCodesAreSanitised() {
        QFETCH(QString, raw);
        QFETCH(QString, code);
        QCOMPARE(safeProviderRejectionCode(raw), code);
        // The JSON overload must agree with the text overload for every row.
        QCOMPARE(safeProviderRejectionCode(Json(raw)), code);
    }

    // JSON that is not text, here null and an object, gives the general code instead of throwing.
    void nonTextCodes() {
        QCOMPARE(safeProviderRejectionCode(Json()), QStringLiteral("KAVELIN_PROVIDER_REJECTED"));
        QCOMPARE(safeProviderRejectionCode(Json::object({{"a", 1}})), QStringLiteral("KAVELIN_PROVIDER_REJECTED"));
    }

    void mediaEntries() {
        OutboxAttachment attachment;
        attachment.fileName = QStringLiteral("photo.jpg");
        attachment.kind = QStringLiteral("image");
        attachment.mimeType = QStringLiteral("image/jpeg");
        attachment.bytesLength = 2048;
        attachment.remotePath = QStringLiteral("c/w/u_photo.jpg");
        attachment.signedUrl = QStringLiteral("https://signed");
        // With no bucket, public address or duration set, the bucket defaults to chat_media, "url"
        // takes the signed address, and the duration and public_url keys are left out entirely.
        const Json entry = OutboxSender::toMediaJson(attachment);
        QStringList keys;
        for (auto it = entry.begin(); it != entry.end(); ++it) keys.append(QString::fromStdString(it.key()));
        // The comparison includes the order, so adding, dropping or moving a key in toMediaJson
        // fails here. Several values are repeated under different spellings, such as contentType
        // and content_type.
        QCOMPARE(keys, QStringList({"bucket", "path", "name", "filename", "file_name", "kind", "mime", "contentType",
                                    "content_type", "size", "signedUrl", "signed_url", "url"}));
        QCOMPARE(json::string(entry["bucket"]), QStringLiteral("chat_media"));
        QCOMPARE(json::string(entry["url"]), QStringLiteral("https://signed"));

        // Once a public address is set it takes over "url" and adds "public_url", while
        // "signed_url" keeps the signed one. The duration of 3100 ms appears under both spellings.
        attachment.remoteBucket = QStringLiteral("voice_notes");
        attachment.remoteUrl = QStringLiteral("https://public");
        attachment.durationMs = 3100;
        const Json full = OutboxSender::toMediaJson(attachment);
        QCOMPARE(json::string(full["bucket"]), QStringLiteral("voice_notes"));
        QCOMPARE(full["durationMs"].get<qint64>(), 3100);
        QCOMPARE(full["duration_ms"].get<qint64>(), 3100);
        QCOMPARE(json::string(full["signed_url"]), QStringLiteral("https://signed"));
        QCOMPARE(json::string(full["url"]), QStringLiteral("https://public"));
        QCOMPARE(json::string(full["public_url"]), QStringLiteral("https://public"));

        // Only null entries are removed: "url" goes, but a size of 0 is a real value and stays.
        const Json cleaned = OutboxSender::sanitizeMediaJson(Json{{"path", "p"}, {"url", nullptr}, {"size", 0}});
        QVERIFY(cleaned == (Json{{"path", "p"}, {"size", 0}}));
    }
};

KAVELIN_TEST(SendOutcomeTest)
#include "send_outcome_test.moc"
