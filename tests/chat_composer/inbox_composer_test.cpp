/*
 * Drives the inbox composer through its real widgets and state, with fake sources behind it, and
 * checks who may write, what is handed over and what the user sees. SectionHarness builds the
 * section's inputs from callbacks that point back into the harness, so a test changes a harness
 * field and the section meets the new value at its next call. An edit or Enter passes the gate,
 * then the submit callback records the draft, and answers at once or waits for the test. Time
 * moves only when a test advances the fake clock, so debounce, double tap and notice expiry need
 * no real waiting. A harness must outlive the sections and panels built from it.
 */
#include "support/async_test.h"
#include "support/test_registry.h"
#include "feedback/kavelin_dismissible_notice.h"

#include "composer/chat_emoji_grid.h"
#include "composer/chat_emoji_picker.h"

#include <QLineEdit>
#include <QToolButton>

#include "chat_panel/chat_panel_test_support.h"

#include "inbox_screen/kavelin_confidential_composer_section.h"
#include "inbox_screen/kavelin_mature_chat_panel.h"
#include "inbox_screen/kavelin_mature_message_area.h"
#include "inbox_screen/kavelin_mature_composer_frame.h"
#include "inbox_screen/kavelin_mature_composer_surface.h"
#include "inbox_screen/kavelin_mature_notice_controller.h"
#include "inbox_screen/kavelin_mature_notice_host.h"
#include "inbox_screen/kavelin_mature_notice_scope.h"
#include "composer/chat_composer_viewport.h"
#include "composer/chat_input_bar.h"
#include "composer/composer_controller.h"
#include "composer/composer_icon_button.h"
#include "composer/composer_text_field.h"
#include "composer/quick_reply_suggestion_list.h"
#include "voice_recorder/recorder_send_attempt.h"
#include "plugin_api/memory/manual_platform_streams.h"
#include "runtime/async/shared_completion.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"
#include "widgets/qz_popup_surface.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QPointer>
#include <QTest>
#include <QUrl>
#include <deque>

using namespace kavelin::mature_workspace;
using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;
using namespace kavelin::widgets;

namespace {

// The row and the section inputs both use this id, so a foreign conversation differs from an own
// one by its workspaceMatches flag alone.
constexpr const char *kComposerWorkspace = "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001";

// Builds the conversation row for the tests. With foreign set, the workspace id stays the same and
// only workspaceMatches turns false, so tests of another workspace exercise that flag and not a
// comparison of ids.
KavelinWorkspaceInboxItem composerRow(bool foreign = false, const QString &channel = QStringLiteral("whatsapp")) {
    KavelinWorkspaceConversationFields fields;
    fields.id = QStringLiteral("4c1d9f0e-2a7b-4e8c-9d3f-0a1b2c3d4e5f");
    fields.channel = channel;
    fields.title = QStringLiteral("Awa Ndiaye");
    fields.confidentialProjection.workspaceId = QString::fromLatin1(kComposerWorkspace);
    fields.confidentialProjection.workspaceMatches = !foreign;
    KavelinWorkspaceInboxItem item;
    item.conversation = KavelinWorkspaceConversation(fields);
    return item;
}

// Gives the path of one picture and creates its folder first, which does nothing when the folder
// is already there. The look's name is part of the file name, so the same scene in three looks
// gives three files that don't overwrite each other.
QString inboxComposerRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-composer-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

// A composer section with the screen's notices, its submissions recorded and, when asked,
// held open until the test answers them.
struct SectionHarness {
    // Must stay declared before the notice controller, which receives its address: members are
    // built in this order and destroyed in the reverse one.
    FakeClock clock;
    KavelinMatureNoticeController notices{&clock};
    QList<KavelinMatureComposerDraft> drafts;
    // Read at each submission, after the draft is recorded, so a held submission already counts in
    // drafts.
    bool hold = false;
    std::deque<SharedCompletion<bool>> held;
    // Read anew at each sessionKey call. Changing it after a section is built therefore looks like
    // another user signing in under an existing composer.
    QString session = QStringLiteral("user-1");
    // The answer of ensureCurrentActor, also read at call time, so a test can withdraw ownership
    // from a draft it already holds.
    bool owned = true;
    int galleryPicks = 0;

    // The callbacks capture this harness by address, so it must neither move nor go away while a
    // section uses the inputs. Only canAssign is frozen at its value here; to change a right
    // later, a test goes through the section's updateInputs.
    KavelinConfidentialComposerSectionInputs inputs(bool foreign = false, bool mayReply = true, bool canAssign = false) {
        KavelinConfidentialComposerSectionInputs in;
        in.row = composerRow(foreign);
        in.workspaceId = QString::fromLatin1(kComposerWorkspace);
        in.notices = &notices;
        in.mayReplyHere = mayReply;
        in.canAssign = [canAssign]() { return canAssign; };
        in.sessionKey = [this]() { return session; };
        in.ensureCurrentActor = [this](QString, QString) -> Task<bool> { co_return owned; };
        // The draft is a by-value parameter, so it lives in the coroutine's own frame while the
        // submission is held. One list entry appears for each call, which lets tests count
        // submissions.
        in.submit = [this](KavelinMatureComposerDraft draft) -> Task<bool> {
            drafts.append(draft);
            if (!hold) co_return true;
            held.emplace_back();
            // A copy shares its state with the element in held, so completing held.front() from
            // the test resumes the coroutine that waits on this copy. The value given there
            // becomes the submission's answer.
            SharedCompletion<bool> gate = held.back();
            co_return co_await gate;
        };
        in.extras.clock = &clock;
        in.extras.pickImages = [this]() { ++galleryPicks; };
        in.extras.stableActorKey = []() { return QStringLiteral("uid:user-1|role:member"); };
        in.extras.signedInUserId = []() { return std::optional<QString>(QStringLiteral("user-1")); };
        // The workspace's quick replies, as the composer's quick-reply source gives them.
        in.extras.searchQuickReplies = [](QString, std::optional<QString>) -> Task<QList<Json>> {
            // The query is ignored and each search gets both replies. Their shortcuts, bonjour and
            // bon-plan, both begin with the typed "bon", so a composer that also filters by prefix
            // would still keep two. The second one carries a picture, the first only text.
            co_return QList<Json>{
                Json{{"id", "q1"}, {"shortcut", "bonjour"}, {"title", "Bonjour et bienvenue"}, {"channel", "all"},
                     {"content", "Bonjour et merci de nous avoir contactés ! Comment pouvons-nous vous aider ?"}},
                Json{{"id", "q2"}, {"shortcut", "bon-plan"}, {"title", "Bon plan du mois"}, {"channel", "all"},
                     {"content", "Ce mois-ci, la livraison est offerte dès 25 000 FCFA d’achat à Dakar."},
                     {"media", Json::array({Json{{"url", "bon-plan.jpg"}, {"type", "image"}}})}}};
        };
        return in;
    }
};

// The section alone at the bottom of a shown window of the given height, in a look of its own.
struct ShownSection {
    QWidget window;
    KavelinThemeController looks;
    // Borrowed: adding the section to the window's layout makes the window its parent, which
    // deletes it.
    KavelinConfidentialComposerSection *section = nullptr;
    ShownSection(SectionHarness &h, int height) {
        KavelinThemeScope::install(&window, &looks);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        // The stretch takes the spare height and pushes the section to the bottom edge, leaving
        // room above it for what opens upwards.
        column->addStretch(1);
        section = new KavelinConfidentialComposerSection(h.inputs());
        column->addWidget(section);
        window.resize(900, height);
        window.show();
    }
};

// An open conversation's chat panel with its history and this composer section under it.
struct PanelHarness {
    // Supplies the clock to the panel as well as to the composer, so one advance moves both. The
    // services keep its address, so this harness must outlive the panel.
    SectionHarness section;
    std::shared_ptr<ManualAppLifecycle> lifecycle = std::make_shared<ManualAppLifecycle>();

    // Returns a panel without a parent; the caller places it in a window or hands it to the
    // renderer.
    KavelinMatureChatPanel *build() {
        KavelinMatureChatPanelServices services;
        services.workspaceId = QString::fromLatin1(kComposerWorkspace);
        services.messages.sessionKey = []() { return QStringLiteral("user-1"); };
        // There is no cached page, so the history shown can only come from listMessagePage.
        services.messages.cachedMessagePage = [](QString, QString, std::optional<Instant>, std::optional<QString>, QString) {
            return std::optional<KavelinWorkspaceMessagePage>();
        };
        services.messages.listMessagePage = [](QString, QString, std::optional<Instant>,
                                               std::optional<QString>) -> Task<KavelinWorkspaceMessagePage> {
            const QStringList texts{QStringLiteral("Bonjour, la formation de mars est-elle encore ouverte ?"),
                                    QStringLiteral("Bonjour Awa ! Oui, il reste trois places pour le 12 mars."),
                                    QStringLiteral("Super 👍🏾 Peut-on payer en deux fois ? 🙏🇸🇳")};
            QList<KavelinWorkspaceMessage> messages;
            // Odd indexes become the agent's own, already read messages. The three texts give m1
            // at 600 inbound, m2 at 607 outbound and m3 at 614 inbound, so the history shows both
            // sides.
            for (int i = 0; i < texts.size(); ++i) {
                KavelinWorkspaceMessage message = chatMessage(QStringLiteral("m%1").arg(i + 1), 600 + i * 7, texts[i]);
                if (i % 2) {
                    message.direction = QStringLiteral("outbound");
                    message.senderKind = QStringLiteral("agent");
                    message.status = QStringLiteral("read");
                    message.authoredByCurrentActor = true;
                }
                messages.append(message);
            }
            co_return chatPage(messages);
        };
        services.messages.isTransientFailure = [](std::exception_ptr) { return true; };
        services.refresh = {lifecycle, &section.clock, nullptr};
        services.clock = &section.clock;
        KavelinMatureChatPanelInputs inputs{composerRow(), services, true, {}, {}};
        // In this lambda, section is the harness and not a widget. Each call creates a fresh
        // composer section for the panel that asks for it.
        inputs.composer = [this](KavelinMatureChatPanel &) -> QWidget * {
            return new KavelinConfidentialComposerSection(section.inputs());
        };
        return new KavelinMatureChatPanel(std::move(inputs));
    }
};

// Types a "/" token and lets the debounced search answer.
void openQuickReplies(KavelinConfidentialComposerSection *section, FakeClock &clock) {
    section->composer()->state().text().setText(QStringLiteral("/bon"));
    // The search waits for a pause in typing measured on the fake clock. Without this step the
    // "/bon" token would stand in the field and no search would run.
    clock.advance(ComposerController::searchDebounceMicros);
    // Lets queued events run, so the list is up to date before the caller looks at it.
    QCoreApplication::processEvents();
}

// Returns a borrowed pointer, valid only as long as the section. Tests use it to reach the field
// and buttons a user would touch.
ChatInputBar *barOf(KavelinConfidentialComposerSection &section) { return section.composer()->input()->bar(); }

// Sends the key straight to the text field, so the window needs no keyboard focus and the section
// need not be shown.
void pressEnter(ChatInputBar *bar) {
    QTest::keyClick(bar->textField(), Qt::Key_Return);
}

} // namespace

// The composer of the inbox's chat panel: who may write, the gate on every gesture, the draft
// handed to the submission once per Enter, and its notices above it.
class InboxComposerTest final : public QObject {
    Q_OBJECT
private slots:
    // Animations end at once, so a test can check what is visible right after opening or closing
    // something.
    void initTestCase() { motion::setInstant(true); }

    // Each row is one combination the gate may meet; an empty notice means that nothing may be
    // shown. Together they fix the precedence: a foreign workspace refuses even the composer's own
    // change, while such a change passes when only the enabled right is missing.
    void theGateDecidesEveryGesture_data() {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("internal");
        QTest::addColumn<bool>("disposed");
        QTest::addColumn<bool>("allowed");
        QTest::addColumn<QString>("notice");
        const QString foreignText = QStringLiteral("Cette conversation n’appartient pas au workspace actif.");
        const QString unavailable = QStringLiteral("Réponse indisponible : accès workspace non confirmé.");
        QTest::newRow("enabled") << true << false << false << false << true << QString();
        QTest::newRow("another workspace") << true << true << false << false << false << foreignText;
        QTest::newRow("another workspace, own change") << true << true << true << false << false << foreignText;
        QTest::newRow("not enabled") << false << false << false << false << false << unavailable;
        QTest::newRow("not enabled, own change") << false << false << true << false << true << QString();
        // A disposed gate refuses even an enabled gesture, and says nothing, since there is no
        // longer a composer to explain it to.
        QTest::newRow("disposed, silent") << true << false << false << true << false << QString();
    }
    void theGateDecidesEveryGesture() {
        QFETCH(bool, enabled);
        QFETCH(bool, foreign);
        QFETCH(bool, internal);
        QFETCH(bool, disposed);
        QFETCH(bool, allowed);
        QFETCH(QString, notice);
        KavelinMatureComposeGate gate;
        if (disposed) gate.dispose();
        QStringList notices;
        const auto show = [&notices](QString text) { notices << text; };
        // The code has a space at each end, so the foreign rows pass only if the gate recognises
        // it in spite of them.
        const std::optional<QString> code =
            foreign ? std::optional<QString>(QStringLiteral(" KAVELIN_CONFIDENTIAL_WORKSPACE_SCOPE_MISMATCH ")) : std::nullopt;
        // Stays empty if the gate is never asked, which can happen if runInternalMutation doesn't
        // run its callback.
        std::optional<bool> answer;
        if (internal)
            gate.runInternalMutation([&]() { answer = await(gate.authorize(enabled, code, show)); });
        else
            answer = await(gate.authorize(enabled, code, show));
        // An empty answer is replaced by the opposite of what the row expects, so a missing
        // decision fails in allowed and refused rows alike. With allowed true, for example, it
        // compares false with true.
        QCOMPARE(answer.value_or(!allowed), allowed);
        QCOMPARE(notices, notice.isEmpty() ? QStringList() : QStringList{notice});
        // The flag must be off again after either path. If it stayed on, later gestures of the
        // user would pass as the composer's own changes.
        QVERIFY(!gate.inInternalMutation());
    }

    // The flag has to be reset while the exception unwinds too. Left on, it would let typing
    // through without the right to reply, as in the row "not enabled, own change".
    void anInternalChangeThatThrowsClearsTheFlag() {
        KavelinMatureComposeGate gate;
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, gate.runInternalMutation([]() { throw std::runtime_error("x"); }));
        QVERIFY(!gate.inInternalMutation());
    }

    // Only the reply capability opens the composer. The right to assign doesn't replace it, and a
    // foreign workspace overrides both.
    void whoMayCompose_data() {
        QTest::addColumn<bool>("mayReply");
        QTest::addColumn<bool>("canAssign");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("compose");
        QTest::newRow("reply capability") << true << false << false << true;
        QTest::newRow("assign capability alone") << false << true << false << false;
        QTest::newRow("neither") << false << false << false << false;
        QTest::newRow("every capability, another workspace") << true << true << true << false;
    }
    void whoMayCompose() {
        QFETCH(bool, mayReply);
        QFETCH(bool, canAssign);
        QFETCH(bool, foreign);
        QFETCH(bool, compose);
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs(foreign, mayReply, canAssign));
        QCOMPARE(section.canCompose(), compose);
        // The banner follows the workspace alone: a user who merely lacks the capability gets the
        // other hint but no banner.
        QCOMPARE(bool(section.foreignNotice()), foreign);
        QCOMPARE(barOf(section)->composer()->bar().hintText,
                 compose ? QStringLiteral("Écrire une réponse Kavelin") : QStringLiteral("Réponse indisponible pour ce workspace"));
        // The guard code too depends only on the workspace. This is how the state can tell the
        // foreign refusal from the one for a missing right.
        QCOMPARE(section.composer()->state().inputs().guardCode.has_value(), foreign);
    }

    // A take after the section was built (the agent may now compose) reaches the gate around
    // the composer, and a release takes it back: "Terminer" of an expired window follows it (the
    // gate once kept what it was built with, so no "Terminer" ever came after "Prendre").
    void theGateFollowsTheRightToCompose() {
        SectionHarness h;
        // Own workspace, no right to reply: the section starts unable to compose.
        KavelinConfidentialComposerSectionInputs in = h.inputs(false, false);
        QList<bool> built;
        QList<std::pair<QWidget *, bool>> told;
        // The gate widget is created inside the callback. The locals the callbacks refer to are
        // declared before the section, so they are still there when it is destroyed.
        QPointer<QWidget> gate;
        // The callback wraps the composer: it makes it a child of a new widget and returns that
        // widget to stand in its place.
        in.windowGate = [&built, &gate](QWidget *composer, bool canCompose) -> QWidget * {
            built << canCompose;
            auto *around = new QWidget;
            composer->setParent(around);
            gate = around;
            return around;
        };
        in.windowGateCanCompose = [&told](QWidget *gated, bool canCompose) { told.append({gated, canCompose}); };
        KavelinConfidentialComposerSection section(std::move(in));
        // The wrapper is built during construction, with the right as it stands then.
        QCOMPARE(built, QList<bool>{false});
        // The second argument is the new right to reply. Granting and then withdrawing it must
        // give exactly two calls, first with true and then with false, for the gate widget already
        // built.
        section.updateInputs(composerRow(false), true);
        section.updateInputs(composerRow(false), false);
        QCOMPARE(told.size(), 2);
        QCOMPARE(told[0].first, gate.data());
        QVERIFY(told[0].second);
        QVERIFY(!told[1].second);
    }

    // No reply capability: typing is refused with the French reason, above the composer.
    void withoutReplyTypingIsRefusedWithItsReason() {
        SectionHarness h;
        QWidget pane; // the screen, with a conversation open
        // The scope goes onto the pane before the host is created under it, so the notices raised
        // by the section have a controller that counts a conversation as open.
        KavelinMatureNoticeScope::install(&pane, &h.notices, true);
        KavelinMatureNoticeHost host(
            [&h](QWidget *, KavelinMatureNoticeController &) -> QWidget * {
                return new KavelinConfidentialComposerSection(h.inputs(false, false, false));
            },
            QVariant(), &pane);
        auto *section = qobject_cast<KavelinConfidentialComposerSection *>(host.child());
        // This text takes the same way as typing, so the gate is asked. On refusal the state puts
        // back the text from before the edit, here the empty one.
        section->composer()->state().text().setText(QStringLiteral("Bonjour"));
        QCOMPARE(section->composer()->state().text().text(), QString()); // restored
        QVERIFY(h.notices.current());
        QCOMPARE(h.notices.current()->message, QStringLiteral("Réponse indisponible : accès workspace non confirmé."));
        // Enter must not get round the refusal: no draft may reach the submit callback.
        pressEnter(barOf(*section));
        QVERIFY(h.drafts.isEmpty());
        // The composer's own clearing passes even now.
        section->composer()->state().clearDraft();
        QCOMPARE(section->composer()->state().text().text(), QString());
    }

    // Each capability is granted here, so the foreign workspace is the only possible cause of the
    // refusals.
    void aForeignConversationShowsItsBannerAndRefuses() {
        SectionHarness h;
        QWidget pane; // the screen, with a conversation open
        KavelinMatureNoticeScope::install(&pane, &h.notices, true);
        KavelinMatureNoticeHost host(
            [&h](QWidget *, KavelinMatureNoticeController &) -> QWidget * {
                return new KavelinConfidentialComposerSection(h.inputs(true, true, true));
            },
            QVariant(), &pane);
        auto *section = qobject_cast<KavelinConfidentialComposerSection *>(host.child());
        QVERIFY(section->foreignNotice());
        // The notice names itself for assistive technology and closes for good with its button.
        auto *notice = section->foreignNotice()->findChild<QWidget *>(QStringLiteral("kavelin.confidential.reply_denied"));
        QVERIFY(notice);
        QCOMPARE(notice->accessibleName(), QStringLiteral("Cette conversation n’appartient pas au workspace actif."));
        auto *close = notice->findChild<QAbstractButton *>(QStringLiteral("kavelin-confidential-reply-notice-close"));
        QVERIFY(close);
        // Clicks the button with the mouse as a user would, so the whole way from button to
        // dismissed state is covered.
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(static_cast<kavelin::message::KavelinDismissibleNotice *>(section->foreignNotice())->isDismissed());
        // The inner notice may be deleted or only hidden; both count as closed.
        QVERIFY(!section->foreignNotice()->findChild<QWidget *>(QStringLiteral("kavelin.confidential.reply_denied")) ||
                !section->foreignNotice()->findChild<QWidget *>(QStringLiteral("kavelin.confidential.reply_denied"))->isVisible());
        // Closing the banner removes the explanation, not the rule: the next edit is still refused
        // and brings the reason back as a notice.
        section->composer()->state().text().setText(QStringLiteral("Bonjour"));
        QVERIFY(h.notices.current());
        QCOMPARE(h.notices.current()->message, QStringLiteral("Cette conversation n’appartient pas au workspace actif."));
        // Calls send directly, without the field or the Enter key, to show that the state itself
        // refuses and not just the widgets.
        QVERIFY(!await(section->composer()->state().send(QStringLiteral("Bonjour"))));
        QVERIFY(h.drafts.isEmpty());
    }

    // The composer of a conversation of another workspace under its notice, in every look.
    void foreignNoticeRenders_data() {
        // The look travels as an int, a type the test table knows without registration, and is
        // cast back in the test.
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void foreignNoticeRenders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        SectionHarness h;
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../composer-renders");
        QDir().mkpath(dir);
        // Checks that the picture could be made; how it looks is for a person to judge.
        QVERIFY(offscreen_render::renderToPng(new KavelinConfidentialComposerSection(h.inputs(true, true, true)), QSize(720, 220),
                                             mode,
                                             dir + QStringLiteral("/inbox-composer-foreign-") + kavelinThemeModeName(mode) +
                                                 QStringLiteral(".png")));
    }

    // Enter hands the draft over once; a second Enter while it is being taken sends nothing more.
    void aDoubleEnterSubmitsOnce() {
        SectionHarness h;
        // Keeps the first submission open, so the second Enter arrives while it is still being
        // taken. With an immediate answer the field would already be empty and the test would
        // prove nothing.
        h.hold = true;
        KavelinConfidentialComposerSection section(h.inputs());
        ChatInputBar *bar = barOf(section);
        section.composer()->state().text().setText(QStringLiteral("Bonjour Awa, votre place est réservée."));
        pressEnter(bar);
        pressEnter(bar);
        // The callback records before it waits, so a count of one means that the second Enter
        // never reached it.
        QCOMPARE(h.drafts.size(), 1);
        const KavelinMatureComposerDraft draft = h.drafts.first();
        QCOMPARE(draft.text, QStringLiteral("Bonjour Awa, votre place est réservée."));
        QCOMPARE(draft.type, QStringLiteral("text"));
        QCOMPARE(draft.channel, QStringLiteral("whatsapp"));
        QCOMPARE(draft.workspaceId, QString::fromLatin1(kComposerWorkspace));
        QVERIFY(!draft.guardCode);
        // The text is cleared only after this acceptance, which resumes the waiting submission.
        h.held.front().complete(true);
        QCOMPARE(section.composer()->state().text().text(), QString()); // taken: the composer is empty
        pressEnter(bar);
        QCOMPARE(h.drafts.size(), 1); // nothing left to send
    }

    // The draft's preflight: yes only for the user the composer was built for, and when the
    // outbox's ownership check agrees.
    void thePreflightIsBoundToTheSignedInUser() {
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs());
        section.composer()->state().text().setText(QStringLiteral("Bonjour"));
        // With hold off the submission is accepted at once, so the draft and its preflight are
        // ready on the next line.
        QVERIFY(await(section.composer()->state().send(QStringLiteral("Bonjour"))));
        // The preflight is kept and called again after each change, because it must judge the
        // situation at the time of the call and not remember its first answer.
        const auto preflight = h.drafts.first().preflight;
        QVERIFY(preflight);
        QVERIFY(await(preflight()));
        h.owned = false;
        QVERIFY(!await(preflight()));
        // Ownership is restored before the user changes, so the last refusal can only come from
        // the other session.
        h.owned = true;
        h.session = QStringLiteral("user-2");
        QVERIFY(!await(preflight()));
    }

    void anotherConversationGetsAnEmptyDraftAndDropsLateAnswers() {
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs());
        KavelinMatureComposerState &state = section.composer()->state();
        state.text().setText(QStringLiteral("brouillon"));
        // Kept as an answer still under way would keep it, to be compared after the conversation
        // has changed.
        const quint64 generation = state.generation();
        // A copy of the current inputs with one field changed, so the conversation id alone must
        // cause the reset.
        KavelinMatureComposerInputs next = state.inputs();
        next.conversationId = QStringLiteral("other");
        // Switching empties the draft and makes the old generation stale; whoever still holds that
        // number can see that its answer belongs to the previous conversation.
        state.update(next);
        QCOMPARE(state.text().text(), QString());
        QVERIFY(!state.stillCurrent(generation));
    }

    void theFrameTakesDroppedFilesButNotFolders() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("devis.pdf"));
        QFile out(file);
        // The file has to exist on disk, though it may be empty, for the filter to tell it from a
        // folder.
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();
        // One folder, one local file and one web address go in; only the file's local path comes
        // out.
        const QStringList dropped = KavelinMatureComposerFrame::droppedFiles(
            {QUrl::fromLocalFile(dir.path()), QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://exemple.test/a.png"))});
        QCOMPARE(dropped, QStringList{file});
    }

    // The inline card follows the controller: a new id gives a new card, its close button
    // dismisses only the notice it shows.
    void theSurfaceShowsTheCurrentNotice() {
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs());
        KavelinMatureComposerSurface *surface = section.surface();
        QVERIFY(!surface->inlineNotice());
        h.notices.show(QStringLiteral("Message envoyé."));
        // A guarded pointer, since the next notice may delete this card.
        QPointer<KavelinMatureInlineNotice> first = surface->inlineNotice();
        QVERIFY(first);
        // The same text again: the card must still be a new one, so cards are told apart by the
        // notice's id and not by its words.
        h.notices.show(QStringLiteral("Message envoyé."));
        // If the old card is already deleted, first reads as null, and the check then still
        // demands that some card is present.
        QVERIFY(surface->inlineNotice() != first.data());
        qobject_cast<QAbstractButton *>(surface->inlineNotice()->dismissButton())->click();
        // The button acts on the controller and not just on the card. No notice is left
        // afterwards, so the first message doesn't come back either.
        QVERIFY(!h.notices.current());
        QVERIFY(!surface->inlineNotice());
        h.notices.show(QStringLiteral("Réessayez."));
        // Four seconds on the fake clock are enough for this notice to expire on its own.
        h.clock.advance(seconds(4));
        QVERIFY(!surface->inlineNotice());
    }

    // The inbox composer's "+" opens its options as the compact popup next to the button, not
    // as a bottom sheet.
    void theOptionsOpenAsACompactPopup() {
        SectionHarness h;
        ShownSection shown(h, 600);
        // Positions are compared below, so the window must be on screen with its layout done.
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QWidget &window = shown.window;
        ChatInputBar *bar = barOf(*shown.section);
        QTest::mouseClick(bar->addButton(), Qt::LeftButton);
        // A single click on "+" takes effect only once a second one can no longer follow, so the
        // clock has to pass the double tap time before the popup opens.
        h.clock.advance(ComposerController::addButtonDoubleTapMicros);
        QCoreApplication::processEvents();
        auto *popup = window.findChild<QzPopupSurface *>(QStringLiteral("chat-composer-compact-options"));
        QVERIFY(popup && popup->isVisible());
        // The popup's size includes the margins for its shadow. They are taken off to measure the
        // visible box.
        const QRect box = QRect(popup->mapTo(&window, QPoint(0, 0)), popup->size()).marginsRemoved(QzPopupSurface::shadowMargins());
        // QRect::bottom() is the last row inside the box, hence the + 1. A box from 300 with
        // height 100 has bottom 399 and its edge at 400, so the button must start at 408.
        QCOMPARE(box.bottom() + 1, bar->addButton()->mapTo(&window, QPoint(0, 0)).y() - 8); // upwards, above "+"
        QVERIFY(window.findChild<QWidget *>(QStringLiteral("chat-composer-options-gallery")));
        // Closes what is open while the window still exists.
        OverlayHost::of(&window)->closeAll();
    }

    // The emoji button opens the picker over the window; a pick lands at the draft's caret, and
    // once the conversation changes the picker's edits no longer reach the composer.
    void theEmojiPickerWritesIntoTheDraft() {
        SectionHarness h;
        ShownSection shown(h, 700);
        QVERIFY(QTest::qWaitForWindowExposed(&shown.window));
        QWidget &window = shown.window;
        KavelinConfidentialComposerSection *section = shown.section;
        ChatInputBar *bar = barOf(*section);
        QVERIFY(bar->emojiButton()->isVisible());
        ComposerTextController &draft = section->composer()->state().text();
        // Puts the caret after "Merci", at 5 and not at the end, so the test can tell an insertion
        // at the caret from an append.
        draft.setValue(ComposerTextValue::collapsed(QStringLiteral("Merci !"), 5));
        bar->emojiButton()->click();
        QCoreApplication::processEvents();
        auto *panel = window.findChild<ChatEmojiPanel *>();
        QVERIFY(panel && panel->isVisible());
        // One code point, but two UTF-16 units in a QString, which matters for the caret below.
        const QString grin = QString::fromUcs4(U"\U0001F600");
        // Searching for the emoji itself narrows the grid to a single cell, so cell 0 is certain
        // to be this one.
        panel->searchField()->setText(grin);
        QCOMPARE(panel->grid()->gridModel()->rowCount(), 1);
        // Item views take mouse events on their viewport, and the cell's rectangle is used in that
        // widget's coordinates.
        QTest::mouseClick(panel->grid()->viewport(), Qt::LeftButton, {}, panel->grid()->cellRect(0).center());
        QCOMPARE(draft.text(), QStringLiteral("Merci") + grin + QStringLiteral(" !"));
        // The caret moves past both units of the emoji: 5 + 2 = 7, just before the space.
        QCOMPARE(draft.value().selectionBase, 5 + 2);
        // Backspace must remove both units together. Taking only one would leave half a surrogate
        // pair in the draft.
        panel->findChild<QToolButton *>(QStringLiteral("chat_emoji_backspace"))->click();
        QCOMPARE(draft.text(), QStringLiteral("Merci !"));

        // Another conversation in the same composer: the open picker writes into nothing.
        KavelinMatureComposerInputs other = section->composer()->state().inputs();
        other.conversationId = QStringLiteral("conv-other");
        // The picker stays open during the change, and draft still refers to the same text
        // controller. Only the picker's link to the conversation goes stale.
        section->composer()->updateInputs(other);
        // The change of conversation emptied the draft, so a known text is set to show whether the
        // next pick alters it.
        draft.setText(QStringLiteral("Autre"));
        QTest::mouseClick(panel->grid()->viewport(), Qt::LeftButton, {}, panel->grid()->cellRect(0).center());
        QCOMPARE(draft.text(), QStringLiteral("Autre"));
        panel->findChild<QToolButton *>(QStringLiteral("chat_emoji_close"))->click();
        QCoreApplication::processEvents();
        // The panel may be deleted or just hidden after closing; both are accepted.
        QVERIFY(!window.findChild<ChatEmojiPanel *>() || !window.findChild<ChatEmojiPanel *>()->isVisible());
    }

    // Inside a chat panel the field's lines follow the conversation area (the panel below its
    // header), also when the window changes size; not the window's height.
    void theFieldsLinesFollowTheConversationArea() {
        // Declared before the window, so it is destroyed after the panel that uses its clock and
        // callbacks.
        PanelHarness p;
        QWidget window;
        KavelinThemeController looks;
        KavelinThemeScope::install(&window, &looks);
        auto *column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        KavelinMatureChatPanel *panel = p.build();
        column->addWidget(panel);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
        auto *section = panel->findChild<KavelinConfidentialComposerSection *>();
        QVERIFY(section);
        ChatInputBar *bar = barOf(*section);
        // Shrinks the window and then enlarges it, so the line limit must follow in both
        // directions and not keep its first value.
        for (const int height : {700, 420, 560}) {
            window.resize(900, height);
            QCoreApplication::processEvents();
            ChatComposerViewport *viewport = ChatComposerViewport::maybeOf(bar);
            QVERIFY(viewport);
            // Where the message area starts inside the panel, which is the height of what stands
            // above it.
            const int top = panel->messageArea()->mapTo(panel, QPoint(0, 0)).y();
            QVERIFY(top > 0); // the header is left out
            // The area runs from there to the panel's bottom, so it includes the composer itself
            // and not just the messages.
            const double area = panel->height() - top;
            QCOMPARE(viewport->height(), area);
            QCOMPARE(bar->textField()->maxLines(), ChatComposerViewport::maxLinesFor(area, 0, 1.0));
            // Also rules out a limit derived from the window. At height 700 that would be computed
            // from 540, and this line fails if both ways give the same number of lines, since the
            // check before would then prove nothing.
            QVERIFY(bar->textField()->maxLines() != ChatComposerViewport::maxLinesFor(height - 160, 0, 1.0));
        }
    }

    void rendersTheComposerInEveryLook() {
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            for (const QString &name : {QStringLiteral("empty"), QStringLiteral("text"), QStringLiteral("notice"),
                                        QStringLiteral("foreign"), QStringLiteral("quick-replies")}) {
                // A fresh harness for each picture, so a notice or a typed text can't carry over
                // into the next one.
                SectionHarness h;
                auto *section = new KavelinConfidentialComposerSection(h.inputs(name == QStringLiteral("foreign")));
                auto *holder = new QWidget;
                auto *column = new QVBoxLayout(holder);
                column->setContentsMargins(0, 0, 0, 0);
                column->addStretch(1);
                column->addWidget(section);
                if (name == QStringLiteral("text"))
                    section->composer()->state().text().setText(QStringLiteral("Bonjour Awa 👋, votre place est réservée pour le 12 mars 🎉"));
                if (name == QStringLiteral("notice")) h.notices.show(QStringLiteral("Message envoyé."));
                // The quick replies open above the composer, so that picture is 420 high where the
                // others are 260.
                const bool replies = name == QStringLiteral("quick-replies");
                QVERIFY(offscreen_render::renderToPng(holder, QSize(720, replies ? 420 : 260), look,
                                                     inboxComposerRenderPath(name, look), [&h, section, replies](QWidget *) {
                                                         QCoreApplication::processEvents();
                                                         // The search runs inside the renderer's callback,
                                                         // when the section already sits in the rendered
                                                         // widget, so the list is laid out at the picture's
                                                         // size.
                                                         if (replies) openQuickReplies(section, h.clock);
                                                     }));
            }
            // The composer where the program shows it: under the conversation's history.
            PanelHarness p;
            KavelinMatureChatPanel *panel = p.build();
            QVERIFY(offscreen_render::renderToPng(panel, QSize(720, 560), look, inboxComposerRenderPath(QStringLiteral("conversation"), look),
                                                 [](QWidget *) { QCoreApplication::processEvents(); }));
        }
    }

    // The typed "/" token opens the workspace's quick replies above the inbox composer.
    void aSlashOpensTheQuickReplies() {
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs());
        openQuickReplies(&section, h.clock);
        ChatInputBar *bar = barOf(section);
        // Both replies of the harness must arrive; one of them alone would mean that the channel
        // or the token filtered too much.
        QCOMPARE(bar->composer()->state().quickReplies.size(), 2);
        // The section is never shown in this test, so isVisible() would be false in any case.
        // isVisibleTo(bar) asks whether the list would show if the bar did.
        QVERIFY(bar->suggestionList()->isVisibleTo(bar));
    }
    // Where the channel takes media the voice button records inline; a voice note goes alone (the
    // files in the tray stay for their own send) and the outbox's acceptance reaches the
    // recorder's attempt by the file's base name.
    void aVoiceNoteLeavesTheTrayAndReportsToItsAttempt() {
        SectionHarness h;
        KavelinConfidentialComposerSection section(h.inputs());
        QVERIFY(bool(barOf(section)->composer()->bar().onSendInlineVoice));
        KavelinMatureComposerState &state = section.composer()->state();
        // One file waits in the tray before the voice note is sent, so the end of the test can
        // tell whether the note took it along or removed it.
        state.setPendingAttachments({PendingAttachment(
            QStringLiteral("a1"), PendingAttachmentFile{PendingAttachmentFile::Kind::disk, QStringLiteral("/tmp/devis.pdf"), {}, {}},
            QStringLiteral("devis.pdf"), QStringLiteral("application/pdf"), 1200, std::nullopt, false)});
        // The attempt is created with this name, the path ends in it and the acceptance is
        // reported under it. That shared name is what ties the report to the attempt.
        const QString name = QStringLiteral("voice_3f2b8c1e-1d2a-4c3b-9e8f-7a6b5c4d3e2f.m4a");
        const QString path = QStringLiteral("/tmp/voice_outbox/") + name;
        auto attempt = std::make_shared<RecorderSendAttempt>(name);
        // The lambda captures by reference and is a temporary, which works because await finishes
        // the run within this same statement.
        const bool taken = await(attempt->run([&](std::shared_ptr<RecorderSendAttempt> a) -> Task<bool> {
            const bool sent = co_await state.send(QString(), {}, QStringLiteral("audio"), path, 1200,
                                                  QStringLiteral("audio/m4a"), a);
            // Plays the part of the outbox: the draft carries the way back to the attempt. It is
            // called before the run ends, so the acceptance is known when the attempt gets its
            // result.
            h.drafts.first().reportVoiceAccepted(name);
            co_return sent;
        }));
        QVERIFY(taken);
        QVERIFY(attempt->accepted());
        const KavelinMatureComposerDraft draft = h.drafts.first();
        QCOMPARE(*draft.voiceFile, path);
        QCOMPARE(*draft.voiceMime, QStringLiteral("audio/m4a"));
        // The two halves of the rule: the draft takes no file from the tray, and the tray still
        // holds its one file afterwards.
        QVERIFY(draft.attachments.isEmpty());
        QCOMPARE(state.pendingAttachments().size(), 1);
    }
};

// Registers the class with the test runner. The .moc include has to stay below the class, because
// the code it brings in needs the full definition of this Q_OBJECT type, which exists only in a
// source file.
KAVELIN_TEST(InboxComposerTest)
#include "inbox_composer_test.moc"
