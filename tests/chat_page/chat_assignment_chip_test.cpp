#include "chat_page_standin.h"
#include "support/test_registry.h"
#include "standin/rpc/row_values.h"

#include "chat_page/chat_assignment_views.h"
#include "chat_page/chat_page_assignment.h"
#include "chat_header/chat_conversation_header.h"
#include "chat_header/chat_header.h"
#include "partner_loader/partner_loader.h"
#include "assignment/kavelin_optimistic_assignment_controller.h"
#include "shell_pages/profile_screen.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/navigator.h"
#include "runtime/diagnostics/debug_log.h"

#include <QDir>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;

namespace chip_test {

const QString kChipChat = QStringLiteral("chat");

// Puts the images beside the binary's directory, not in the current one, so the result does not
// depend on where the tests are started. mkpath also succeeds when the directory is already there.
QString chipRenderPath(const QString &name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../chat-page-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QStringLiteral(".png");
}

ConversationAssignment assignment(const QString &assignee, bool mine, const QString &name, const QString &color) {
    ConversationAssignment a;
    a.conversationId = QStringLiteral("c-1");
    if (!assignee.isEmpty()) a.assigneeId = assignee;
    a.isAssignedToMe = mine;
    a.isUnassigned = assignee.isEmpty();
    if (name != QLatin1String("<none>")) a.assigneeName = name;
    if (!color.isEmpty()) a.colorHex = color;
    return a;
}

} // namespace chip_test

// The chip under the chat page's header: who holds the conversation, the take and the
// release it runs on the backend, the toast of a lost conversation, and the header's identity
// opening the member's profile.
class ChatAssignmentChipTest final : public QObject {
    Q_OBJECT
    ChatPageStandin _fx;
    // Handed to the page as a raw pointer in deps(), so it has to outlive every page. Being a
    // member it also survives from one test to the next, hence the clear() in init().
    KavelinOptimisticAssignmentController _register;

    // Reads the server's own row and not the page's view of it, which lets a test tell a stored
    // change from one merely displayed. Empty text means that nobody holds the conversation.
    QString holderOnBackend() const {
        for (const Json &row : _fx.server->tableRows(QStringLiteral("conversations"), chip_test::kChipChat))
            if (standin::rows::columnText(row, "id") == QLatin1String(kPageConversation))
                return standin::rows::columnText(row, "assigned_agent_id");
        return {};
    }

    // Writes the holder into every conversation row without passing through the claim call, like a
    // change made from elsewhere. An open page is not told; it notices at its next read. A null
    // agent becomes a JSON null, not an empty string.
    void setHolder(const char *agent) {
        Json rows = _fx.server->tableRows(QStringLiteral("conversations"), chip_test::kChipChat);
        for (Json &row : rows) row["assigned_agent_id"] = agent ? Json(agent) : Json();
        _fx.server->setTable(QStringLiteral("conversations"), rows, chip_test::kChipChat);
    }

    // Passing std::nullopt gives a page that never learns the agent's member id.
    ChatPage::Dependencies deps(std::optional<QString> member = QStringLiteral("ag1")) {
        ChatPage::Dependencies d = _fx.deps();
        d.optimisticAssignments = &_register;
        // This lambda is a coroutine, and its body reaches the captured member through the closure
        // object. The stored function must therefore stay alive until the returned task has
        // finished.
        d.memberId = [member]() -> Task<std::optional<QString>> { co_return member; };
        return d;
    }

    // Counts the claim requests the server received, matching on the end of the path so that the
    // prefix does not matter. It tells a refused click (0) from one that was sent (1).
    int claims() const {
        int n = 0;
        for (const standin::Request &r : _fx.server->requests())
            if (r.path.endsWith(QLatin1String("support_claim_conversation_v5"))) ++n;
        return n;
    }

private slots:
    void init() {
        QVERIFY(_fx.start());
        // A pin left by an earlier test would otherwise override the holder that the next page
        // reads.
        _register.clear();
        // setTable replaces the whole table, so the existing agents are read, changed and written
        // back together with the added colleague. The colleague's display name carries a courtesy
        // title on purpose: the chip's tooltip has to drop it.
        Json agents = _fx.server->tableRows(QStringLiteral("agents"), chip_test::kChipChat);
        for (Json &agent : agents) agent["active"] = true;
        agents.push_back(Json{{"id", "ag2"}, {"user_id", "u-colleague"}, {"workspace_id", kPageWorkspace},
                              {"display_name", "Mme Vuv Diallo"}, {"active", true}});
        _fx.server->setTable(QStringLiteral("agents"), agents, chip_test::kChipChat);
        _fx.seedMessages(2);
    }
    void cleanup() { QVERIFY(_fx.stop()); }

    void states_data() {
        QTest::addColumn<QString>("assignee");
        QTest::addColumn<bool>("mine");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("color");
        QTest::addColumn<QString>("expected"); // label|tooltip|takes|colour
        // The assignee differs from the member id "me" that the test passes, so here the record's
        // own flag alone makes it mine.
        QTest::newRow("mine by the record") << "ag1" << true << "Agent" << "" << "Assignée à moi|Libérer la conversation|0|-";
        // The opposite case: the flag is false and the match between the assignee and the member
        // id decides. The colour comes back in lower case because QColor::name() writes it so.
        QTest::newRow("mine by my member id") << "me" << false << "Agent" << "#12AB34" << "Assignée à moi|Libérer la conversation|0|#12ab34";
        // Eight digits without a leading "#" are accepted too. QColor::name() prints red, green
        // and blue only, so the leading FF does not show in the result.
        QTest::newRow("free") << "" << false << "<none>" << "FF12AB34" << "Prendre|Prendre la conversation|1|#12ab34";
        // "zz" is not a colour, and the chip then has none instead of failing. The title is
        // removed before the first word of the name is taken.
        QTest::newRow("courtesy title") << "ag2" << false << "Mme Vuv Diallo" << "zz" << "Prendre|Reprendre à Vuv|1|-";
        QTest::newRow("plain name") << "ag2" << false << " Moussa Diop " << "" << "Prendre|Reprendre à Moussa|1|-";
        // A title may be in lower case and be followed by a dot with no space, so splitting on
        // spaces alone would not find it.
        QTest::newRow("title with a dot") << "ag2" << false << "m.Paul Eto" << "" << "Prendre|Reprendre à Paul|1|-";
        // The whole "MRS." has to go. Cutting off a shorter "MR" first would leave "S." at the
        // head of the name.
        QTest::newRow("longer title first") << "ag2" << false << "MRS. Jane" << "" << "Prendre|Reprendre à Jane|1|-";
        // A title counts only when it stands by itself: removing "Mme" here would turn the name
        // into "line".
        QTest::newRow("name beginning like a title") << "ag2" << false << "Mmeline Ko" << "" << "Prendre|Reprendre à Mmeline|1|-";
        // Nothing is left after trimming, so the word "agent" is used, the same as for a name that
        // is absent in the next row.
        QTest::newRow("blank name") << "ag2" << false << "   " << "" << "Prendre|Reprendre à agent|1|-";
        QTest::newRow("no name") << "ag2" << false << "<none>" << "" << "Prendre|Reprendre à agent|1|-";
        // Removing the title would leave nothing to show, so it is kept as the name.
        QTest::newRow("title alone stays a name") << "ag2" << false << "Mme " << "" << "Prendre|Reprendre à Mme|1|-";
    }
    void states() {
        QFETCH(QString, assignee);
        QFETCH(bool, mine);
        QFETCH(QString, name);
        QFETCH(QString, color);
        QFETCH(QString, expected);
        const auto state =
            chatAssignmentChipState(chip_test::assignment(assignee, mine, name, color), QStringLiteral("me"));
        // The state is optional and is dereferenced just below, so its presence is checked first.
        QVERIFY(state);
        // The four values are joined into one string so that a failure shows the whole state at
        // once. takes() prints as 0 or 1, and a missing colour as "-".
        const QString got = QStringList{state->label, state->tooltip, QString::number(state->takes()),
                                        state->color ? state->color->name() : QStringLiteral("-")}
                                .join(QLatin1Char('|'));
        QCOMPARE(got, expected);
        // No record shown: no chip, and the header's bar gets nothing.
        QVERIFY(!chatAssignmentChipState(ConversationAssignment(), QStringLiteral("me")));
        QCOMPARE(chatHeaderBottomBar(QString(), nullptr), nullptr);
    }

    // A free conversation: "Prendre" takes it on the backend and the chip then reads "Assignée à
    // moi"; pressed again it releases it.
    void theChipTakesAndReleases() {
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps());
        page->resize(1000, 700);
        page->show();
        // Waits for the member id as well as the chip. The chip can be there first, and a click
        // made before the id is known is answered with a notice and sends no claim.
        QVERIFY(spinUntil([&] { return page->assignmentChip() && page->assignment()->memberId(); }));
        QCOMPARE(page->assignmentChip()->text(), QStringLiteral("Prendre"));
        QCOMPARE(page->assignmentChip()->toolTip(), QStringLiteral("Prendre la conversation"));
        QVERIFY(page->header()->bottomBar()->isAncestorOf(page->assignmentChip()));

        page->assignmentChip()->click();
        // The notice marks the end of the take, so the server's row is read only after it.
        QVERIFY(spinUntil([&] {
            return page->inlineNotice() && page->inlineNotice()->text == QLatin1String("Conversation prise en charge.");
        }));
        QCOMPARE(holderOnBackend(), QStringLiteral("ag1"));
        // The chip is asked of the page again at each try and checked for null, since a change of
        // holder may replace the widget. The long message puts the chip's text, the assignee and
        // the unassigned flag into the report if the wait runs out.
        QVERIFY2(spinUntil([&] { return page->assignmentChip() && page->assignmentChip()->text() == QStringLiteral("Assignée à moi"); }),
                 qPrintable(page->assignmentChip() ? page->assignmentChip()->text() + QLatin1Char(' ') + page->assignment()->assignment().assigneeId.value_or("-") + QString::number(page->assignment()->assignment().isUnassigned) : QStringLiteral("no chip")));
        QCOMPARE(page->assignmentChip()->toolTip(), QStringLiteral("Libérer la conversation"));

        page->assignmentChip()->click();
        QVERIFY(spinUntil([&] {
            return page->inlineNotice() && page->inlineNotice()->text == QLatin1String("Conversation liberee.");
        }));
        // Checked on the server as well, because the chip could read "Prendre" from the local
        // state alone.
        QCOMPARE(holderOnBackend(), QString());
        QVERIFY(spinUntil([&] { return page->assignmentChip() && page->assignmentChip()->text() == QLatin1String("Prendre"); }));
        // The free state holds while a re-read still in flight could name the agent.
        QVERIFY(page->assignment()->pinned());
        page.reset();
    }

    // A colleague's conversation: the chip offers to take it back from them by first name.
    void aColleaguesConversation() {
        // Set before the page is built, so that its first read already finds the colleague and no
        // loss is reported.
        setHolder("ag2");
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps());
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] { return page->assignmentChip(); }));
        QCOMPARE(page->assignmentChip()->toolTip(), QStringLiteral("Reprendre à Vuv"));
        page.reset();
    }

    // The backend answers the take without naming the agent: the page says so, shows what was
    // answered (nobody) and does not pin the agent's record.
    void aTakeTheBackendDoesNotConfirm() {
        // Replaces the claim's handler with one that answers successfully but names no member. The
        // page therefore has to look at the content of the answer and not just at whether the call
        // worked.
        _fx.server->onRpc(QStringLiteral("support_claim_conversation_v5"), [](const standin::Request &) {
            return standin::Response::json(Json::array({Json{{"conversation_id", kPageConversation},
                                                             {"assigned_to_member_id", nullptr},
                                                             {"is_assigned_to_me", false},
                                                             {"is_unassigned", true}}}));
        }, QStringLiteral("chat"));
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps());
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] { return page->assignmentChip() && page->assignment()->memberId(); }));
        page->assignmentChip()->click();
        QVERIFY(spinUntil([&] {
            return page->inlineNotice() &&
                   page->inlineNotice()->text == QLatin1String("Assignation non confirmee. Reessayez ou rafraichissez.");
        }));
        // One request and no more: the unconfirmed take is not repeated by itself.
        QCOMPARE(claims(), 1);
        QCOMPARE(page->assignmentChip()->text(), QStringLiteral("Prendre"));
        // A pin would hold the agent's name on the chip against later reads, although the backend
        // never granted the conversation.
        QVERIFY(!page->assignment()->pinned());
        page.reset();
    }

    // Without the agent's member id the take sends nothing and says so.
    void aTakeWithoutTheAgentSendsNothing() {
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps(std::nullopt));
        page->resize(1000, 700);
        page->show();
        // Only the chip is awaited here; the member id is never going to arrive.
        QVERIFY(spinUntil([&] { return page->assignmentChip(); }));
        page->assignmentChip()->click();
        QVERIFY(spinUntil([&] {
            return page->inlineNotice() &&
                   page->inlineNotice()->text == QLatin1String("Impossible: conversationId or user missing.");
        }));
        // Zero claims show that the refusal happens in the page, before any request leaves.
        QCOMPARE(claims(), 0);
        QCOMPARE(holderOnBackend(), QString());
        page.reset();
    }

    // The agent's conversation given to a colleague: at the next re-read the toast names the
    // customer, closes on its button or after 3 s, and nothing shows while the page is covered.
    void theLostToast() {
        // The page must first see the conversation as the agent's own, since a loss is a change
        // from mine to somebody else's.
        setHolder("ag1");
        auto page = std::make_unique<ChatPage>(ChatPageStandin::arguments(), deps());
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] {
            return page->assignmentChip() && page->assignmentChip()->text() == QStringLiteral("Assignée à moi");
        }));
        setHolder("ag2");
        // Captures from here on, after the first load, so the line looked for below belongs to the
        // re-read that finds the loss.
        LogCapture log;
        // Moves the fake clock by exactly one period, which makes the periodic re-read due without
        // any real waiting.
        _fx.clock->advance(ChatPageAssignment::reconcilePeriodMicros);
        QVERIFY(spinUntil([&] { return page->assignmentToast()->toast(); }));
        // The conversation's row is asked of the page's engine again, for that reason.
        QVERIFY(spinUntil([&] {
            return log.contains(QStringLiteral("[InboxSync] mutation-refresh[assignment_lost] conv=") +
                                QString::fromLatin1(kPageConversation));
        }));
        ChatAssignmentLostToast *toast = page->assignmentToast()->toast();
        QVERIFY2(toast->details().startsWith(QStringLiteral("Awa")), qPrintable(toast->details()));
        QVERIFY2(toast->details().contains(QStringLiteral(" | +237690000001")), qPrintable(toast->details()));
        QCOMPARE(toast->closeButton()->objectName(), QStringLiteral("assignment-lost-toast-close"));
        QCOMPARE(toast->closeButton()->toolTip(), QStringLiteral("Fermer la notification"));
        QCOMPARE(toast->closeButton()->focusPolicy(), Qt::NoFocus);
        QVERIFY(toast->geometry().top() == 12 && toast->height() >= 48);
        // The pointer in toast must not be used after this click: the next line expects the toast
        // to be gone already.
        toast->closeButton()->click();
        QVERIFY(!page->assignmentToast()->toast());

        // Two losses within 3 s: the second toast replaces the first and gets its full 3 s.
        page->assignmentToast()->show(QStringLiteral("un"));
        // Times counted from the first toast: the second is shown at 2 s, and the next advance
        // reaches 4 s. The first one's 3 s are over by then, so a timer left running would have
        // closed the second after a single second. At 5 s the second has had its own 3 s and
        // closes.
        _fx.clock->advance(2'000'000);
        page->assignmentToast()->show(QStringLiteral("deux"));
        _fx.clock->advance(2'000'000);
        QVERIFY(page->assignmentToast()->toast());
        QCOMPARE(page->assignmentToast()->toast()->details(), QStringLiteral("deux"));
        _fx.clock->advance(1'000'000);
        QVERIFY(!page->assignmentToast()->toast());
        // Absent parts are skipped along with their separator, and three absent parts give an
        // empty string. The name is trimmed and the country code put in upper case.
        QCOMPARE(chatAssignmentToastDetails(std::nullopt, std::nullopt, std::nullopt), QString());
        QCOMPARE(chatAssignmentToastDetails(QStringLiteral(" Awa "), QStringLiteral("cm"), std::nullopt),
                 QStringLiteral("Awa | CM"));

        // Covered by another page: nothing shows.
        page->hide();
        page->assignmentToast()->show(QStringLiteral("trois"));
        QVERIFY(!page->assignmentToast()->toast());
        page.reset();
    }

    // The counterpart's member id makes the header's identity open the profile page on the
    // navigator; without one the identity opens nothing.
    void theIdentityOpensTheProfile_data() {
        QTest::addColumn<QString>("member");
        QTest::addColumn<int>("depth");
        // A depth of 2 is the profile above the chat page; 1 is the chat page alone.
        QTest::newRow("a member") << "m-42" << 2;
        QTest::newRow("no member") << "" << 1;
    }
    void theIdentityOpensTheProfile() {
        QFETCH(QString, member);
        QFETCH(int, depth);
        ChatPageArguments args = ChatPageStandin::arguments();
        // For the empty row the optional is left unset rather than set to an empty string.
        if (!member.isEmpty()) args.partner.memberId = member;
        ChatPage::Dependencies d = deps();
        // Supplies the page that the navigator is given, so the test can recognise it by type and
        // read back the id it was built with.
        d.profilePage = [](QString id) -> QWidget * { return new kavelin::shell::ProfileScreen(std::move(id)); };
        kavelin::ui::Navigator navigator;
        navigator.resize(1000, 700);
        auto *page = new ChatPage(args, d);
        kavelin::ui::RouteSettings route;
        route.name = QStringLiteral("/chat");
        Task<QVariant> shown = navigator.push(route, page);
        navigator.show();
        // The header is built again once the partner and the holder are read: the identity is
        // pressed after both.
        QVERIFY(spinUntil([&] { return page->header() && page->partnerLoader()->resolved() && page->assignmentChip(); }));
        // A member's identity shows that it opens something once its header is built.
        if (depth == 2)
            QVERIFY(spinUntil([&] { return page->header()->header()->identity()->cursor().shape() == Qt::PointingHandCursor; }));
        // Fetched only after the waits above, because a header built again would leave an earlier
        // pointer aimed at a replaced widget.
        QWidget *identity = page->header()->header()->identity();
        // The click goes where the window shows the identity once its layout is done.
        const auto underPoint = [&]() {
            // childAt() returns the deepest widget at that point, which may be a label inside the
            // identity; the ancestor test accepts that case.
            QWidget *hit = navigator.childAt(identity->mapTo(&navigator, QPoint(20, identity->height() / 2)));
            return hit && (hit == identity || identity->isAncestorOf(hit));
        };
        QVERIFY(spinUntil(underPoint));
        QTest::mouseClick(identity, Qt::LeftButton, Qt::NoModifier, QPoint(20, identity->height() / 2));
        // With a member there is a definite state to wait for. Without one nothing should happen,
        // so events are processed once and the depth is then expected to be still 1.
        if (depth == 2) QVERIFY(spinUntil([&] { return navigator.depth() == 2; }));
        QCoreApplication::processEvents();
        QCOMPARE(navigator.depth(), depth);
        if (depth == 2) {
            auto *profile = qobject_cast<kavelin::shell::ProfileScreen *>(navigator.currentPage());
            QVERIFY(profile);
            QCOMPARE(profile->memberId(), member);
            navigator.pop();
        }
    }

    // A Messenger conversation names its page above the chip; WhatsApp does not.
    void theMessengerPageRow_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<bool>("pageRow");
        QTest::newRow("facebook_messenger") << "facebook_messenger" << true;
        QTest::newRow("whatsapp") << "whatsapp" << false;
    }
    void theMessengerPageRow() {
        QFETCH(QString, channel);
        QFETCH(bool, pageRow);
        ChatPageArguments args = ChatPageStandin::arguments();
        // The channel is set on the page, the partner and the label row alike, so that none of
        // them still carries the default one.
        args.channel = channel;
        args.partner.provider = channel;
        args.labelRow->channel = channel;
        auto page = std::make_unique<ChatPage>(args, deps());
        page->resize(1000, 700);
        page->show();
        QVERIFY(spinUntil([&] { return page->header() && page->assignmentChip(); }));
        QWidget *bar = page->header()->bottomBar();
        QVERIFY(bar && bar->isAncestorOf(page->assignmentChip()));
        QWidget *row = bar->findChild<QWidget *>(QStringLiteral("kavelin.messenger_page_row"));
        // Compares presence with the expected flag, so the same line also proves that the row is
        // absent for the other channel.
        QCOMPARE(row != nullptr, pageRow);
        if (row) QVERIFY2(row->accessibleName().contains(QStringLiteral("Boutique Douala")), qPrintable(row->accessibleName()));
        page.reset();
    }

    // The three chips and the toast, in each look.
    void renders_data() {
        QTest::addColumn<int>("look");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }
    void renders() {
        QFETCH(int, look);
        const auto mode = KavelinThemeMode(look);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        // The wide top margin leaves room for the toast, which theLostToast finds at y 12 with a
        // height of at least 48, so it reaches down to 60 or more.
        column->setContentsMargins(16, 90, 16, 16);
        auto *chips = new QHBoxLayout;
        // One record for each kind of chip: held by the agent, free, and held by a colleague with
        // a colour. Their states are dereferenced without a check because, as states() shows,
        // records like these do produce one.
        for (const ConversationAssignment &a : {chip_test::assignment(QStringLiteral("me"), true, QStringLiteral("Moi"), {}),
                                                chip_test::assignment({}, false, QStringLiteral("<none>"), {}),
                                                chip_test::assignment(QStringLiteral("ag2"), false, QStringLiteral("Mme Vuv Diallo"),
                                                                      QStringLiteral("#E67E22"))})
            chips->addWidget(new ChatAssignmentChip(*chatAssignmentChipState(a, QStringLiteral("me"))));
        chips->addStretch();
        column->addLayout(chips);
        // A free conversation under a page name, with an empty member id: the absence of an id
        // must not make an unassigned conversation look like the agent's.
        column->addWidget(chatHeaderBottomBar(QStringLiteral("Boutique Douala"),
                                              new ChatAssignmentChip(*chatAssignmentChipState(
                                                  chip_test::assignment({}, false, QStringLiteral("<none>"), {}), {}))));
        column->addStretch();
        QVERIFY(offscreen_render::renderToPng(content, QSize(620, 260), mode,
                                              chip_test::chipRenderPath(QStringLiteral("chat-page-assignment-chips-") +
                                                                        kavelinThemeModeName(mode)),
                                              [content](QWidget *) {
                                                  // Created as a child of the content, so that it is
                                                  // drawn over the chips in the same image.
                                                  auto *toast = new ChatAssignmentLostToast(
                                                      QStringLiteral("Awa Ndiaye | CM | +237690000001"), content);
                                                  toast->show();
                                              }));
    }
};

KAVELIN_TEST(ChatAssignmentChipTest)
#include "chat_assignment_chip_test.moc"
