/*
 * Checks the text limits per channel, then the type tests and file names of a pending attachment.
 * The limit tests build a text exactly at the limit, which must give no error, and one a single
 * character longer, which must give one. The attachment tests build their objects through one
 * helper that fixes the id and size, so a row differs just in what it is testing. The tests share
 * no state and can run in any order.
 */
#include "support/test_registry.h"

#include "chat_models/message_text_limits.h"
#include "chat_models/pending_attachment.h"

#include <QTest>

using namespace kavelin::message;

namespace {

// The fixed id and the default path are part of the expected results: outboxNames looks for
// "att-1" in a voice file's name and for "photo.jpg" from the path when the name is empty.
PendingAttachment attachment(const QString &name, const QString &mime, bool voice = false,
                             const QString &path = QStringLiteral("C:\\Users\\agent\\Desktop\\photo.jpg")) {
    return PendingAttachment(QStringLiteral("att-1"), PendingAttachmentFile{PendingAttachmentFile::Kind::dropped, path, {}, {}},
                             name, mime, 10, std::nullopt, voice);
}

} // namespace

// The channel text limits and the pending attachment's type tests and outbox names.
class TextLimitsTest final : public QObject {
    Q_OBJECT
private slots:
    void whatsAppLimitCountsCodePoints() {
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // QString holds this emoji as two UTF-16 units, so the text is 8192 units long but 4096
        // code points. A limit based on QString::size() would refuse it.
        const QString limit = emoji.repeated(4096);
        // Counted whole, this text has 4099 code points; it passes because the outer spaces and
        // newline are left out.
        QVERIFY(!messageTextLengthError(QStringLiteral("  ") + limit + QStringLiteral("\n"), QStringLiteral("whatsapp")));
        QCOMPARE(messageTextLengthError(limit + emoji, QStringLiteral("whatsapp")),
                 std::optional<QString>(QStringLiteral("Le message contient 4097 caractères ; maximum 4096 pour ce canal. "
                                                       "Raccourcissez le texte. Le brouillon est conservé.")));
    }

    void channelLimits_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<int>("limit");
        // Without trimming and case folding this name would miss its 2000 and get another limit,
        // such as the 6000 of an empty channel.
        QTest::newRow("instagram") << " Instagram " << 2000;
        QTest::newRow("messenger") << "messenger" << 2000;
        QTest::newRow("facebook") << "FACEBOOK" << 2000;
        QTest::newRow("whatsapp") << "WhatsApp" << 4096;
        QTest::newRow("web chat") << "webvisitor" << 6000;
        QTest::newRow("empty") << "" << 6000;
    }
    void channelLimits() {
        QFETCH(QString, channel);
        QFETCH(int, limit);
        QCOMPARE(messageTextLimit(channel), limit);
        QVERIFY(!messageTextLengthError(QString(limit, QLatin1Char('a')), channel));
        QVERIFY(messageTextLengthError(QString(limit + 1, QLatin1Char('a')), channel));
    }

    void attachmentTypes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mime");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("pdf");
        QTest::newRow("webm video") << "clip.webm" << "video/webm" << true << false << false;
        // The extension alone makes webm audio; the row above needs its MIME type to be a video.
        QTest::newRow("webm no type") << "clip.webm" << "" << false << true << false;
        // A generic MIME type says nothing, so the extension decides, in either case.
        QTest::newRow("pdf in capitals") << "FACTURE.PDF" << "application/octet-stream" << false << false << true;
        QTest::newRow("ogg") << "n.bin" << "audio/ogg" << false << true << false;
    }
    void attachmentTypes() {
        QFETCH(QString, name);
        QFETCH(QString, mime);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        QFETCH(bool, pdf);
        const PendingAttachment a = attachment(name, mime);
        QCOMPARE(a.isVideo(), video);
        QCOMPARE(a.isAudio(), audio);
        QCOMPARE(a.isPdf(), pdf);
    }

    void outboxNames() {
        // A voice recording is named from its id with a .webm extension, whatever its own name and
        // type say.
        QCOMPARE(attachment(QStringLiteral("rec.ogg"), QStringLiteral("audio/ogg"), true).outboxFileName(),
                 QStringLiteral("voice_att-1.webm"));
        // The voice flag does not rename a file whose type is video.
        QCOMPARE(attachment(QStringLiteral("clip.mp4"), QStringLiteral("video/mp4"), true).outboxFileName(),
                 QStringLiteral("clip.mp4"));
        // This path uses backslashes and the next one slashes, so the last segment must be found
        // with both, whichever platform runs the test.
        QCOMPARE(attachment(QString(), QStringLiteral("image/jpeg")).displayName(), QStringLiteral("photo.jpg"));
        QCOMPARE(attachment(QString(), QStringLiteral("image/jpeg"), false, QStringLiteral("/home/agent/scan.png")).displayName(),
                 QStringLiteral("scan.png"));
    }
};

KAVELIN_TEST(TextLimitsTest)
#include "text_limits_test.moc"
