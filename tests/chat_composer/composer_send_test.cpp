/*
 * Checks what leaves the composer, what remains in the draft and what the host is told, using host
 * callbacks instead of a backend. A typical slot adjusts the harness config, starts the composer,
 * types, triggers a send by key or by call, then reads the recorded sends, the notices and the
 * state. Composer tasks run at once up to their first wait. With holdSends set, a send stops there
 * until its entry in heldSends is completed, which leaves room to act in the middle of it.
 * Callbacks must be in the config before start or update receives it.
 */
#include "support/test_registry.h"

#include "composer_fixture.h"
#include "composer/composer_text_policy.h"
#include "composer/queue_payment_confirmation.h"

#include <QTest>

using namespace kavelin::message;

// Lets the enum travel through the QVariant based columns of keyMap_data and QFETCH. The macro
// must stand at global scope, outside the anonymous namespace below.
Q_DECLARE_METATYPE(ComposerKeyResult)

namespace {

QString repeated(const QString &unit, int count) { return unit.repeated(count); }

// The result of fromMap is dereferenced at once, so the literal must describe media that it
// accepts.
QuickReplyMedia mediaOf(const char *text) { return *QuickReplyMedia::fromMap(json::readOrThrow(QByteArray(text))); }

} // namespace

// Most slots protect two promises: a draft goes out at most once, and it is cleared only after the
// host has accepted it unchanged.
class ComposerSendTest final : public QObject {
    Q_OBJECT
private slots:
    // A double Enter while the first send is awaited sends once.
    void doubleEnterSendsOnce() {
        ComposerHarness h;
        h.start(h.config());
        h.type(QStringLiteral("  Bonjour Madame  "));
        // Must be set before the first key, so that the send is still waiting when the second one
        // arrives.
        h.holdSends = true;
        QCOMPARE(h.key(Qt::Key_Return), ComposerKeyResult::handled);
        // The second press is reported as handled even though it sends nothing; otherwise the text
        // field would act on the key itself.
        QCOMPARE(h.key(Qt::Key_Enter), ComposerKeyResult::handled);
        QCOMPARE(h.sends.size(), 1);
        QCOMPARE(h.sends[0].text, QStringLiteral("Bonjour Madame"));
        QCOMPARE(h.sends[0].type, QStringLiteral("text"));
        QVERIFY(h.state().sendLocked);
        // Completing the held send resumes the composer right here, so the lock and the draft can
        // be checked without waiting.
        h.heldSends.front().complete(true);
        QVERIFY(!h.state().sendLocked);
        QCOMPARE(h.text.text(), QString());
        // Clearing after the send asks no guard.
        QCOMPARE(h.textGuardCalls.size(), 1);
    }

    void refusedSendKeepsTheDraft() {
        ComposerHarness h;
        h.start(h.config());
        h.type(QStringLiteral("Bonjour"));
        // The host answers false without an error: the message did not go out, so the text has to
        // survive while the lock is still released.
        h.sendResult = false;
        QVERIFY(!await(h.composer->send()));
        QCOMPARE(h.text.text(), QStringLiteral("Bonjour"));
        QVERIFY(!h.state().sendLocked);
    }

    void throwingSendReleasesTheLock() {
        ComposerHarness h;
        auto c = h.config();
        c.onSend = [](QString, QString, QList<Json>) -> Task<bool> {
            // The co_return after the throw is unreachable but makes the lambda a coroutine. The
            // exception is then kept in the Task and appears where the composer awaits it, instead
            // of leaving the call directly.
            throw std::runtime_error("hors ligne");
            co_return true;
        };
        h.start(std::move(c));
        h.type(QStringLiteral("Bonjour"));
        // The host's error reaches the caller of send(), so the lock has to be released on the way
        // out of an exception as well as on a normal return.
        QVERIFY(awaitError(h.composer->send()) != nullptr);
        QVERIFY(!h.state().sendLocked);
        QCOMPARE(h.text.text(), QStringLiteral("Bonjour"));
    }

    void draftEditedDuringTheSendStays() {
        ComposerHarness h;
        h.start(h.config());
        h.type(QStringLiteral("Bonjour"));
        h.holdSends = true;
        // Kept without awaiting: the send has already handed "Bonjour" to the host and is waiting
        // for its answer when the draft changes.
        auto sending = h.composer->send();
        h.type(QStringLiteral("Bonjour, encore"));
        h.heldSends.front().complete(true);
        // The result is true since the first text did go out. The clearing is skipped because the
        // field no longer holds what was sent.
        QVERIFY(await(std::move(sending)));
        QCOMPARE(h.text.text(), QStringLiteral("Bonjour, encore"));
    }

    void blockedComposerNeverSends() {
        ComposerHarness h;
        auto c = h.config();
        c.sendEnabled = false;
        h.start(std::move(c));
        h.type(QStringLiteral("Bonjour"));
        // The lock itself is refused while sending is disabled, so paths that take the lock first
        // are stopped too, not just the Enter key.
        QVERIFY(!h.composer->tryAcquireSendLock(QStringLiteral("x")));
        QCOMPARE(h.key(Qt::Key_Return), ComposerKeyResult::handled);
        QVERIFY(h.sends.isEmpty());
    }

    // sendLocked is true for two separate reasons: a draft key holds the lock, or the dispatch
    // gate is closed. The steps below change one reason at a time and check that the other one
    // survives.
    void lockAndGate() {
        ComposerHarness h;
        h.start(h.config());
        QVERIFY(h.composer->tryAcquireSendLock(QStringLiteral("a")));
        QVERIFY(!h.composer->tryAcquireSendLock(QStringLiteral("b")));
        // Only the key that took the lock can give it back. Otherwise a late release from one
        // draft would unlock a send still running for another.
        h.composer->releaseSendLock(QStringLiteral("b"));
        QVERIFY(h.state().sendLocked); // another draft holds it
        h.composer->syncDispatchGate(false);
        // Reopening the gate removes only the gate's own reason; the key "a" is still registered
        // as the holder.
        h.composer->syncDispatchGate(true);
        QVERIFY(h.state().sendLocked); // still held by "a"
        h.composer->releaseSendLock(QStringLiteral("a"));
        QVERIFY(!h.state().sendLocked);
        // Nobody holds the lock at this point, so the closed gate alone keeps sendLocked true, and
        // a release by an old holder can't open it.
        h.composer->syncDispatchGate(false);
        h.composer->releaseSendLock(QStringLiteral("a"));
        QVERIFY(h.state().sendLocked); // blocked stays locked
    }

    void fingerprint() {
        ComposerHarness h;
        h.start(h.config());
        auto &c = *h.composer;
        const QList<Json> media{Json{{"type", "Image"}, {"mime", "IMAGE/JPEG"}, {"path", "Dir/A.jpg"}, {"durationMs", 1200}}};
        // The parts are conversation, channel, text, media and attachment ids, joined by "|". The
        // text is trimmed, its blanks are collapsed and its case is lowered. Type and mime are
        // lowered too, but the path keeps its case, so files that differ only in case stay
        // distinct.
        QCOMPARE(c.buildDraftFingerprint(media, QStringLiteral("  Bonjour   MADAME\n"), {QStringLiteral("att-1")}),
                 QStringLiteral("conv-1|whatsapp|bonjour madame|image#image/jpeg#Dir/A.jpg#1200|att-1"));
        // Spacing and capitals don't make a new draft: both texts reduce to "bonjour madame".
        QCOMPARE(c.buildDraftFingerprint({}, QStringLiteral("Bonjour madame")),
                 c.buildDraftFingerprint({}, QStringLiteral(" bonjour\tMadame ")));
        // The same words with another attachment are another draft, so attachment ids have to be
        // part of the key.
        QVERIFY(c.buildDraftFingerprint({}, QStringLiteral("Bonjour"), {QStringLiteral("a")}) !=
                c.buildDraftFingerprint({}, QStringLiteral("Bonjour"), {QStringLiteral("b")}));
        // Missing fields fall back: media_type fills both the type and the mime, url replaces the
        // path, and an absent duration becomes 0. The empty text and the absent attachments keep
        // their separators, so the positions don't shift.
        QCOMPARE(c.buildDraftFingerprint({Json{{"media_type", "video/mp4"}, {"url", "v.mp4"}}}, QString()),
                 QStringLiteral("conv-1|whatsapp||video/mp4#video/mp4#v.mp4#0|"));
        auto other = h.config();
        other.conversationId = QStringLiteral("conv-2");
        // The conversation is read from the current config, so after an update the same text gives
        // a different fingerprint.
        h.composer->update(other);
        QCOMPARE(c.buildDraftFingerprint({}, QStringLiteral("Bonjour")), QStringLiteral("conv-2|whatsapp|bonjour||"));
    }

    void limits_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("notice");
        QTest::newRow("5000 on WhatsApp")
            << "whatsapp" << repeated(QStringLiteral("a"), 5000) << false
            << "Le message contient 5000 caractères ; maximum 4096 pour ce canal. Raccourcissez le texte. Le brouillon est conservé.";
        // The same 5000 characters that WhatsApp refuses are accepted here: the limit follows the
        // channel.
        QTest::newRow("5000 on web chat") << "webvisitor" << repeated(QStringLiteral("a"), 5000) << true << "";
        // An emoji counts as one character although it takes two UTF-16 units. This draft has a
        // QString size of 8192 and still fits a limit of 4096.
        QTest::newRow("4096 emoji on WhatsApp") << "whatsapp" << repeated(QStringLiteral("😀"), 4096) << true << "";
        // One more emoji is refused, and the notice says 4097 rather than the 8194 units that
        // QString::size would give.
        QTest::newRow("4097 emoji on WhatsApp")
            << "whatsapp" << repeated(QStringLiteral("😀"), 4097) << false
            << "Le message contient 4097 caractères ; maximum 4096 pour ce canal. Raccourcissez le texte. Le brouillon est conservé.";
        QTest::newRow("Instagram 2001")
            << "instagram" << repeated(QStringLiteral("é"), 2001) << false
            << "Le message contient 2001 caractères ; maximum 2000 pour ce canal. Raccourcissez le texte. Le brouillon est conservé.";
    }
    void limits() {
        QFETCH(QString, channel);
        QFETCH(QString, draft);
        QFETCH(bool, sent);
        QFETCH(QString, notice);
        ComposerHarness h;
        h.start(h.config(channel));
        h.type(draft);
        QCOMPARE(await(h.composer->send()), sent);
        QCOMPARE(h.sends.size(), sent ? 1 : 0);
        // Compares the whole list, so an accepted draft must raise no notice and a refused one
        // exactly one.
        QCOMPARE(h.notices, notice.isEmpty() ? QStringList{} : QStringList{notice});
        if (!sent) QCOMPARE(h.text.text(), draft);
    }

    // 5990 characters and 20 blanks pass the channel check but not the 6000 of the untrimmed draft.
    void untrimmedSixThousandRule() {
        ComposerHarness h;
        h.start(h.config(QStringLiteral("webvisitor")));
        // Once trimmed, the text is 5990 characters long and would pass. With its blanks it is 10
        // + 5990 + 10 = 6010, which is over 6000.
        const QString draft = QString(10, QLatin1Char(' ')) + repeated(QStringLiteral("a"), 5990) + QString(10, QLatin1Char(' '));
        h.type(draft);
        QVERIFY(!await(h.composer->send()));
        QVERIFY(h.sends.isEmpty());
        // Calls the rule directly to check its wording: the number shown includes the blanks, so
        // it can be higher than what the user believes they typed.
        QCOMPARE(whatsappPdfCaptionError(draft),
                 std::optional<QString>(QStringLiteral("Le message dépasse 6 000 caractères (6010). Votre texte est conservé ; "
                                                       "raccourcissez-le avant de l’envoyer.")));
        QCOMPARE(h.text.text(), draft);
    }

    void blankDraftWithQuickReplyMediaSendsItsType() {
        ComposerHarness h;
        h.start(h.config());
        // Puts the media straight into the state, as if a quick reply had been selected. The empty
        // "type" makes the composer use media_type instead, where "video/mp4" gives "video".
        h.state().pendingQuickReplyMedia = {mediaOf(R"({"url": "clip.mp4", "media_type": "video/mp4", "type": ""})")};
        h.type(QStringLiteral("   "));
        QVERIFY(await(h.composer->send()));
        // The blanks are trimmed away, and the pending media alone are enough for a send with
        // empty text.
        QCOMPARE(h.sends[0].text, QString());
        QCOMPARE(h.sends[0].type, QStringLiteral("video"));
        // The literal names no bucket; this one is filled in by default.
        QCOMPARE(json::string(h.sends[0].media[0]["bucket"]), QStringLiteral("chat_media"));
        // The media leave the state with the successful send, so they can't be attached to the
        // next message as well.
        QVERIFY(h.state().pendingQuickReplyMedia.isEmpty());
    }

    void emptyEnterIsHandledAndSendsNothing() {
        ComposerHarness h;
        h.start(h.config());
        // With nothing to send the key is still consumed, so Enter in an empty field doesn't leave
        // a line break behind.
        QCOMPARE(h.key(Qt::Key_Return), ComposerKeyResult::handled);
        QVERIFY(h.sends.isEmpty());
        QCOMPARE(h.text.text(), QString());
    }

    void enterDuringCompositionIsLeftToTheInputMethod() {
        ComposerHarness h;
        h.start(h.config());
        // The last field marks a composition in progress. Enter then confirms the candidate in the
        // input method, so the composer must let the key pass and must not send half-written text.
        h.text.setValue(ComposerTextValue{QStringLiteral("nihao"), 5, 5, true});
        QCOMPARE(h.key(Qt::Key_Return), ComposerKeyResult::ignored);
        QVERIFY(h.sends.isEmpty());
    }

    // The phase column holds the number of the enum value, cast back in keyMap: 0 is a press, 1 a
    // repeat of a held key and 2 a release.
    void keyMap_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("phase");
        QTest::addColumn<ComposerKeyResult>("result");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pastes");
        QTest::newRow("Shift+Enter replaces the selection") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << 0
                                                             << ComposerKeyResult::handled << "Bon\nour" << 0;
        QTest::newRow("Alt+Enter") << int(Qt::Key_Enter) << int(Qt::AltModifier) << 0 << ComposerKeyResult::handled << "Bon\nour" << 0;
        // Repeats are ignored so that holding Enter down doesn't trigger one send after another.
        QTest::newRow("held Enter repeats") << int(Qt::Key_Return) << 0 << 1 << ComposerKeyResult::ignored << "Bonjour" << 0;
        QTest::newRow("key up") << int(Qt::Key_Return) << 0 << 2 << ComposerKeyResult::ignored << "Bonjour" << 0;
        // The host's paste handler runs, but the key is still reported as ignored so that the text
        // field also does its own text paste.
        QTest::newRow("Ctrl+V pastes both") << int(Qt::Key_V) << int(Qt::ControlModifier) << 0 << ComposerKeyResult::ignored
                                            << "Bonjour" << 1;
        QTest::newRow("Meta+V") << int(Qt::Key_V) << int(Qt::MetaModifier) << 0 << ComposerKeyResult::ignored << "Bonjour" << 1;
        QTest::newRow("a letter") << int(Qt::Key_A) << 0 << 0 << ComposerKeyResult::ignored << "Bonjour" << 0;
    }
    void keyMap() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, phase);
        QFETCH(ComposerKeyResult, result);
        QFETCH(QString, text);
        QFETCH(int, pastes);
        ComposerHarness h;
        int pasted = 0;
        auto c = h.config();
        // Adds 1 for a call with feedback and 100 for one without. An expected value of 1
        // therefore means one call with feedback; two calls would give 2.
        c.onPaste = [&pasted](bool feedback) { pasted += feedback ? 1 : 100; };
        h.start(std::move(c));
        // The selection runs from 3 to 4, so a line break replaces the "j" and gives "Bon", a new
        // line, then "our". The rows that expect no edit keep "Bonjour".
        h.text.setValue(ComposerTextValue{QStringLiteral("Bonjour"), 3, 4, false}); // "j" selected
        QCOMPARE(h.key(key, Qt::KeyboardModifiers(modifiers), ComposerKeyEvent::Phase(phase)), result);
        QCOMPARE(h.text.text(), text);
        QCOMPARE(pasted, pastes);
        QVERIFY(h.sends.isEmpty());
    }

    // With the list open, the arrows move the highlight, Enter inserts, Escape closes, and
    // Ctrl+V only pastes text.
    void keysWithQuickRepliesOpen() {
        ComposerHarness h;
        int pasted = 0;
        auto c = h.config();
        c.onPaste = [&pasted](bool) { ++pasted; };
        // Adds the search results to the config by reference, so it has to run before the config
        // is moved into start.
        h.useHostSearch({Json{{"id", "r1"}, {"shortcut", "salut"}, {"title", "Salut"}, {"content", "Bonjour !"}},
                         Json{{"id", "r2"}, {"shortcut", "sav"}, {"title", "SAV"}, {"content", "Notre SAV"}}},
                        c);
        h.start(std::move(c));
        h.type(QStringLiteral("Merci /s"));
        // Lets the typing delay run out on the harness clock. The host answers directly, so the
        // list is ready on the next line.
        h.clock.advance(millis(220));
        QCOMPARE(h.state().quickReplies.size(), 2);
        // Up on the first row stays at 0, and two Downs in a list of two stop at 1: the highlight
        // doesn't wrap around.
        QCOMPARE(h.key(Qt::Key_Up), ComposerKeyResult::handled);
        QCOMPARE(h.state().quickReplyIndex, 0);
        QCOMPARE(h.key(Qt::Key_Down), ComposerKeyResult::handled);
        QCOMPARE(h.key(Qt::Key_Down), ComposerKeyResult::handled);
        QCOMPARE(h.state().quickReplyIndex, 1);
        QCOMPARE(h.key(Qt::Key_V, Qt::ControlModifier), ComposerKeyResult::ignored);
        // The paste handler, which runs for the same keys in keyMap, is held back while the list
        // is open.
        QCOMPARE(pasted, 0);
        QCOMPARE(h.key(Qt::Key_Return), ComposerKeyResult::handled);
        // Enter takes the highlighted second row, replaces only the "/s" token and sends nothing,
        // even though the draft holds text.
        QCOMPARE(h.text.text(), QStringLiteral("Merci Notre SAV"));
        QVERIFY(!h.state().showQuickReplies);
        QVERIFY(h.sends.isEmpty());
    }

    void insertMerge_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("merged");
        QTest::addColumn<int>("caret");
        // The block is trimmed to "BLOC" and put on a line of its own. The caret lands after it: 7
        // characters, 1 line break and 4 letters make 12.
        QTest::newRow("end of a word") << "Bonjour" << 7 << 7 << "Bonjour\nBLOC" << 12;
        // The selected space is replaced, and a line break is added on both sides because text
        // follows. The caret goes past the second break, to 7 + 1 + 4 + 1 = 13, at the start of
        // "Madame".
        QTest::newRow("middle of a line") << "Bonjour Madame" << 7 << 8 << "Bonjour\nBLOC\nMadame" << 13;
        QTest::newRow("empty draft") << "" << 0 << 0 << "BLOC" << 4;
        // A position of -1 means no selection, so the block goes to the end. The text already ends
        // with a line break and gets no second one: 6 + 4 = 10.
        QTest::newRow("no selection") << "Ligne\n" << -1 << -1 << "Ligne\nBLOC" << 10;
    }
    void insertMerge() {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, merged);
        QFETCH(int, caret);
        const auto value = mergeComposerInsertValue(ComposerTextValue{text, start, end, false}, QStringLiteral("  BLOC \n"));
        QCOMPARE(value.text, merged);
        QCOMPARE(value.selectionBase, caret);
        QCOMPARE(value.selectionExtent, caret);
        // A block made of blanks inserts nothing, and no line break is added either.
        QCOMPARE(mergeComposerInsertValue(ComposerTextValue{text, start, end, false}, QStringLiteral("  ")).text, text);
    }

    // Hosts receive the composer's actions at start and again at every update.
    void hooksAreHandedOver() {
        ComposerHarness h;
        auto c = h.config();
        int paymentHandovers = 0;
        ChatInputBarConfig::DispatchQuickReply dispatch;
        c.registerOpenPaymentCountries = [&paymentHandovers](std::function<void()>) { ++paymentHandovers; };
        c.registerDispatchQuickReply = [&dispatch](ChatInputBarConfig::DispatchQuickReply action) { dispatch = action; };
        h.useHostSearch({Json{{"id", "r1"}, {"shortcut", "merci"}, {"title", "Merci"}, {"content", "Merci beaucoup !"}}}, c);
        // Passed as a copy, because the same config is handed to update below.
        h.start(c);
        QCOMPARE(paymentHandovers, 1);
        h.composer->update(c);
        QCOMPARE(paymentHandovers, 2);
        QVERIFY(bool(dispatch));
        // Calls the action that the host was given. It finds the reply through the host search and
        // sends it, just as a dispatch made on the composer itself would.
        QVERIFY(await(dispatch(QStringLiteral("merci"))));
        QCOMPARE(h.sends.size(), 1);
        QCOMPARE(h.sends[0].text, QStringLiteral("Merci beaucoup !"));
    }

    // The actions go to the host in order; the offer ones only with Kavelin access (vouched for
    // or as the owner) and offers enabled, and they check both again when called.
    void offerActionsNeedAccessAndOffers_data() {
        QTest::addColumn<bool>("granted");
        QTest::addColumn<bool>("owner");
        QTest::addColumn<bool>("offers");
        QTest::addColumn<QStringList>("handedOver");
        const QStringList all{QStringLiteral("paymentCountries"), QStringLiteral("dispatch"), QStringLiteral("offerQuick"),
                              QStringLiteral("offer"), QStringLiteral("countrySequence"), QStringLiteral("paymentOptions")};
        // The same order without the two offer actions: leaving them out must not move the others.
        const QStringList noOffer{QStringLiteral("paymentCountries"), QStringLiteral("dispatch"),
                                  QStringLiteral("countrySequence"), QStringLiteral("paymentOptions")};
        QTest::newRow("vouched, offers on") << true << false << true << all;
        QTest::newRow("owner, offers on") << false << true << true << all;
        QTest::newRow("vouched, offers off") << true << false << false << noOffer;
        QTest::newRow("no access, offers on") << false << false << true << noOffer;
    }
    void offerActionsNeedAccessAndOffers() {
        QFETCH(bool, granted);
        QFETCH(bool, owner);
        QFETCH(bool, offers);
        QFETCH(QStringList, handedOver);
        ComposerHarness h;
        auto c = h.config();
        c.kavelinAccessGranted = granted;
        // The second way to get access. In the owner row kavelinAccessGranted is false, so this
        // answer alone has to open the offer actions.
        c.isOwner = [owner]() { return owner; };
        c.ombrevoEnabled = offers;
        QStringList order;
        std::function<void()> openOffer;
        std::function<void(QPointF)> openQuick;
        std::function<void()> paymentOptions;
        c.registerOpenPaymentCountries = [&order](std::function<void()>) { order << QStringLiteral("paymentCountries"); };
        c.registerDispatchQuickReply = [&order](ChatInputBarConfig::DispatchQuickReply) { order << QStringLiteral("dispatch"); };
        c.registerOpenOmbrevoQuick = [&](std::function<void(QPointF)> action) {
            order << QStringLiteral("offerQuick");
            openQuick = action;
        };
        c.registerOpenOmbrevo = [&](std::function<void()> action) {
            order << QStringLiteral("offer");
            openOffer = action;
        };
        c.registerOpenCountrySequence = [&order](std::function<void()>) { order << QStringLiteral("countrySequence"); };
        c.registerOpenPaymentOptions = [&](std::function<void()> action) {
            order << QStringLiteral("paymentOptions");
            paymentOptions = action;
        };
        QStringList ran;
        // The payment-options action is the composer's own: it starts by asking the gesture guard.
        c.beforeAutomationGesture = [&ran]() -> Task<bool> {
            ran << QStringLiteral("payment");
            co_return false;
        };
        h.start(c);
        QCOMPARE(order, handedOver);
        paymentOptions();
        QCOMPARE(ran, QStringList{QStringLiteral("payment")});
        // In the rows without offers the action was not handed over, so there is nothing further
        // to call.
        if (!openOffer) return;
        // The offer actions are the composer's own: each starts with the "ombrevo" preflight, which
        // this harness's missing backend refuses.
        openQuick(QPointF(12, 30));
        openOffer();
        const QString refused = QStringLiteral("Cet outil doit être configuré pour cette workspace.");
        QCOMPARE(h.notices, (QStringList{refused, refused}));
        // Offers turned off later: the actions the host kept do nothing, and none is handed over again.
        c.ombrevoEnabled = false;
        // Forgets the handovers made at start, so that the next check sees only those made by the
        // update.
        order.clear();
        h.composer->update(c);
        QVERIFY(!order.contains(QStringLiteral("offer")));
        openOffer();
        openQuick(QPointF(1, 1));
        // Still the two earlier notices: both kept actions stop silently, before the preflight
        // that would have added a refusal.
        QCOMPARE(h.notices.size(), 2);
    }

    void voiceButton() {
        ComposerHarness h;
        auto c = h.config();
        // Being set is what makes voice notes available here. No widget is needed, since only the
        // composer's state is checked.
        c.onSendInlineVoice = [](std::function<void(bool)>) -> QWidget * { return nullptr; };
        h.start(std::move(c));
        h.type(QStringLiteral("Brouillon"));
        await(h.composer->handleVoiceTap());
        QVERIFY(h.state().inlineVoiceOpen && h.state().voiceBusy);
        await(h.composer->handleVoiceTap()); // no second recorder
        // Closing with false keeps the draft and frees the button, so the next tap can open the
        // recorder again.
        h.composer->handleInlineVoiceClose(false);
        QCOMPARE(h.text.text(), QStringLiteral("Brouillon"));
        await(h.composer->handleVoiceTap());
        // Closing with true clears the draft, unlike the cancelled recording above.
        h.composer->handleInlineVoiceClose(true);
        QCOMPARE(h.text.text(), QString());
        QVERIFY(!h.state().inlineVoiceOpen && !h.state().voiceBusy);

        // No recorder at all: a voice tap asks nothing and says nothing (the bar shows no microphone).
        ComposerHarness none;
        auto s = none.config();
        bool asked = false;
        s.beforeVoiceNote = [&asked]() -> Task<bool> {
            asked = true;
            co_return true;
        };
        none.start(std::move(s));
        // Neither recorder callback is set, so the tap ends before the guard. Asking first would
        // bother the user for something that can't follow.
        QVERIFY(!none.composer->canRecordVoice());
        await(none.composer->handleVoiceTap());
        QVERIFY(!asked);
        QVERIFY(none.notices.isEmpty());
        QVERIFY(!none.state().voiceBusy);

        // A recorder of its own is opened once the guard agrees.
        ComposerHarness sheet;
        auto r = sheet.config();
        r.beforeVoiceNote = []() -> Task<bool> { co_return true; };
        int opened = 0;
        r.onOpenVoiceRecorder = [&opened]() -> Task<void> {
            ++opened;
            co_return;
        };
        sheet.start(std::move(r));
        await(sheet.composer->handleVoiceTap());
        QCOMPARE(opened, 1);
        QVERIFY(sheet.notices.isEmpty());
        // With a separate recorder the busy flag lasts as long as its task, and it is down again
        // once the awaited tap has finished.
        QVERIFY(!sheet.state().voiceBusy);
    }

    // The payment-methods block that asks for the Queue Payment label.
    void queuePaymentBlock_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("block");
        QTest::newRow("default header and a line") << QStringLiteral("*MOYEN DE PAIEMENT* 💰\nOrange Money : 6 90") << true;
        // Markup signs, the plural, a trailing colon and blank lines before the content are all
        // accepted, and other text may come before the header line.
        QTest::newRow("plural, colon, blank line between") << QStringLiteral("Bonjour\n__Moyens de paiement :__\r\n\n Wave") << true;
        QTest::newRow("header without a following line") << QStringLiteral("*MOYEN DE PAIEMENT* 💰\n   ") << false;
        // The header has to fill its line. Words around it make it an ordinary sentence, even with
        // a line below.
        QTest::newRow("inside a sentence") << QStringLiteral("Voici nos moyens de paiement\nWave") << false;
        QTest::newRow("plain text") << QStringLiteral("Bonjour") << false;
    }
    void queuePaymentBlock() {
        QFETCH(QString, text);
        QFETCH(bool, block);
        QCOMPARE(containsQueuePaymentBlock(text), block);
    }

    // A sent payment block asks the service once, with the revision read before the send; a
    // label change meanwhile or a text without a block asks nothing; a failure offers a retry.
    void sentPaymentBlockAsksForTheLabel_data() {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<bool>("revisionChanges");
        // This column also tells whether a notice is expected, which is why the row without a
        // scope sets it although no label call takes place there.
        QTest::addColumn<bool>("selectFails");
        QTest::addColumn<int>("selects");
        QTest::addColumn<bool>("scoped");
        QTest::newRow("block, revision kept") << "*MOYEN DE PAIEMENT* 💰\nWave : 3" << false << false << 1 << true;
        QTest::newRow("block, revision changed") << "*MOYEN DE PAIEMENT* 💰\nWave : 3" << true << false << 0 << true;
        QTest::newRow("no block") << "Bonjour" << false << false << 0 << true;
        QTest::newRow("block, labelling fails") << "*MOYEN DE PAIEMENT* 💰\nWave : 3" << false << true << 1 << true;
        // No selection scope above the composer: nothing to ask, the notice still shows.
        QTest::newRow("block, no scope") << "*MOYEN DE PAIEMENT* 💰\nWave : 3" << false << true << 0 << false;
        QTest::newRow("no block, no scope") << "Bonjour" << false << false << 0 << false;
    }
    void sentPaymentBlockAsksForTheLabel() {
        QFETCH(QString, draft);
        QFETCH(bool, revisionChanges);
        QFETCH(bool, selectFails);
        QFETCH(int, selects);
        QFETCH(bool, scoped);
        ComposerHarness h;
        ChatInputBarConfig c = h.config();
        c.ombrevoEnabled = true;
        int revision = 4;
        int selected = 0;
        std::optional<ComposerNotice> failure;
        c.queuePaymentRevision = [&revision]() { return revision; };
        // The result is an error code, so nullopt means success. The call is counted before
        // isCurrent is asked, so selected shows how often the service was reached, whatever the
        // answer.
        c.queuePaymentSelected = [&selected, &selectFails](std::function<bool()> isCurrent) -> Task<std::optional<QString>> {
            ++selected;
            if (!isCurrent()) co_return std::nullopt;
            co_return selectFails ? std::optional<QString>(QStringLiteral("QUEUE_PAYMENT_SCOPE_REQUIRED")) : std::nullopt;
        };
        // Removes the callback altogether, which is how the composer sees that there is no
        // selection scope.
        if (!scoped) c.queuePaymentSelected = nullptr;
        c.onNotice = [&failure](ComposerNotice notice) { failure = notice; };
        // Only this case needs the send to pause: the revision has to change after the composer
        // has read 4 and before the host has accepted the text.
        if (revisionChanges) h.holdSends = true;
        h.start(c);
        h.type(draft);
        auto sending = h.composer->send();
        if (revisionChanges) {
            revision = 5; // another label change of the conversation while the text goes out
            h.heldSends.front().complete(true);
        }
        // The send succeeds in all the rows: the label comes after the message and can't turn a
        // delivered text into a failure.
        QVERIFY(await(std::move(sending)));
        QCOMPARE(selected, selects);
        // A changed revision leads to neither a label call nor a notice, since someone has updated
        // the label in the meantime.
        QCOMPARE(failure.has_value(), selectFails);
        if (!selectFails) return;
        QCOMPARE(failure->message, QStringLiteral("Ajout de Queue Payment non confirmé. Réessayez l’étiquetage."));
        QCOMPARE(failure->actionLabel.value_or(QString()), QStringLiteral("Réessayer"));
        QCOMPARE(failure->durationMs.value_or(0), 20'000);
    }

    // The retry runs the confirmation again; switching conversation before it answers shows nothing.
    void queuePaymentRetryAndConversationChange() {
        ComposerHarness h;
        ChatInputBarConfig c = h.config();
        c.ombrevoEnabled = true;
        int selected = 0;
        bool fail = true;
        QList<ComposerNotice> notices;
        c.queuePaymentRevision = []() { return 1; };
        c.queuePaymentSelected = [&selected, &fail](std::function<bool()>) -> Task<std::optional<QString>> {
            ++selected;
            co_return fail ? std::optional<QString>(QStringLiteral("refusé")) : std::nullopt;
        };
        c.onNotice = [&notices](ComposerNotice notice) { notices << notice; };
        h.start(c);
        // Plain text without asterisks also counts as a payment block, so this send asks for the
        // label.
        h.type(QStringLiteral("Moyens de paiement\nMTN : 2"));
        QVERIFY(await(h.composer->send()));
        QCOMPARE(notices.size(), 1);
        fail = false;
        // Runs the action that the notice offers. It only repeats the labelling; the message isn't
        // sent again.
        notices.first().onAction();
        QCOMPARE(selected, 2);
        QCOMPARE(notices.size(), 1); // the retry succeeded: no second notice

        // A held answer that comes back after the bar moved to another conversation: no notice.
        fail = true;
        std::deque<SharedCompletion<bool>> held;
        ChatInputBarConfig moved = h.config();
        moved.ombrevoEnabled = true;
        moved.queuePaymentRevision = []() { return 1; };
        moved.queuePaymentSelected = [&held, &selected](std::function<bool()>) -> Task<std::optional<QString>> {
            ++selected;
            held.emplace_back();
            // The coroutine waits on its own copy, which shares its state with the entry in held,
            // so completing that entry from the test wakes it.
            SharedCompletion<bool> gate = held.back();
            co_await gate;
            co_return std::optional<QString>(QStringLiteral("refusé"));
        };
        moved.onNotice = [&notices](ComposerNotice notice) { notices << notice; };
        h.composer->update(moved);
        h.type(QStringLiteral("Moyens de paiement\nMTN : 2"));
        // The send finishes while the label answer is still held, so the user doesn't wait for the
        // labelling.
        QVERIFY(await(h.composer->send()));
        QCOMPARE(held.size(), std::size_t(1));
        moved.conversationId = QStringLiteral("conv-2");
        h.composer->update(moved);
        // The answer is a failure, but the composer now shows conv-2. A notice about conv-1 would
        // be misleading there, so the count stays at 1.
        held.front().complete(true);
        QCOMPARE(notices.size(), 1);
    }
};

KAVELIN_TEST(ComposerSendTest)
#include "composer_send_test.moc"
