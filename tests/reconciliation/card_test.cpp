/*
 * Builds correction cards from hand-made issues and reads them back through object names, label
 * texts and the highlight flags of the compared phone rows. The helpers in cardtest make the
 * issues and find the widgets, and each _data slot feeds the test slot that shares its name.
 * Copying and privacy go through shared instances that outlive a card, so that test puts them back
 * with scope guards. The last test lays the cards out and renders each one to an image in three
 * looks, checking the button widths on the way.
 */
#include "support/test_registry.h"

#include "reconciliation_fixture.h"
#include "support/test_services.h"

#include "reconciliation/brissel_accountability_panel.h"
#include "reconciliation/qvtr_reconciliation_card.h"
#include "feedback/conversation_feedback.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/offscreen_render.h"
#include "ui/foreground_state.h"

#include <QAbstractButton>
#include <QScopeGuard>
#include <QTest>

using namespace kavelin::reconciliation;
using namespace kavelin::theme;
using namespace reconciliationtest;
using namespace Qt::StringLiterals;

namespace cardtest {

// The conversation id and the conversation phone are the same in each issue. Tests compare against
// this phone, and copyAndPrivacy registers its feedback presenter under this id, so a change to
// either has to be made there too.
QvtrReconciliationIssue issue(const char *state, const QString &invoicePhone, const QString &billRef, const QString &call) {
    QvtrReconciliationIssue i;
    i.conversationId = u"c-42"_s;
    i.contactKey = u"wa:+225"_s;
    i.state = QString::fromLatin1(state);
    i.conversationPhone = u"+225 05 44 33 22 11"_s;
    i.invoicePhone = invoicePhone;
    i.billRef = billRef;
    i.invoiceCall = call;
    return i;
}

// Counts the set flags, so a row with nothing highlighted gives 0. The callers keep that apart
// from -1, which stands for no such row.
int highlightedIn(QvtrPhoneDifference *row) {
    int count = 0;
    for (bool flag : row->highlighted()) count += flag ? 1 : 0;
    return count;
}

// A part of a longer text is enough for a match, so a heading is found even when the card writes
// more around it.
bool hasText(const QWidget *root, const QString &text) {
    for (const QString &one : kavelin::shell::texts(root))
        if (one.contains(text)) return true;
    return false;
}

// Looks through the whole tree under root by object name and gives null when nothing matches. The
// callers use the result without a check, so the names they pass must be the ones the card sets.
QAbstractButton *button(QWidget *root, const char *name) { return root->findChild<QAbstractButton *>(QString::fromLatin1(name)); }

} // namespace cardtest

// Lets QTest keep an issue in a data column and QFETCH take it out again. It has to stand outside
// any namespace and before the first addColumn with this type.
Q_DECLARE_METATYPE(QvtrReconciliationIssue)

// The correction card: its rows by state, its close controls, the invoice question, copying and
// the privacy mode; renders of every form in every look.
class CardTest final : public QObject {
    Q_OBJECT
private slots:
    // The two mark columns hold how many flags are set in the row showing that number, where -1
    // asks that no compared row shows it at all. The conversation phone they are measured against
    // is the fixed one from cardtest::issue.
    void rowsFollowTheState_data() {
        using cardtest::issue;
        QTest::addColumn<QvtrReconciliationIssue>("shown");
        QTest::addColumn<int>("conversationMarks"); // -1: no compared row
        QTest::addColumn<int>("invoiceMarks");
        QTest::addColumn<QString>("callLine");      // empty: no call line
        QTest::addColumn<bool>("hint");
        QTest::addColumn<bool>("question");
        // +225 05 44 33 22 11 against +225 05 44 33 22 19: only the last digit differs, so each
        // row carries one mark.
        QTest::newRow("mismatch, one digit") << issue("phone_mismatch", u"+225 05 44 33 22 19"_s, u"F-7"_s, u"07 12"_s) << 1 << 1
                                             << u"07 12"_s << false << false;
        // With no invoice phone to compare, each digit of the conversation phone is marked: 3 for
        // 225 and 10 after it make 13, while the plus sign and the spaces add nothing. The empty
        // call gives the placeholder text and the hint.
        QTest::newRow("invoice phone missing") << issue("invoice_phone_missing", QString(), u"F-7"_s, QString()) << 13 << -1
                                               << u"Non renseigné"_s << true << false;
        // An ambiguous invoice compares no phones, so both counts are -1 although both numbers are
        // given. Without a call it has no call line either, unlike the missing phone above, which
        // shows a placeholder.
        QTest::newRow("ambiguous without call") << issue("invoice_ambiguous", u"+225 01"_s, u"F-7"_s, QString()) << -1 << -1 << QString()
                                                << false << false;
        // The spaces around the call are part of the case: the card must show it trimmed, as 05
        // 99.
        QTest::newRow("ambiguous with call") << issue("invoice_ambiguous", u"+225 01"_s, u"F-7"_s, u" 05 99 "_s) << -1 << -1 << u"05 99"_s
                                             << false << false;
        // The empty bill reference is what makes this the no-invoice form. The invoice phone +225
        // 05 still serves the comparison, leaving the 8 digits 44 33 22 11 marked, but gets no row
        // of its own, and the given call is not shown.
        QTest::newRow("no invoice found") << issue("phone_mismatch", u"+225 05"_s, QString(), u"07 12"_s) << 8 << -1 << QString()
                                          << false << true;
    }
    // One card is built per data row, and each expectation covers absence as well as presence, so
    // a row that appears in the wrong state fails just like one that is missing.
    void rowsFollowTheState() {
        QFETCH(QvtrReconciliationIssue, shown);
        QFETCH(int, conversationMarks);
        QFETCH(int, invoiceMarks);
        QFETCH(QString, callLine);
        QFETCH(bool, hint);
        QFETCH(bool, question);
        QvtrReconciliationCard card({{}, {}, {}, 1, shown, true, nullptr});
        const QList<QvtrPhoneDifference *> compared = card.findChildren<QvtrPhoneDifference *>();
        // Finds a row by the number it shows, not by its position, since the number of compared
        // rows changes with the state. The two phones of an issue must differ, or both lookups
        // would end at the same row.
        const auto marksOf = [&](const QString &number) {
            for (QvtrPhoneDifference *row : compared)
                if (row->shownText() == number) return cardtest::highlightedIn(row);
            return -1;
        };
        QCOMPARE(marksOf(shown.conversationPhone), conversationMarks);
        QCOMPARE(marksOf(shown.invoicePhone), invoiceMarks);
        auto *call = card.findChild<QLabel *>(u"brissel-call-number"_s);
        // A missing label is read as an empty string, which is how the data column writes that no
        // call line is expected.
        QCOMPARE(call ? call->text() : QString(), callLine);
        QCOMPARE(card.findChild<QWidget *>(u"brissel-call-hint"_s) != nullptr, hint);
        QCOMPARE(card.findChild<QWidget *>(u"qvtr-invoice-question"_s) != nullptr, question);
        // The state message and the invoice rows only with an invoice found.
        QCOMPARE(card.findChild<QWidget *>(u"qvtr-state-message"_s) != nullptr, !question);
        QCOMPARE(cardtest::hasText(&card, u"Numéro WhatsApp actuel de la facture"_s), !question);
        if (shown.invoicePhone.isEmpty() && !question) QVERIFY(cardtest::hasText(&card, u"Non disponible"_s));
    }

    // The message depends on the issue alone, so no card is needed. One text is compared whole,
    // the other two only by the words that tell their state apart.
    void stateMessages() {
        QCOMPARE(brisselStateMessage(cardtest::issue("unmatched", {}, u"F"_s, {})),
                 u"La référence envoyée a été retrouvée. Vérifiez son numéro WhatsApp actuel dans la facture client."_s);
        QVERIFY(brisselStateMessage(cardtest::issue("invoice_missing", {}, u"F"_s, {})).startsWith(u"Le PDF a été envoyé"_s));
        QVERIFY(brisselStateMessage(cardtest::issue("contact_unregistered", {}, u"F"_s, {})).contains(u"non enregistré"_s));
    }

    // The count enters the label only from 2 upwards: 0 and 1 give the plain word. The monitor
    // form counts anomalies and the list form counts contacts.
    void closeLabels_data() {
        QTest::addColumn<bool>("monitor");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("label");
        QTest::newRow("monitor, none") << true << 0 << u"Fermer"_s;
        QTest::newRow("monitor, one") << true << 1 << u"Fermer"_s;
        QTest::newRow("monitor, five") << true << 5 << u"Fermer (5 anomalies)"_s;
        QTest::newRow("list, one") << false << 1 << u"Plus tard"_s;
        QTest::newRow("list, two") << false << 2 << u"Plus tard (2 contacts)"_s;
    }
    void closeLabels() {
        QFETCH(bool, monitor);
        QFETCH(int, count);
        QFETCH(QString, label);
        int dismissed = 0;
        QvtrReconciliationCard card({{}, [&] { ++dismissed; }, {}, count,
                                     cardtest::issue("phone_mismatch", u"1"_s, u"F"_s, {}), monitor, nullptr});
        QAbstractButton *close = cardtest::button(&card, "qvtr-card-dismiss");
        QCOMPARE(close->text(), label);
        close->click();
        cardtest::button(&card, "qvtr-card-close-icon")->click();
        // The button and the icon run the same callback, so one click on each makes two calls.
        QCOMPARE(dismissed, 2);
        QCOMPARE(cardtest::button(&card, "qvtr-card-close-icon")->toolTip(),
                 monitor ? u"Fermer · rappeler dans 30 minutes"_s : u"Rappeler dans 30 minutes"_s);
    }

    // The answer to the invoice question can be changed, and a new card starts with none.
    void invoiceQuestion() {
        // The empty bill reference brings up the question. The advice label does not exist before
        // an answer, and it is looked up afresh after each click instead of being kept in a
        // pointer.
        QvtrReconciliationCard card({{}, {}, {}, 1, cardtest::issue("phone_mismatch", {}, QString(), {}), false, nullptr});
        QVERIFY(!card.findChild<QWidget *>(u"qvtr-answer-advice"_s));
        cardtest::button(&card, "qvtr-answer-yes")->click();
        settle();
        QCOMPARE(card.answer(), QvtrReconciliationCard::Answer::yes);
        QVERIFY(card.findChild<QLabel *>(u"qvtr-answer-advice"_s)->text().startsWith(u"Vérifiez la référence"_s));
        cardtest::button(&card, "qvtr-answer-no")->click();
        settle();
        QVERIFY(card.findChild<QLabel *>(u"qvtr-answer-advice"_s)->text().startsWith(u"Établissez la facture"_s));
        // A poll of the same issue keeps it.
        card.update({{}, {}, {}, 2, card.issue(), false, nullptr});
        // The update raised the count from 1 to 2 but passed the card's own issue back, so a
        // changed count alone must not drop the answer.
        QCOMPARE(card.answer(), QvtrReconciliationCard::Answer::no);
    }

    // Copying a number says nothing; copying the invoice number says so; with the privacy mode on,
    // every number and the reference are masked and nothing is copied.
    void copyAndPrivacy() {
        // The recording clipboard takes the place of the ClipboardText plugin, and the test keeps
        // its own pointer to read what was written. Being declared first, these services are
        // destroyed after the window and its card.
        TestServices root(Clock::system());
        auto clipboard = std::make_shared<RecordingClipboard>();
        root.plugins().add<ClipboardText>(clipboard);
        QStringList notices;
        // The presenter is keyed by the conversation id that cardtest::issue sets. Its callback
        // holds a reference to notices, so it must be unregistered before that list goes; the
        // guard, declared after the list, runs first.
        kavelin::message::ConversationFeedback::instance().registerPresenter(
            u"c-42"_s, [&](const QString &text, const std::optional<QString> &, std::function<void()>, std::optional<qint64>) {
                notices.append(text);
            });
        const auto unregister = qScopeGuard([] { kavelin::message::ConversationFeedback::instance().unregisterPresenter(u"c-42"_s); });
        auto &privacy = kavelin::privacy::KavelinPrivacyMaskingController::instance();
        await(privacy.setEnabled(false));
        // QVERIFY and QCOMPARE return from the test when they fail, so only a guard is sure to
        // turn the privacy mode off again for the tests that follow.
        const auto off = qScopeGuard([&] { await(privacy.setEnabled(false)); });
        QWidget window;
        // The window owns the card, so both are gone before the guards above run.
        auto *card = new QvtrReconciliationCard({{}, {}, {}, 1, cardtest::issue("phone_mismatch", u"+225 9"_s, u"FAC-88"_s, u"07 45"_s),
                                                 true, nullptr},
                                                &window);
        window.show();
        cardtest::button(card, "qvtr-copy-conversation")->click();
        QCOMPARE(clipboard->text(), u"+225 05 44 33 22 11"_s);
        cardtest::button(card, "brissel-copy-call")->click();
        QCOMPARE(clipboard->text(), u"07 45"_s);
        // Two copies have been made by now, the conversation number and the call number, and
        // neither may have produced a notice.
        QVERIFY(notices.isEmpty());
        cardtest::button(card, "brissel-copy-invoice")->click();
        QCOMPARE(clipboard->text(), u"FAC-88"_s);
        QCOMPARE(notices, QStringList{u"Numéro de facture copié."_s});

        // The mode is switched on with the card already built and shown, so the card has to follow
        // the change by itself.
        await(privacy.setEnabled(true));
        settle();
        QVERIFY(card->masked());
        const QStringList shown = kavelin::shell::texts(card);
        for (const QString &secret : {u"FAC-88"_s, u"07 45"_s, u"+225 05 44 33 22 11"_s})
            QVERIFY2(!shown.contains(secret), qPrintable(secret));
        for (QvtrPhoneDifference *row : card->findChildren<QvtrPhoneDifference *>())
            QVERIFY(row->shownText() != u"+225 05 44 33 22 11"_s);
        // The number of writes is compared, not the text: the clipboard already holds FAC-88, and
        // copying the invoice number once more would leave the same text behind.
        const int writes = clipboard->writes;
        for (const char *name : {"qvtr-copy-conversation", "brissel-copy-call", "brissel-copy-invoice"}) cardtest::button(card, name)->click();
        QCOMPARE(clipboard->writes, writes);
        QCOMPARE(notices.size(), 1);
    }

    // Every state of the card in every look, in the monitor form with its accountability panel
    // (normal and overdue) and without, the result views and the list form.
    void renders() {
        FakeClock clock;
        kavelin::ui::ForegroundState foreground(nullptr);
        // Each call makes a new panel, since a widget can sit in only one card. The server time
        // and the first presentation come from the same unmoving clock, so the age shown is
        // exactly minutesAgo. The cast to qint64 comes before the multiplication because 480
        // minutes are 28,800,000,000 µs, far beyond an int.
        const auto panel = [&](int minutesAgo) {
            const Instant now = clock.now();
            Json record{{"server_now", now.toIsoUtc().toStdString()},
                        {"observation", "00112233445566778899aabbccddeeff"},
                        {"first_presented_at", now.plusMicros(-qint64(minutesAgo) * 60'000'000).toIsoUtc().toStdString()},
                        {"author", Json{{"label", "Awa Ndiaye"}, {"status", minutesAgo > 300 ? "ambiguous" : "mapped"}}}};
            return new BrisselAccountabilityPanel(*BrisselAccountability::decode(record, clock), {}, {}, clock, foreground);
        };
        struct Case {
            const char *name;
            QvtrReconciliationIssue issue;
            bool monitor;
            int accountabilityMinutes; // -1: none
        };
        // Of the ages given, only 480 minutes is past the 4 hours (240 minutes) at which the panel
        // turns red; it is also the only one above 300, so it alone has the ambiguous author. The
        // names become part of the image paths and must stay distinct.
        const QList<Case> cases{
            {"card-mismatch", cardtest::issue("phone_mismatch", u"+225 05 44 33 22 19"_s, u"FAC-2026-0412"_s, u"07 12 34 56"_s), true, 65},
            {"card-mismatch-overdue", cardtest::issue("phone_mismatch", u"+225 05 44 33 22 19"_s, u"FAC-2026-0412"_s, u"07 12 34 56"_s), true, 480},
            {"card-phone-missing", cardtest::issue("invoice_phone_missing", QString(), u"FAC-2026-0419"_s, QString()), true, -1},
            {"card-ambiguous", cardtest::issue("invoice_ambiguous", u"+225 01 02 03 04 05"_s, u"FAC-2026-0421"_s, u"05 11 22"_s), true, 20},
            {"card-invoice-missing", cardtest::issue("invoice_missing", u"+225 05 44 33 22 11"_s, u"FAC-2026-0425"_s, QString()), true, -1},
            {"card-contact-unregistered", cardtest::issue("contact_unregistered", u"+225 05 44 33 22 11"_s, u"FAC-2026-0431"_s, QString()), true, 45},
            {"card-no-invoice", cardtest::issue("phone_mismatch", u"+225 05"_s, QString(), QString()), true, -1},
            {"list-card", cardtest::issue("phone_mismatch", u"+225 05 44 33 22 19"_s, u"FAC-2026-0412"_s, u"07 12 34 56"_s), false, -1},
        };
        for (KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::dark, KavelinThemeMode::grey}) {
            for (const Case &c : cases) {
                // Counts of 3 and 4 bring out the longer close labels, with the number in
                // brackets, which are the ones most likely to run short of width.
                auto *card = new QvtrReconciliationCard({{}, {}, {}, c.monitor ? 3 : 4, c.issue, c.monitor,
                                                         c.accountabilityMinutes < 0 ? nullptr : panel(c.accountabilityMinutes)});
                // The width is fixed before sizeHint() is read for the image height. The image
                // leaves 40 px to spare both ways: 520 for a card of 480, and the hinted height
                // plus 40.
                card->setFixedWidth(480);
                // No control is squeezed under the width it asks (compact ones have a fixed size): its label would be cut.
                QStringList squeezed;
                // The callback only collects names, because a QVERIFY inside it would return from
                // the lambda and let the test run on. The check follows once the image is made.
                QVERIFY(offscreen_render::renderToPng(card, QSize(520, card->sizeHint().height() + 40), look,
                                                      renderPath(QString::fromLatin1(c.name), look),
                                                      [&squeezed](QWidget *window) {
                                                          for (auto *button : window->findChildren<QAbstractButton *>())
                                                              if (button->isVisible() && button->minimumWidth() != button->maximumWidth() &&
                                                                  button->width() < button->sizeHint().width())
                                                                  squeezed << button->objectName();
                                                      }));
                QVERIFY2(squeezed.isEmpty(), qPrintable(QString::fromLatin1(c.name) + u": "_s + squeezed.join(u", "_s)));
            }
        }
    }
};

// The class with Q_OBJECT is declared in a .cpp, so its moc output has to be included below, after
// the class.
KAVELIN_TEST(CardTest)
#include "card_test.moc"
