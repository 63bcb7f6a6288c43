/*
 * Drives the WhatsApp calling header, its dialog, the active-call dialog and the consent notices
 * as real widgets against a test server that runs on a fake clock. A test seeds a conversation in
 * a named stage, builds a header on it, puts the header in a themed window and then presses real
 * buttons. Time moves only when a test advances the backend's clock, after which it spins the
 * event loop until the expected state shows. Results are read from what the user would see (lines,
 * tooltips, snack bar, overlay count) and from the server's own call counters. The render tests
 * write pictures of the same screens to a temporary folder.
 */
#include "calls_fixture.h"
#include "scripted_call_audio.h"

#include "support/test_registry.h"

#include "feedback/kavelin_feedback_root.h"
#include "feedback/snack_bar_view.h"
#include "calls/whatsapp_call_controller.h"
#include "calls/whatsapp_call_recovery.h"
#include "calls/whatsapp_call_ringback.h"
#include "chat_header_actions/whatsapp_active_call_dialog.h"
#include "chat_header_actions/whatsapp_call_glass_dialog.h"
#include "chat_header_actions/whatsapp_calling_dialog.h"
#include "chat_header_actions/whatsapp_calling_header_action.h"
#include "chat_header_actions/whatsapp_permission_notifications.h"
#include "chat_header_actions/whatsapp_permission_request_panel.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "chat_header/kavelin_compact_header_controls.h"
#include "inbox_screen/kavelin_mature_filter_state.h"
#include "inbox_screen/kavelin_mature_inbox_data.h"
#include "inbox_screen/kavelin_mature_list_controls.h"
#include "inbox_screen/kavelin_mature_workspace_controller.h"
#include "popups/kavelin_popups.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QDir>
#include <QKeyEvent>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using kavelin::theme::KavelinThemeMode;

namespace {

// Creates the folder on each call, missing parents included; mkpath also succeeds when it already
// exists, so callers can write a file there straight away.
QString callsRenderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/calls"));
    QDir().mkpath(dir);
    return dir;
}

// A themed window with its overlay and feedback root, holding one screen.
struct CallsWindow {
    QWidget window;
    kavelin::theme::KavelinThemeController theme;
    // The layout gives the content to the window as a child, so the window deletes it: tests
    // create headers with new and never delete them. The theme and the feedback root are installed
    // first, so the content finds both from its first show.
    explicit CallsWindow(QWidget *content) {
        kavelin::theme::KavelinThemeScope::install(&window, &theme);
        KavelinFeedbackRoot::install(&window);
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        // The stretch takes the spare height, which keeps the content at its natural height at the
        // top of the 700 pixel window.
        layout->addStretch(1);
        window.resize(900, 700);
        window.show();
    }
    // Looks only in the topmost overlay, where T may be the content itself or a widget somewhere
    // inside it. The answer is null when no overlay is open and also when another overlay lies
    // over the one that holds a T, so a null result does not prove that the widget is gone. The
    // const_cast is there because the host lookup takes a non-const widget.
    template<typename T>
    T *overlay() const {
        QWidget *top = kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->topContent();
        if (!top) return nullptr;
        if (auto *found = qobject_cast<T *>(top)) return found;
        return top->findChild<T *>();
    }
    // Counts the open overlays, covered ones included, where overlay() sees just the top one. A
    // confirmation over the calling dialog gives 2.
    int overlays() const { return kavelin::ui::OverlayHost::of(const_cast<QWidget *>(&window))->count(); }
    // Empty when there is no feedback root or no bar at the moment, so tests can wait for a
    // non-empty text to know that a message has come up.
    QString snack() const {
        auto *root = KavelinFeedbackRoot::of(&window);
        QPointer<SnackBarView> bar = root ? root->currentSnackBar() : nullptr;
        return bar ? bar->bar().text : QString();
    }
};

// Builds a header whose timers follow the fake clock. The clock and the client are held as bare
// pointers into the backend, so the backend has to outlive the header: callers declare it before
// the window that owns the header.
WhatsAppCallingHeaderAction *headerFor(CallsBackend &backend, const QString &conversation) {
    WhatsAppCallingHeaderAction::Options options;
    options.clock = &backend.clock;
    supabase::SupabaseClient *client = &backend.client();
    options.client = [client]() { return client; };
    return new WhatsAppCallingHeaderAction(conversation, QString::fromLatin1(AccessBackend::firstWorkspace), nullptr,
                                           std::move(options));
}

// Presses the header and waits for its dialog to have read everything.
WhatsAppCallingDialog *openDialog(CallsWindow &window, WhatsAppCallingHeaderAction *header) {
    header->button()->click();
    WhatsAppCallingDialog *dialog = nullptr;
    // The press only starts the work, so the pointer is fetched anew on every turn until the
    // dialog exists and has finished reading. If the wait runs out, the result is null or a dialog
    // that is still loading, which is why tests check it before use.
    spinUntil([&]() {
        dialog = window.overlay<WhatsAppCallingDialog>();
        return dialog && !dialog->loading();
    });
    return dialog;
}

// Lists the frame's own buttons in child order, so the comparisons also fix the order of the
// actions. Buttons deeper down are left out: in the unrequested stage the permission panel shows
// its request button, yet the list holds only reload and close. isHidden() is asked rather than
// isVisible(), so a button counts as shown even when a parent is not on screen.
QStringList shownActions(const WhatsAppCallGlassDialog *frame) {
    QStringList keys;
    for (const QPushButton *button : frame->findChildren<QPushButton *>())
        if (!button->isHidden() && button->parent() == frame) keys.append(button->objectName());
    return keys;
}

} // namespace

// Covers the header, the calling dialog, the permission request and the consent notices. Slots
// that need a server build their own backend and window, so call counts start afresh in each of
// them and in each data row.
class CallingScreensTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and data row. With instant motion, popups open
    // and close without animation time, which the fake clock would not supply.
    void init() { kavelin::ui::motion::setInstant(true); }

    // Each row names a seeded stage and the button stage, tooltip and icon expected for it. The
    // enums travel as int, so QFETCH needs no registered type and a mismatch prints as a number.
    void headerPerStage_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<int>("icon");
        using S = WhatsAppCallButtonStage;
        const int phone = int(ConversationTileIcon::phone);
        QTest::newRow("ready") << "ready" << int(S::ready) << QStringLiteral("Le contact a autorisé les appels WhatsApp.") << phone;
        QTest::newRow("unrequested") << "unrequested" << int(S::unrequested)
                                     << QStringLiteral("Aucune demande d’autorisation d’appel envoyée.") << phone;
        QTest::newRow("pending") << "pending" << int(S::pending)
                                 << QStringLiteral("Demande d’appel transmise à WhatsApp : en attente de l’accord du contact.") << phone;
        // One earlier call has its own button stage and the wording "une fois"; from the next row
        // on, the count is written in figures, as in "3 fois".
        QTest::newRow("once") << "once" << int(S::once)
                              << QStringLiteral("Le contact a autorisé les appels WhatsApp. Déjà appelé une fois ; cela ne confirme pas une réponse.")
                              << phone;
        QTest::newRow("repeated") << "repeated" << int(S::repeated)
                                  << QStringLiteral("Le contact a autorisé les appels WhatsApp. Déjà appelé 3 fois ; cela ne confirme pas une réponse.")
                                  << phone;
        // Consent that ran out puts the button back to unrequested although a call was made
        // before. The history survives in the tooltip only, here in figures: "1 fois".
        QTest::newRow("expired") << "expired" << int(S::unrequested)
                                 << QStringLiteral("Autorisation d’appel expirée : un nouvel accord est nécessaire. Déjà appelé 1 fois ; cela ne confirme pas une réponse.")
                                 << phone;
        // The contact's consent still holds, so the stage stays ready; only the icon and the
        // tooltip tell that a call cannot be counted on now.
        QTest::newRow("paused") << "paused" << int(S::ready)
                                << QStringLiteral("Accord du contact valide ; disponibilité ou limite Meta à vérifier.")
                                << int(ConversationTileIcon::phonePaused);
        QTest::newRow("unknown") << "unknown" << int(S::unknown)
                                 << QStringLiteral("Vérifier l’autorisation et l’historique des appels WhatsApp") << phone;
        // A refusal by WhatsApp shares the unrequested stage with a request that was never sent;
        // the tooltip is what tells them apart.
        QTest::newRow("refused") << "refused" << int(S::unrequested)
                                 << QStringLiteral("WhatsApp a refusé la demande : aucun appel autorisé.") << phone;
    }
    void headerPerStage() {
        QFETCH(QString, stage);
        QFETCH(int, shown);
        QFETCH(QString, tooltip);
        QFETCH(int, icon);
        CallsBackend backend;
        const QString conversation = backend.stage(stage.toLatin1().constData());
        WhatsAppCallingHeaderAction *header = headerFor(backend, conversation);
        CallsWindow window(header);
        // Before any answer: the neutral presentation.
        QCOMPARE(int(header->presentation().stage), int(WhatsAppCallButtonStage::unknown));
        // Both conditions are needed: before the first read starts the header is not refreshing
        // either, so the server's count proves that a read took place and the flag that it has
        // ended.
        QVERIFY(spinUntil([&]() { return backend.callsFor(conversation) >= 1 && !header->refreshing(); }));
        QCOMPARE(int(header->presentation().stage), shown);
        QCOMPARE(header->button()->options().tooltip, tooltip);
        QCOMPARE(int(header->button()->options().icon), icon);
    }

    // The 30 s refresh runs only while nothing covers the header.
    void refreshOnlyOnTop() {
        CallsBackend backend;
        const QString ready = backend.stage(standin::calling_seed::kReady);
        WhatsAppCallingHeaderAction *header = headerFor(backend, ready);
        CallsWindow window(header);
        QVERIFY(spinUntil([&]() { return backend.callsFor(ready) == 1; }));
        // Any overlay counts as a cover, so a bare label is enough to stand for another page.
        KavelinPopupBuilder cover = [](QWidget *) -> QWidget * { return new QLabel(QStringLiteral("Autre page")); };
        auto covering = showKavelinDialog(header, cover);
        QVERIFY(spinUntil([&]() { return window.overlays() == 1; }));
        // A whole refresh period passes under the cover. Settling afterwards gives a request that
        // should not exist the time to reach the server, so the count of 1 that follows means
        // something.
        backend.clock.advance(WhatsAppCallingHeaderAction::kRefreshMicros);
        settleCalls();
        QCOMPARE(backend.callsFor(ready), 1);
        closeKavelinPopup(window.overlay<QLabel>());
        QVERIFY(spinUntil([&]() { return window.overlays() == 0; }));
        // Uncovered, one more period brings the total from 1 to 2. The period that went by under
        // the cover is not made up for with an extra read.
        backend.clock.advance(WhatsAppCallingHeaderAction::kRefreshMicros);
        QVERIFY(spinUntil([&]() { return backend.callsFor(ready) == 2; }));
        // Hiding the header stops the refresh just as a cover does, so the total stays at 2 after
        // a further period.
        header->hide();
        backend.clock.advance(WhatsAppCallingHeaderAction::kRefreshMicros);
        settleCalls();
        QCOMPARE(backend.callsFor(ready), 2);
    }

    // A late answer for the previous conversation is dropped.
    void switchWhileReading() {
        CallsBackend backend;
        const QString pending = backend.stage(standin::calling_seed::kPending);
        const QString ready = backend.stage(standin::calling_seed::kReady);
        // The real handler is kept and wrapped, so answers stay genuine. Only those for the first
        // conversation are held back, by 5 s of fake time; a body that does not parse is read as
        // an empty object and goes through undelayed.
        const standin::Handler real = backend.server.functionHandler(QStringLiteral("kavelin-whatsapp-calling"));
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-calling"), [real, pending](const standin::Request &r) {
            standin::Response response = real(r);
            if (json::string(json::member(r.json().value_or(Json()), "conversation_id")) == pending)
                response.withDelay(5'000'000);
            return response;
        });
        WhatsAppCallingHeaderAction *header = headerFor(backend, pending);
        CallsWindow window(header);
        // The request has to be at the server before the switch. Otherwise there would be no late
        // answer and the test would pass without testing anything.
        QVERIFY(spinUntil([&]() { return backend.callsFor(pending) >= 1; }));
        header->setConversation(ready, QString::fromLatin1(AccessBackend::firstWorkspace));
        // The second conversation's answer arrives while the first one is still held back, since
        // the clock has not moved yet.
        QVERIFY(spinUntil([&]() { return header->permission().has_value(); }));
        QCOMPARE(int(header->presentation().stage), int(WhatsAppCallButtonStage::ready));
        // This releases the held answer. If the header took it, the stage would fall from ready
        // back to pending.
        backend.clock.advance(5'000'000);
        // A round trip of its own after the late answer was written: the header has read it by then.
        WhatsAppCallingRepository barrier(&backend.client(), std::nullopt, &backend.clock);
        await(barrier.permission(ready));
        settleCalls();
        QCOMPARE(int(header->presentation().stage), int(WhatsAppCallButtonStage::ready));
    }

    // The client callback may answer null. A press then ends in a snack bar and opens no dialog,
    // so the user learns why nothing can be checked.
    void noBackend() {
        WhatsAppCallingHeaderAction::Options options;
        options.client = []() -> supabase::SupabaseClient * { return nullptr; };
        auto *header = new WhatsAppCallingHeaderAction(QStringLiteral("c0a80001-0000-4000-8000-000000000100"), std::nullopt,
                                                       nullptr, std::move(options));
        CallsWindow window(header);
        header->button()->click();
        QVERIFY(spinUntil([&]() { return !window.snack().isEmpty(); }));
        QCOMPARE(window.snack(), QStringLiteral("Le serveur des appels est indisponible actuellement."));
        QVERIFY(!window.overlay<WhatsAppCallingDialog>());
    }

    // Each row gives the dialog's text lines and its visible actions, both in order. The once
    // stage has its own test, because one of its lines holds a date.
    void dialogPerStage_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("actions");
        const QString reload = QStringLiteral("whatsapp-calling-reload");
        const QString close = QStringLiteral("whatsapp-calling-close");
        QTest::newRow("ready") << "ready" << QStringList{QStringLiteral("Appels autorisés.")} << QStringList{reload, close};
        QTest::newRow("unrequested") << "unrequested"
                                     << QStringList{QStringLiteral("Autorisation du contact requise."),
                                                    QStringLiteral("Invitez le contact à autoriser l’appel.")}
                                     << QStringList{reload, close};
        // With a request already pending, the second line explains why it cannot be sent again;
        // the frame's actions are the same as for an allowed contact.
        QTest::newRow("pending") << "pending"
                                 << QStringList{QStringLiteral("Accord du contact en attente."),
                                                QStringLiteral("Demande en cours. Renvoi indisponible actuellement.")}
                                 << QStringList{reload, close};
        QTest::newRow("repeated") << "repeated"
                                  << QStringList{QStringLiteral("Appels autorisés."), QStringLiteral("3 appel(s) lancé(s)")}
                                  << QStringList{reload, close};
        QTest::newRow("paused") << "paused"
                                << QStringList{QStringLiteral("Accord valide · appel indisponible actuellement."),
                                               QStringLiteral("Demande indisponible actuellement.")}
                                << QStringList{reload, close};
        // An open earlier call adds something at the front of both lists: the instruction to end
        // it comes before the consent line, and the button that ends it comes before reload and
        // close. The consent itself is still shown as valid.
        QTest::newRow("open call") << "open_call"
                                   << QStringList{QStringLiteral("Terminez l’appel précédent avant de rappeler."),
                                                  QStringLiteral("Appels autorisés."), QStringLiteral("1 appel(s) lancé(s)")}
                                   << QStringList{QStringLiteral("whatsapp-calling-end-previous"), reload, close};
    }
    void dialogPerStage() {
        QFETCH(QString, stage);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, actions);
        CallsBackend backend;
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(stage.toLatin1().constData()));
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog);
        QCOMPARE(dialog->lines(), lines);
        // The panel can be missing, so it is tested first; a missing panel counts as no offer. Of
        // the six rows, only unrequested expects the request button to be there.
        QCOMPARE(shownActions(dialog->frame()), actions);
        // The panel offers a request only where the customer may be asked.
        const bool offers = dialog->panel() && !dialog->panel()->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->isHidden();
        QCOMPARE(offers, stage == QLatin1StringView("unrequested"));
    }

    void expiryLine() {
        CallsBackend backend;
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kOnce));
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog);
        const QStringList lines = dialog->lines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.at(0), QStringLiteral("Appels autorisés."));
        // The rest of this line is a formatted date, so only its fixed beginning is compared. Its
        // place between the consent and the call count is checked through the index.
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Jusqu’au ")), qPrintable(lines.at(1)));
        QCOMPARE(lines.at(2), QStringLiteral("1 appel(s) lancé(s)"));
    }

    // One failure text once; "Actualiser" reads again.
    void failures() {
        CallsBackend backend;
        // Set before the dialog opens, so its reads fail. The dialog makes several of them, yet
        // the text for a failed read may appear only once, next to the line about the earlier
        // call.
        backend.state->failWith = QStringLiteral("PROVIDER_READ_UNAVAILABLE");
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kReady));
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog);
        QCOMPARE(dialog->lines(), (QStringList{QStringLiteral("Appel précédent à vérifier avant de rappeler."),
                                               QStringLiteral("Vérification temporairement indisponible. Réessayez.")}));
        // Without a known permission there is nothing to offer, so the panel is not built at all.
        QVERIFY(!dialog->panel());
        backend.state->failWith.reset();
        dialog->frame()->action(QStringLiteral("whatsapp-calling-reload"))->click();
        // The wait relies on the click marking the dialog as loading before it returns; otherwise
        // it would end at once, with the old failure lines still in place.
        QVERIFY(spinUntil([&]() { return !dialog->loading(); }));
        QCOMPARE(dialog->lines(), QStringList{QStringLiteral("Appels autorisés.")});
    }

    // Confirmed once, sent once, then only "Vérifier".
    void oneRequest() {
        CallsBackend backend;
        const QString conversation = backend.stage(standin::calling_seed::kUnrequested);
        WhatsAppCallingHeaderAction *header = headerFor(backend, conversation);
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog && dialog->panel());
        // A QPointer turns null if the panel is deleted, so the waits below fail cleanly instead
        // of reading a dead widget.
        QPointer<WhatsAppPermissionRequestPanel> panel = dialog->panel();
        panel->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->click();
        // Two overlays are the calling dialog and the confirmation above it. The button lookup
        // makes sure that the upper one has been filled.
        QVERIFY(spinUntil([&]() { return window.overlay<QPushButton>() && window.overlays() == 2; }));
        // A second press while the confirmation is open does nothing.
        auto again = panel->confirmRequest();
        QCOMPARE(window.overlays(), 2);
        // The calling dialog cannot be closed from under an open confirmation; its close button
        // comes back once the request has ended, as checked further down.
        QVERIFY(!dialog->frame()->action(QStringLiteral("whatsapp-calling-close"))->isEnabled());
        QWidget *confirm = kavelin::ui::OverlayHost::of(&window.window)->topContent();
        auto *preview = confirm->findChild<QLabel *>(QStringLiteral("whatsapp-permission-preview"));
        // The message text is already filled in but stays folded away until the user asks to see
        // it.
        QVERIFY(preview && preview->isHidden());
        QCOMPARE(preview->text(), QStringLiteral("Pouvons-nous vous appeler sur WhatsApp au sujet de votre demande ?"));
        confirm->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-send"))->click();
        QVERIFY(spinUntil([&]() { return panel && !panel->busy(); }));
        // Counted at the server, so a request sent twice would show here even if the screen looked
        // right.
        QCOMPARE(backend.modes().count(QStringLiteral("request_permission")), 1);
        QCOMPARE(panel->line(), QStringLiteral("Demande en cours. Renvoi indisponible actuellement."));
        QVERIFY(panel->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->isHidden());
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-refresh"))->isHidden());
        QVERIFY(dialog->frame()->action(QStringLiteral("whatsapp-calling-close"))->isEnabled());
        // Calling the method directly goes round the hidden button. It has to finish without a
        // confirmation and without sending, so the count is still 1 afterwards.
        await(panel->confirmRequest());
        QCOMPARE(backend.modes().count(QStringLiteral("request_permission")), 1);
    }

    // Cancelling ends the busy state like sending does, but no request reaches the server and the
    // request button is offered again, so the user can change their mind.
    void cancelledConfirmationSendsNothing() {
        CallsBackend backend;
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kUnrequested));
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog && dialog->panel());
        QPointer<WhatsAppPermissionRequestPanel> panel = dialog->panel();
        panel->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->click();
        QVERIFY(spinUntil([&]() { return window.overlays() == 2; }));
        kavelin::ui::OverlayHost::of(&window.window)->topContent()->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-cancel"))->click();
        QVERIFY(spinUntil([&]() { return panel && !panel->busy(); }));
        QVERIFY(!backend.modes().contains(QStringLiteral("request_permission")));
        QVERIFY(!panel->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->isHidden());
    }

    void endPreviousCall() {
        CallsBackend backend;
        const QString open = backend.stage(standin::calling_seed::kOpenCall);
        WhatsAppCallingHeaderAction *header = headerFor(backend, open);
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog);
        QVERIFY(dialog->panel()); // locked while the previous call is open
        // The action leads to the server and back, so the wait below needs both signs: the
        // recovery is idle again and it no longer knows an active call.
        dialog->frame()->action(QStringLiteral("whatsapp-calling-end-previous"))->click();
        QVERIFY(spinUntil([&]() { return !dialog->recovery()->busy() && !dialog->recovery()->activeCall(); }));
        // Only the instruction to end the call has gone. The call still counts as one that was
        // placed, so "1 appel(s) lancé(s)" stays.
        QCOMPARE(dialog->lines(), (QStringList{QStringLiteral("Appels autorisés."), QStringLiteral("1 appel(s) lancé(s)")}));
        // The lookup gives null, so the action was taken out of the frame and not merely hidden or
        // disabled.
        QVERIFY(!dialog->frame()->action(QStringLiteral("whatsapp-calling-end-previous")));
        // Closing the dialog refreshes the header.
        const int before = backend.callsFor(open);
        // The count must rise by exactly one: the header reads again when the dialog closes.
        dialog->frame()->action(QStringLiteral("whatsapp-calling-close"))->click();
        QVERIFY(spinUntil([&]() { return window.overlays() == 0 && backend.callsFor(open) == before + 1; }));
    }

    // The dialog reloads every 30 s while it is on top; closing it with reads under way is safe.
    void periodicReloadAndClose() {
        CallsBackend backend;
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kReady));
        CallsWindow window(header);
        WhatsAppCallingDialog *dialog = openDialog(window, header);
        QVERIFY(dialog);
        // The baseline leaves out the calls made while opening. One reload makes at least three
        // function calls, so the periodic one brings the count to before + 3 and the manual one
        // further down to before + 6.
        const int before = backend.functionCalls();
        backend.clock.advance(WhatsAppCallingDialog::kReloadMicros);
        QVERIFY(spinUntil([&]() { return backend.functionCalls() >= before + 3 && !dialog->loading(); }));
        // From here on the server takes requests but gives no answer, which keeps the next
        // reload's reads open for as long as the test needs them.
        backend.state->hang = true;
        dialog->frame()->action(QStringLiteral("whatsapp-calling-reload"))->click();
        // Waiting for all three requests to arrive ensures that the dialog is closed with its
        // reads in flight, not before they were sent.
        QVERIFY(spinUntil([&]() { return backend.functionCalls() >= before + 6; }));
        closeKavelinPopup(dialog);
        QVERIFY(spinUntil([&]() { return window.overlays() == 0; }));
        // With the dialog gone, passing the function timeout ends the unanswered reads, and
        // settling runs whatever follows them. Code that still reached for the closed dialog would
        // fail here.
        backend.clock.advance(WhatsAppCallingRepository::kFunctionTimeoutMicros);
        settleCalls();
    }

    // The customer of the seeded pending request allows calls 90 s in: told once, by the
    // visible header, and not again after a restart.
    void consentNotice() {
        CallsBackend backend;
        const QString pending = backend.stage(standin::calling_seed::kPending);
        // The header sits on another conversation than the one that gives consent: the notice has
        // to reach the user wherever they are in the inbox.
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kReady));
        // Held by pointer so the whole screen can be destroyed halfway through while the backend
        // lives on, which is how the restart below is played.
        auto window = std::make_unique<CallsWindow>(header);
        WhatsAppPermissionNotifications *observer = header->notifications();
        // The first check runs on its own at start, without the clock moving. The contact has not
        // agreed yet at that point, so it has nothing to tell.
        QVERIFY(spinUntil([&]() { return backend.watchCalls() == 1 && !observer->checking(); }));
        // Each tick waits for its check to finish before the clock moves again, so every tick adds
        // exactly one watch call and none falls into a check still running.
        for (int i = 0; i < 3; ++i) {
            const int watched = backend.watchCalls();
            backend.clock.advance(WhatsAppPermissionNotifications::kTickMicros);
            QVERIFY(spinUntil([&]() { return backend.watchCalls() == watched + 1 && !observer->checking(); }));
        }
        QVERIFY(spinUntil([&]() { return !window->snack().isEmpty(); }));
        // The seeded contact's name carries the number at the end of the conversation id: an id
        // ending in 07 gives 7, hence "Client 7".
        const int pendingIndex = pending.right(2).toInt();
        QCOMPARE(window->snack(), QStringLiteral("Client %1 a autorisé les appels WhatsApp. Vous pouvez vérifier et lancer l’appel.").arg(pendingIndex));
        SnackBar bar = KavelinFeedbackRoot::of(&window->window)->currentSnackBar()->bar();
        QCOMPARE(bar.actionLabel, QStringLiteral("Vérifier l’appel"));
        QCOMPARE(bar.durationMicros, seconds(10));
        QVERIFY(bar.showCloseIcon && bar.persist); // it stays until closed
        // Runs the bar's action directly, as its button would. It must open the calling dialog,
        // not place a call.
        bar.onAction();
        WhatsAppCallingDialog *dialog = nullptr;
        QVERIFY(spinUntil([&]() {
            dialog = window->overlay<WhatsAppCallingDialog>();
            return dialog && !dialog->loading();
        }));
        QCOMPARE(dialog->lines(), QStringList{QStringLiteral("Appels autorisés.")});
        closeKavelinPopup(dialog);
        QVERIFY(spinUntil([&]() { return window->overlays() <= 1; }));

        // A restart: a new screen, the told request kept in the preferences.
        window.reset();
        // The old window has been destroyed with its header and observer, so nothing held in
        // memory can stop a second notice; only what was stored can.
        WhatsAppCallingHeaderAction *again = headerFor(backend, backend.stage(standin::calling_seed::kReady));
        CallsWindow restarted(again);
        const int reads = backend.functionCalls();
        // An empty snack bar proves nothing until the new observer has asked the server, so both
        // first reads are awaited before looking.
        QVERIFY(spinUntil([&]() { return backend.functionCalls() >= reads + 2; })); // its permission, the watched one
        settleCalls();
        QVERIFY(restarted.snack().isEmpty());
    }

    // The inbox list's tools carry the same observer: the customer who allows calls is told there.
    void theListToolsTellToo() {
        CallsBackend backend;
        // The controller receives a pointer to the filters and the controls one to the controller.
        // They are declared in that order, with the window last, so each is destroyed before what
        // it points to.
        kavelin::mature_workspace::KavelinMatureFilterState filters(QString::fromLatin1(AccessBackend::firstWorkspace));
        kavelin::mature_workspace::KavelinMatureWorkspaceController::Inputs inputs;
        inputs.workspaceId = QString::fromLatin1(AccessBackend::firstWorkspace);
        inputs.repository = kavelin::mature_workspace::makeKavelinMatureInboxData(&backend.client(), backend.clock, false);
        inputs.filters = &filters;
        inputs.clock = &backend.clock;
        inputs.live = false;
        kavelin::mature_workspace::KavelinMatureWorkspaceController controller(std::move(inputs));
        // The window takes the controls over as its content. They get no header and no calling
        // dialog here, so a notice can only come from their own observer.
        auto *controls = new kavelin::mature_workspace::KavelinMatureListControls(&controller, nullptr, false, {});
        CallsWindow window(controls);
        WhatsAppPermissionNotifications *observer = controls->permissionNotices();
        QVERIFY(observer);
        QVERIFY(spinUntil([&]() { return backend.watchCalls() == 1 && !observer->checking(); }));
        // The same three ticks as for the header bring the fake clock to the moment when the
        // contact has agreed.
        for (int i = 0; i < 3; ++i) {
            const int watched = backend.watchCalls();
            backend.clock.advance(WhatsAppPermissionNotifications::kTickMicros);
            QVERIFY(spinUntil([&]() { return backend.watchCalls() == watched + 1 && !observer->checking(); }));
        }
        QVERIFY(spinUntil([&]() { return !window.snack().isEmpty(); }));
        // The stage is looked up here just for its conversation id, from which the contact's
        // number in the expected text is taken.
        const int pendingIndex = backend.stage(standin::calling_seed::kPending).right(2).toInt();
        QCOMPARE(window.snack(), QStringLiteral("Client %1 a autorisé les appels WhatsApp. Vous pouvez vérifier et lancer l’appel.").arg(pendingIndex));
        // A rebuilt header row keeps the one observer.
        controls->rebuild();
        QCOMPARE(controls->permissionNotices(), observer);
    }

    void noNoticeWhileMasked() {
        CallsBackend backend;
        // The time passes before any screen exists, so the consent is already there to be told.
        // Silence afterwards is therefore due to the masking and not to a lack of news.
        backend.clock.advance(90'000'000);
        // The masking controller is shared by the whole process. Turning it off further down is a
        // step of the test and also puts the shared state back for the tests that follow.
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(true));
        WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kReady));
        CallsWindow window(header);
        // The header's own permission read goes on while masked; it is the watch for consent,
        // whose notice would name a contact, that stays quiet.
        QVERIFY(spinUntil([&]() { return header->permission().has_value(); }));
        backend.clock.advance(WhatsAppPermissionNotifications::kTickMicros);
        settleCalls();
        QCOMPARE(backend.watchCalls(), 0);
        // Turning the mode off checks at once.
        await(kavelin::privacy::KavelinPrivacyMaskingController::instance().setEnabled(false));
        // The clock does not move after masking ends, so the notice comes from the change itself
        // and not from the next tick.
        QVERIFY(spinUntil([&]() { return !window.snack().isEmpty(); }));
    }

    void announcements() {
        QList<WhatsAppPermissionWatchItem> items;
        // Only the name matters for the text, so the other three fields are left empty.
        for (const char *name : {"Awa", "Bello", "Chantal", "Didier"}) items.append({{}, {}, {}, QString::fromLatin1(name)});
        QCOMPARE(WhatsAppPermissionNotifications::announcement(items.mid(0, 1)),
                 QStringLiteral("Awa a autorisé les appels WhatsApp. Vous pouvez vérifier et lancer l’appel."));
        // With several contacts the number covers them all but at most three are named: of the
        // four here, Didier is counted and not listed.
        QCOMPARE(WhatsAppPermissionNotifications::announcement(items),
                 QStringLiteral("4 contacts ont autorisé les appels WhatsApp : Awa, Bello, Chantal."));
        // The key is derived from the argument and must come out the same each time. If its form
        // changed, the requests already told would no longer be found under it and would be
        // announced again.
        QVERIFY(WhatsAppPermissionNotifications::storageKey(QStringLiteral("u")).startsWith(QStringLiteral("kavelin.call_permission.seen.0bfe935e")));
    }

    // Writes pictures for a person to look at. The test checks that each file is rendered, not
    // what it shows.
    void renders() {
        const QStringList stages{QStringLiteral("ready"), QStringLiteral("unrequested"), QStringLiteral("pending"),
                                 QStringLiteral("once"), QStringLiteral("repeated"), QStringLiteral("expired"),
                                 QStringLiteral("paused"), QStringLiteral("open_call"), QStringLiteral("unknown"),
                                 QStringLiteral("refused")};
        // A new backend for each theme, so every header goes through its first read again and the
        // three pictures differ by theme alone.
        for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            CallsBackend backend;
            QList<WhatsAppCallingHeaderAction *> headers;
            auto *grid = new QWidget;
            auto *layout = new QGridLayout(grid);
            for (int i = 0; i < stages.size(); ++i) {
                WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(stages.at(i).toLatin1().constData()));
                headers.append(header);
                layout->addWidget(new QLabel(stages.at(i)), i, 0);
                layout->addWidget(header, i, 1);
            }
            layout->setColumnStretch(2, 1);
            const QString path = QDir(callsRenderDir()).filePath(QStringLiteral("header-stages-%1.png").arg(int(mode)));
            // The callback holds the picture back until each header has been answered at least
            // once and is idle. Without it the rows would all show the neutral stage they start
            // in.
            QVERIFY(kavelin::theme::offscreen_render::renderToPng(grid, QSize(420, 420), mode, path, [&](QWidget *) {
                spinUntil([&]() {
                    for (WhatsAppCallingHeaderAction *h : headers)
                        if (backend.callsFor(h->conversationId()) == 0 || h->refreshing()) return false;
                    return true;
                });
            }));
        }
        // Each pair is a stage and whether to open the confirmation over its dialog, so
        // unrequested appears twice. Four entries in three themes make twelve pictures.
        const QList<std::pair<QString, bool>> dialogs{{QStringLiteral("unrequested"), false},
                                                      {QStringLiteral("open_call"), false},
                                                      {QStringLiteral("once"), false},
                                                      {QStringLiteral("unrequested"), true}};
        for (const auto &[stage, confirm] : dialogs)
            for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
                CallsBackend backend;
                WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(stage.toLatin1().constData()));
                // The first arg() call fills %1 and %2 together and the second fills what is left,
                // %3. For unrequested with the confirmation and a mode of value 0 the name is
                // "dialog-unrequested-confirm-0.png".
                const QString name = QStringLiteral("dialog-%1%2-%3.png").arg(stage, confirm ? QStringLiteral("-confirm") : QString()).arg(int(mode));
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(header, QSize(760, 620), mode,
                                                                      QDir(callsRenderDir()).filePath(name), [&, confirm = confirm](QWidget *window) {
                    header->button()->click();
                    WhatsAppCallingDialog *dialog = nullptr;
                    spinUntil([&]() {
                        // The window here is the one made by the renderer, not a CallsWindow, so
                        // the search through the top overlay is written out again on that window's
                        // host.
                        QWidget *top = kavelin::ui::OverlayHost::of(window)->topContent();
                        dialog = top ? (qobject_cast<WhatsAppCallingDialog *>(top) ? qobject_cast<WhatsAppCallingDialog *>(top)
                                                                                  : top->findChild<WhatsAppCallingDialog *>())
                                     : nullptr;
                        return dialog && !dialog->loading();
                    });
                    if (confirm && dialog && dialog->panel()) {
                        dialog->panel()->findChild<QPushButton *>(QStringLiteral("whatsapp-permission-request"))->click();
                        spinUntil([&]() { return kavelin::ui::OverlayHost::of(window)->count() == 2; });
                        QWidget *top = kavelin::ui::OverlayHost::of(window)->topContent();
                        // Unfolds the message preview, which is hidden by default, so the picture
                        // shows it too.
                        if (auto *toggle = top->findChild<QAbstractButton *>(QStringLiteral("whatsapp-permission-preview-toggle")))
                            toggle->click();
                    }
                }));
            }
    }
};


namespace {

// The calling dialog of a seeded stage, read, on a machine with the scripted call audio.
struct CallScreen {
    // The order of these members matters. The header is built from the backend and the window from
    // the header, and destruction runs backwards: the window goes first and deletes the header,
    // while the engine and the backend it uses are still alive.
    CallsBackend backend;
    std::shared_ptr<ScriptedCallAudioEngine> engine = std::make_shared<ScriptedCallAudioEngine>();
    WhatsAppCallingHeaderAction *header;
    CallsWindow window;
    WhatsAppCallingDialog *dialog = nullptr;
    // withAudio set to false leaves the platform without any call audio; audioReady set to false
    // registers an engine that reports itself as not usable. The two cases are kept apart because
    // the dialog meets them by different ways.
    explicit CallScreen(const char *stage, bool withAudio = true, bool audioReady = true)
        : header(headerFor(backend, backend.stage(stage))), window(header) {
        // The engine is set up and registered before the dialog opens, since the dialog settles
        // whether to offer a call while it loads.
        engine->ready = audioReady;
        if (withAudio) backend.root.root->plugins().add<CallAudioEngine>(engine);
        dialog = openDialog(window, header);
    }
    // Null as soon as the active-call dialog is closed or covered, so tests use it to wait for the
    // dialog as well as to reach it.
    WhatsAppActiveCallDialog *active() const { return window.overlay<WhatsAppActiveCallDialog>(); }
    // Null when the dialog is not on top or when its frame has no such action at present, which
    // lets a test wait for an action to disappear.
    QPushButton *button(const char *key) const {
        WhatsAppActiveCallDialog *top = active();
        return top ? top->frame()->action(QString::fromLatin1(key)) : nullptr;
    }
    // Finds the server's record of the running call: the first one for this conversation that has
    // not ended, or null. It points into the server's own list, so changes made through it are
    // what the next poll reads.
    standin::CallingRpcsState::Command *command() {
        for (auto it = backend.state->commands.begin(); it != backend.state->commands.end(); ++it)
            if (it->conversationId == header->conversationId() && it->state != QLatin1StringView("ended")) return &*it;
        return nullptr;
    }
    // Needs a stage in which the call action exists. It returns once the dialog says that the
    // contact's phone is ringing, so the engine's link and player can be inspected from then on.
    void press() {
        dialog->frame()->action(QStringLiteral("whatsapp-calling-call"))->click();
        QVERIFY(spinUntil([this]() { return active() && active()->lines().value(0) == QStringLiteral("Le téléphone du client sonne…"); }));
    }
    // The customer picks up: the server reports the call connected, WhatsApp's answer is ready
    // and the link comes up.
    void connectCall() {
        standin::CallingRpcsState::Command *call = command();
        QVERIFY(call);
        call->state = QStringLiteral("connected");
        // The version goes up together with the state, so the poll brings a record that is newer
        // than the one the screen already holds.
        ++call->version;
        // Stamped with fake time before the clock moves below, so the talk time includes the poll
        // that discovers the connection.
        call->connectedAt = backend.clock.now().toIsoUtc();
        backend.state->answerBySession.insert(
            call->sessionId, Json{{"status", "ready"},
                                  {"answer", validCallSdp().toStdString()},
                                  {"expires_at", backend.clock.now().plusMicros(60'000'000).toIsoUtc().toStdString()}});
        // Nothing is pushed to the screen: it learns of the answer by polling, so one poll period
        // has to pass.
        backend.clock.advance(WhatsAppCallController::kPollMicros);
        // The audio link may report itself connected only after it has been given the remote
        // description, so the test waits for that before it lets the link come up.
        QVERIFY(spinUntil([this]() { return engine->link && !engine->link->applied.isEmpty(); }));
        engine->connected();
        settleCalls();
    }
};

} // namespace

// "Appeler" and the active-call dialog over the calling dialog, against the stand-in on the fake
// clock with the platform's call audio scripted.
class ActiveCallScreensTest : public QObject {
    Q_OBJECT
private slots:
    // As above, popups must appear and vanish without waiting for an animation.
    void init() { kavelin::ui::motion::setInstant(true); }

    // The audio column says whether an engine is registered, the ready column whether it reports
    // itself usable. Of the seven rows only the first is offered a call: it alone has an allowed
    // contact, no open call and working audio.
    void appelerWhereACallMayStart_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<bool>("ready");
        QTest::addColumn<bool>("offered");
        QTest::newRow("allowed") << "ready" << true << true << true;
        QTest::newRow("allowed, no call audio here") << "ready" << false << true << false;
        QTest::newRow("allowed, the call audio's elements missing") << "ready" << true << false << false;
        QTest::newRow("a call still open") << "open_call" << true << true << false;
        QTest::newRow("the provider forbids a start") << "paused" << true << true << false;
        QTest::newRow("never asked") << "unrequested" << true << true << false;
        QTest::newRow("expired") << "expired" << true << true << false;
    }
    void appelerWhereACallMayStart() {
        QFETCH(QString, stage);
        QFETCH(bool, audio);
        QFETCH(bool, ready);
        QFETCH(bool, offered);
        CallScreen screen(stage.toLatin1().constData(), audio, ready);
        QVERIFY(screen.dialog);
        // Where no call may start the action is missing from the frame, not merely disabled, so
        // finding it is the whole test.
        QCOMPARE(bool(screen.dialog->frame()->action(QStringLiteral("whatsapp-calling-call"))), offered);
        // The engine (which may open its media stack when asked) only where a call may start.
        if (audio && QStringList{QStringLiteral("paused"), QStringLiteral("unrequested"), QStringLiteral("expired")}.contains(stage))
            QCOMPARE(screen.engine->availabilityAsks, 0);
    }

    // A whole call: ringing with its actions, Escape and "Fermer" refused while it runs, the
    // microphone toggle, connected with the talk time, hung up, closed with the calling dialog
    // it hid; the header then reads everything again.
    void aCallInTheActiveDialog() {
        CallScreen screen(standin::calling_seed::kReady);
        QVERIFY(screen.dialog);
        screen.press();
        WhatsAppActiveCallDialog *active = screen.active();
        QCOMPARE(shownActions(active->frame()),
                 (QStringList{"whatsapp-call-microphone", "whatsapp-call-hangup", "whatsapp-call-close"}));
        // The close action is visible but disabled while the call runs; hanging up is the way out.
        QVERIFY(!screen.button("whatsapp-call-close")->isEnabled());
        QCOMPARE(screen.button("whatsapp-call-hangup")->toolTip(), QStringLiteral("Raccrocher"));
        QCOMPARE(screen.engine->player->volume, WhatsAppCallRingbackAudio::kRingingVolume);
        QVERIFY(!active->findChild<QProgressBar *>(QStringLiteral("whatsapp-call-progress"))->isHidden());
        // The key goes straight to the dialog, so it does not depend on which widget has the
        // focus. After settling, the very same dialog must still be on top.
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(active, &escape);
        settleCalls();
        QCOMPARE(screen.active(), active);

        QCOMPARE(screen.button("whatsapp-call-microphone")->toolTip(), QStringLiteral("Couper le microphone"));
        // The toggle already works while the phone rings. The tooltip names what the next press
        // does, so it changes to the opposite, and the engine's link receives the mute.
        screen.button("whatsapp-call-microphone")->click();
        QCOMPARE(screen.button("whatsapp-call-microphone")->toolTip(), QStringLiteral("Réactiver le microphone"));
        QCOMPARE(screen.engine->link->mutes.last(), true);

        screen.connectCall();
        screen.backend.clock.advance(3'000'000);
        settleCalls();
        // The five seconds are one poll of 2 s, passed inside connectCall() after the connection
        // was stamped, plus the 3 s above.
        QCOMPARE(active->lines(), (QStringList{QStringLiteral("Appel audio connecté"), QStringLiteral("00:05")}));
        QVERIFY(active->findChild<QProgressBar *>(QStringLiteral("whatsapp-call-progress"))->isHidden());

        screen.button("whatsapp-call-hangup")->click();
        // Hanging up has to finish before close is released. Then microphone and hang-up are gone
        // and close is the only action left.
        QVERIFY(spinUntil([&screen]() { return screen.button("whatsapp-call-close")->isEnabled(); }));
        QCOMPARE(shownActions(active->frame()), QStringList{"whatsapp-call-close"});
        QCOMPARE(active->lines().value(0), QStringLiteral("Appel terminé"));
        // The link is closed exactly once, even though both the hang-up and the end of the call
        // lead there.
        QCOMPARE(screen.engine->link->closes, 1);
        // The calling dialog waits hidden under the call: nothing of it shows through.
        QVERIFY(!screen.dialog->isVisible());
        // Taken before closing, so the wait below can tell a new read by the header from the
        // earlier ones.
        const int reads = screen.backend.callsFor(screen.header->conversationId());
        screen.button("whatsapp-call-close")->click();
        // One "Fermer" goes back to the conversation, whose header reads the state again.
        QVERIFY(spinUntil([&screen, reads]() {
            return !screen.active() && !screen.window.overlay<WhatsAppCallingDialog>() &&
                   screen.backend.callsFor(screen.header->conversationId()) > reads && !screen.header->refreshing();
        }));
        // Both overlays are gone, the hidden calling dialog included, not just the one whose close
        // button was pressed.
        QCOMPARE(kavelin::ui::OverlayHost::of(screen.header)->count(), 0);
        // The test keeps its own share of the engine, so the player's log can still be read after
        // the dialog is gone. Disposing must be the last thing done to the player; a later call
        // would start using it again.
        QCOMPARE(screen.engine->player->calls.last(), QStringLiteral("dispose"));
    }

    // A notice brings "Vérifier l’état" (a poll) and the error accent; a connect that failed is
    // not placed again by the check.
    void aNoticeOffersACheck() {
        CallScreen screen(standin::calling_seed::kReady);
        // Set after the dialog has read everything, so the call action is offered and the failure
        // hits the connect request.
        screen.backend.state->failWith = QStringLiteral("PROVIDER_UNAVAILABLE");
        screen.dialog->frame()->action(QStringLiteral("whatsapp-calling-call"))->click();
        // The second line is the notice; without one, a call that is not yet connected shows a
        // single line.
        QVERIFY(spinUntil([&screen]() { return screen.active() && screen.active()->lines().size() == 2; }));
        QCOMPARE(screen.active()->lines().value(1),
                 QStringLiteral("La connexion n’est pas confirmée. La vérification ne relance pas l’appel."));
        QCOMPARE(screen.active()->frame()->accent(), kavelin::theme::kavelinThemeOf(screen.active()).scheme.error);
        screen.backend.state->failWith.reset();
        screen.button("whatsapp-call-check")->click();
        // The check action exists only as long as the notice does, so its disappearance shows that
        // the poll got through and cleared it.
        QVERIFY(spinUntil([&screen]() { return !screen.button("whatsapp-call-check"); }));
        // The one connect is the failed attempt. A second one would mean that the check had called
        // the contact again.
        QCOMPARE(screen.backend.modes().count(QStringLiteral("connect")), 1);
    }

    void renders() {
        // Three states in three themes make nine pictures, each with its own backend and engine,
        // so no call carries over from one to the next.
        const QStringList states{QStringLiteral("ringing"), QStringLiteral("connected"), QStringLiteral("notice")};
        for (const QString &state : states)
            for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
                CallsBackend backend;
                auto engine = std::make_shared<ScriptedCallAudioEngine>();
                backend.root.root->plugins().add<CallAudioEngine>(engine);
                WhatsAppCallingHeaderAction *header = headerFor(backend, backend.stage(standin::calling_seed::kReady));
                const QString name = QStringLiteral("active-call-%1-%2.png").arg(state).arg(int(mode));
                QVERIFY(kavelin::theme::offscreen_render::renderToPng(header, QSize(760, 620), mode,
                                                                      QDir(callsRenderDir()).filePath(name), [&](QWidget *window) {
                    const auto top = [window]() -> QWidget * { return kavelin::ui::OverlayHost::of(window)->topContent(); };
                    // The argument is a typed null pointer that only tells the lambda which T to
                    // look for, since naming the type in angle brackets is awkward for a lambda
                    // call. The search itself works like CallsWindow::overlay().
                    const auto found = [&top]<typename T>(T *) -> T * {
                        QWidget *shown = top();
                        if (!shown) return nullptr;
                        if (auto *self = qobject_cast<T *>(shown)) return self;
                        return shown->findChild<T *>();
                    };
                    header->button()->click();
                    WhatsAppCallingDialog *dialog = nullptr;
                    spinUntil([&]() {
                        dialog = found(static_cast<WhatsAppCallingDialog *>(nullptr));
                        // Waits for the call action as well as for the reads, because all three
                        // states begin by pressing it.
                        return dialog && !dialog->loading() && dialog->frame()->action(QStringLiteral("whatsapp-calling-call"));
                    });
                    if (!dialog || !dialog->frame()->action(QStringLiteral("whatsapp-calling-call"))) return;
                    // Set between the dialog's reads and the press: earlier, the call action would
                    // not be offered; later, the connect might already have succeeded.
                    if (state == QLatin1StringView("notice")) backend.state->failWith = QStringLiteral("PROVIDER_UNAVAILABLE");
                    dialog->frame()->action(QStringLiteral("whatsapp-calling-call"))->click();
                    // Waits for a given number of lines and, unless the text is empty, for a given
                    // first line. The notice state passes an empty text because its second line is
                    // what matters.
                    const auto shows = [&](const QString &first, int lines) {
                        return spinUntil([&]() {
                            auto *active = found(static_cast<WhatsAppActiveCallDialog *>(nullptr));
                            return active && active->lines().size() == lines && (first.isEmpty() || active->lines().first() == first);
                        });
                    };
                    if (state == QLatin1StringView("notice")) {
                        shows({}, 2);
                        return;
                    }
                    shows(QStringLiteral("Le téléphone du client sonne…"), 1);
                    if (state != QLatin1StringView("connected")) return;
                    // The same steps as connectCall(), which belongs to CallScreen and cannot be
                    // used in the renderer's window. Here every record of the backend is marked as
                    // connected, without looking for the conversation.
                    for (auto &command : backend.state->commands) {
                        command.state = QStringLiteral("connected");
                        ++command.version;
                        command.connectedAt = backend.clock.now().toIsoUtc();
                        backend.state->answerBySession.insert(
                            command.sessionId,
                            Json{{"status", "ready"},
                                 {"answer", validCallSdp().toStdString()},
                                 {"expires_at", backend.clock.now().plusMicros(60'000'000).toIsoUtc().toStdString()}});
                    }
                    backend.clock.advance(WhatsAppCallController::kPollMicros);
                    spinUntil([&]() { return engine->link && !engine->link->applied.isEmpty(); });
                    engine->connected();
                    // Thirty polls of 2 s make 60 s. The clock goes forward one poll at a time,
                    // with settling in between, so each poll is answered before the next falls
                    // due, as in a real call.
                    for (int i = 0; i < 30; ++i) { // a minute of talk, polled as it goes
                        backend.clock.advance(WhatsAppCallController::kPollMicros);
                        settleCalls();
                    }
                    // Two lines are the connected status and the talk time, so the picture is
                    // taken with the timer showing.
                    shows(QStringLiteral("Appel audio connecté"), 2);
                }));
            }
    }
};

// Registers both classes with the test program. The moc file is included at the end because
// classes with Q_OBJECT that are declared in a source file need their generated code compiled in
// the same place, after the declarations.
KAVELIN_TEST(CallingScreensTest)
KAVELIN_TEST(ActiveCallScreensTest)
#include "calling_screens_test.moc"
