/*
 * Drives the settings pages as live Qt widgets and checks what they show, which buttons they offer
 * and which backend calls they make. Each test builds an access context from a workspace, a role
 * and an owner flag, hands it to a page and reads the result back through object names and visible
 * texts. Where a page loads data, a local backend answers it, so a test must wait with spinUntil
 * or settleNumbers before it looks. That backend is declared ahead of the pages that use it and
 * therefore outlives those held on the stack. Some tests also write the pages as PNG files, one
 * for each theme mode.
 */
#include "numbers_fixture.h"

#include "support/test_registry.h"

#include "product/kavelin_confidential_policy_page.h"
#include "product/kavelin_route_map.h"
#include "product/kavelin_runtime_gate.h"
#include "product/kavelin_settings_hub_page.h"
#include "product/kavelin_whatsapp_settings_page.h"
#include "product/kavelin_workspace_pages.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "sso/kavelin_sso_return_route.h"
#include "theme/offscreen_render.h"
#include "ui/navigator.h"
#include "runtime/text/text.h"
#include "whatsapp_numbers/kavelin_welcome_editor.h"
#include "privacy/kavelin_privacy_masking_controller.h"
#include "support/async_test.h"
#include "support/test_services.h"
#include "text_rules/masking_rules.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

using namespace kavelin::shell;
using namespace kavelin::whatsapp_numbers;
using kavelin::privacy::KavelinPrivacyMaskingController;
using kavelin::utils::tutorialMaskWords;
using kavelin::theme::KavelinThemeMode;

namespace {

// The folder is made on each call. mkpath also succeeds when the folder is already there, so a
// caller can write into the returned path straight away.
QString renderDir() {
    const QString dir = QDir::temp().filePath(QStringLiteral("kavelin-renders/whatsapp-numbers"));
    QDir().mkpath(dir);
    return dir;
}

// make() runs once for each mode, so every picture comes from a new widget, and make() has to
// return it already loaded. The file name ends in the number of the enum value, as in "hub-0.png",
// so reordering the enum changes which look a number means. A failed QVERIFY returns from this
// helper and skips the remaining modes, but the calling test goes on.
template<typename Make>
void renderLooks(const QString &name, QSize size, Make make) {
    for (const KavelinThemeMode mode : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
        const QString path = QDir(renderDir()).filePath(QStringLiteral("%1-%2.png").arg(name).arg(int(mode)));
        QVERIFY(kavelin::theme::offscreen_render::renderToPng(make(), size, mode, path));
    }
}

// Most pages here are not shown on screen, so isVisible() would be false for all their buttons.
// isHidden() reports the button's own hidden flag instead, which stays clear until something hides
// the button. A button inside a hidden container is therefore still listed.
QStringList buttonNames(const QWidget *root) {
    QStringList names;
    for (const QAbstractButton *button : root->findChildren<QAbstractButton *>())
        if (button->isVisibleTo(const_cast<QWidget *>(root)) || !button->isHidden()) names.append(button->objectName());
    return names;
}

// A button that was not created and one that was created but hidden both give false. The test
// reads the button's own flag, so it also works on a page that is not shown.
bool hasButton(const QWidget *root, const QString &name) {
    const QAbstractButton *button = root->findChild<QAbstractButton *>(name);
    return button && !button->isHidden();
}

// The system browser as the settings page sees it: what it was asked to open, and whether it did.
struct MirlakBrowser {
    // Every address is recorded, including those whose opening is then reported as failed, so a
    // test can count the tries.
    QList<QUrl> opened;
    bool opens = false;

    // The opener is global and holds this object's address, so the object must stay in place for
    // as long as pages may call it. Declare it before the page: locals are destroyed in reverse
    // order, so the page goes first and the opener is reset afterwards.
    MirlakBrowser() {
        kavelin::sso::browser::setOpener([this](QUrl url) -> Task<bool> { return open(this, std::move(url)); });
    }
    ~MirlakBrowser() { kavelin::sso::browser::setOpener({}); }

    // A static coroutine that takes everything as parameters: they are copied into the coroutine's
    // own frame. If the lambda that calls it were itself the coroutine, its captured pointer would
    // live in the lambda object and could be gone when the body runs.
    static Task<bool> open(MirlakBrowser *self, QUrl url) {
        self->opened.append(url);
        const bool opens = self->opens;
        co_return opens;
    }
};

// Role and ownership are separate inputs, and the role text is passed on untouched. That lets a
// test combine an odd role such as " admin" with an owner flag and see which of the two a page
// goes by.
NumbersWorkspace yaoundeAs(const QString &role, bool owner = false) {
    return {QString::fromLatin1(NumbersBackend::yaounde), QStringLiteral("Service client Yaoundé"), role, owner};
}

} // namespace

// Covers the settings hub: which entries it offers for a role, the two lines of its header, where
// its entries lead and whether its paths sit behind the runtime gate.
class SettingsHubTest final : public QObject {
    Q_OBJECT
private slots:
    // Runs one table through the two static functions behind the page, so no widget is needed. The
    // automation entry is the one that depends on the role: with it the list has 10 entries,
    // without it 9, while the first and last titles stay the same.
    void entriesAndHeroFollowTheRole() {
        struct Case {
            const char *name;
            KavelinAccessContext context;
            bool automation;
            QString first, second;
        };
        NumbersWorkspace admin = yaoundeAs(QStringLiteral("ADMIN"));
        // The role is matched without regard to capitals but is not trimmed: "ADMIN" gets the
        // automation entry and " admin" does not. With the owner flag set, the same " admin" gets
        // it after all.
        NumbersWorkspace blankAdmin = yaoundeAs(QStringLiteral(" admin"));
        NumbersWorkspace blankOwned = yaoundeAs(QStringLiteral(" admin"), true);
        NumbersWorkspace appOwner = yaoundeAs(QStringLiteral("agent"));
        appOwner.appOwnerMode = true;
        NumbersWorkspace reader = yaoundeAs(QStringLiteral("agent"));
        reader.canReply = false;
        KavelinAccessContext none = numbersContext({admin});
        // The selected id matches no workspace in the list. The hub must then fall back to its "to
        // be checked" lines and not borrow the name or the admin role of the one workspace it does
        // have.
        none.selectedWorkspaceId = QStringLiteral("another");
        // The order of the wording shows in the two reader rows. The same workspace without reply
        // rights reads "Inbox en lecture seule", but once the context is built with false as
        // second argument the line becomes "Configuration du workspace", so the mode comes before
        // the reply right.
        const QList<Case> cases{
            {"admin in capitals", numbersContext({admin}), true, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Inbox opérationnelle")},
            {"admin after a blank", numbersContext({blankAdmin}), false, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Inbox opérationnelle")},
            {"owned workspace", numbersContext({blankOwned}), true, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Inbox opérationnelle")},
            {"app-owner mode", numbersContext({appOwner}), true, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Inbox opérationnelle")},
            {"read only", numbersContext({reader}), false, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Inbox en lecture seule")},
            {"settings mode", numbersContext({reader}, false), false, QStringLiteral("Service client Yaoundé"),
             QStringLiteral("Configuration du workspace")},
            {"no strict workspace", none, false, QStringLiteral("Workspace à vérifier"), QStringLiteral("Accès à vérifier")},
        };
        for (const Case &c : cases) {
            const QList<KavelinChannelsPage::Entry> entries = KavelinChannelsPage::entries(c.context);
            // Fixed counts: adding or removing a hub entry means changing both numbers here.
            QCOMPARE(entries.size(), c.automation ? 10 : 9);
            QStringList titles;
            for (const auto &entry : entries) titles.append(entry.title);
            // QVERIFY2 prints the case name, which a plain QVERIFY in a loop would not tell.
            QVERIFY2(titles.contains(QStringLiteral("Chat Automatisation")) == c.automation, c.name);
            QVERIFY2(!titles.contains(QStringLiteral("Cache navigateur")), c.name);
            QCOMPARE(titles.first(), QStringLiteral("Notifications"));
            QCOMPARE(titles.last(), QStringLiteral("Contrats"));
            const auto [first, second] = KavelinSettingsHero::lines(c.context);
            QVERIFY2(first == c.first && second == c.second, c.name);
        }
        // For an admin the entry right after "Notifications" is the one that leads to the
        // automations, so its place in the list is fixed as well as its route.
        QCOMPARE(KavelinChannelsPage::entries(numbersContext({admin})).at(1).route, QStringLiteral("/workspace/automations"));
    }

    void entriesOpenTheirRoutesAndBothRetriesCallTheGate() {
        NumbersBackend backend;
        Navigator navigator;
        QStringList pushed;
        // No routes are registered in this navigator, so each push by name ends up here. The
        // handler notes the name and returns an empty widget, since the navigator needs a page to
        // put on the stack.
        navigator.setUnknownRoute([&pushed](const RouteSettings &route) {
            pushed.append(route.name);
            return new QWidget;
        });
        int retries = 0;
        auto *page = new KavelinChannelsPage(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), [&retries]() { ++retries; });
        Task<QVariant> shown = navigator.push(RouteSettings{QStringLiteral("/settings/channels"), {}}, page);
        Q_UNUSED(shown);
        for (const QString &title : {QStringLiteral("Notifications"), QStringLiteral("Numeros WhatsApp"),
                                     QStringLiteral("Performance"), QStringLiteral("Workspace")}) {
            // activate() finds the entry by its visible title, so a changed title breaks this list
            // too. The wait after it lets the push finish before the next entry is opened, which
            // keeps the recorded names in order.
            page->activate(title);
            settleNumbers();
        }
        QCOMPARE(pushed, (QStringList{QStringLiteral("/settings/notifications"), QStringLiteral("/settings/channels/whatsapp"),
                                      QStringLiteral("/support/performance"), QStringLiteral("/workspace")}));
        // Both buttons, the one in the page body and the one in the header, run the callback given
        // to the constructor: one click on each makes two retries.
        page->findChild<QAbstractButton *>(QStringLiteral("settings-recheck"))->click();
        page->findChild<QAbstractButton *>(QStringLiteral("settings-hero-retry"))->click();
        QCOMPARE(retries, 2);
        QVERIFY(page->findChild<QAbstractButton *>(QStringLiteral("kavelin-product-settings")));
        // The desktop has no browser cache: no entry that would do nothing.
        const QStringList entries = kavelin::shell::texts(page);
        QVERIFY(entries.contains(QStringLiteral("Workspace")));
        QVERIFY(!entries.contains(QStringLiteral("Cache navigateur")));
    }

    void theNewRowsArePassedThroughTheGatesWithTheirExactPath() {
        NumbersBackend backend;
        // The last two paths differ from "/settings/channels" by a trailing slash and by a capital
        // letter. They must come back wrapped in the gate as well, so that a variant spelling does
        // not lead past it.
        for (const char *path : {"/workspace", "/support/performance", "/whatsapp-numbers", "/settings/channels",
                                 "/settings/channels/whatsapp", "/settings/privacy/confidential-clients", "/quick-replies",
                                 "/settings/channels/", "/Settings/channels"}) {
            std::unique_ptr<QWidget> page(KavelinRouteMap::childFor(QString::fromLatin1(path), {}, {}));
            // qobject_cast gives null both for a widget of another type and for a null pointer, so
            // a path without any page fails here too.
            QVERIFY2(qobject_cast<KavelinRuntimeGate *>(page.get()), path);
        }
    }

    void rendersInEveryLook() {
        renderLooks(QStringLiteral("hub"), QSize(1200, 980), []() {
            return new KavelinChannelsPage(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), []() {});
        });
    }
};

// Covers the WhatsApp settings page: its buttons by role, the opening of the external page, its
// text helpers and its failed and empty states.
class WhatsappSettingsPageTest final : public QObject {
    Q_OBJECT
private slots:
    // Two rules are told apart here. The Mirlak button follows ownership and stays in settings
    // mode; the welcome buttons need an owner or admin and also disappear when the context is
    // built with false. So an admin has 0 and 2, an owner in settings mode 1 and 0.
    void buttonsFollowTheRoleAndTheMode() {
        NumbersBackend backend;
        struct Case {
            const char *name;
            KavelinAccessContext context;
            bool mirlak;
            int welcomes;
        };
        const QList<Case> cases{
            {"owner", numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), true, 2},
            {"admin", numbersContext({yaoundeAs(QStringLiteral("admin"))}), false, 2},
            {"agent", numbersContext({yaoundeAs(QStringLiteral("agent"))}), false, 0},
            {"owner in settings mode", numbersContext({yaoundeAs(QStringLiteral("owner"), true)}, false), true, 0},
        };
        for (const Case &c : cases) {
            KavelinWhatsappSettingsPage page(c.context, {}, {});
            // Waits for the end of loading and not for the list itself. If the page ends up failed
            // or empty, the next check says so at once with the case name instead of running into
            // a timeout.
            QVERIFY(spinUntil([&]() { return page.area() != KavelinWhatsappSettingsPage::Area::loading; }));
            QVERIFY2(page.area() == KavelinWhatsappSettingsPage::Area::list, c.name);
            QVERIFY2(hasButton(&page, QStringLiteral("whatsapp-open-mirlak")) == c.mirlak, c.name);
            int welcomes = 0;
            // startsWith() adds 0 or 1, so the sum is the number of connections whose welcome
            // message can be set up.
            for (const QString &name : buttonNames(&page)) welcomes += name.startsWith(QLatin1String("welcome-configure-"));
            QVERIFY2(welcomes == c.welcomes, c.name);
            if (c.welcomes) {
                QVERIFY(hasButton(&page, QStringLiteral("welcome-configure-") + NumbersBackend::yaoundeReady));
            }
        }
    }

    // "Gérer dans Mirlak" with a browser that does not open says so under the button; another
    // try that opens takes the sentence away.
    void aMirlakPageThatDoesNotOpenSaysSo() {
        NumbersBackend backend;
        MirlakBrowser browser;
        KavelinWhatsappSettingsPage page(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), {}, {});
        QVERIFY(spinUntil([&]() { return page.area() == KavelinWhatsappSettingsPage::Area::list; }));
        auto *open = page.findChild<QAbstractButton *>(QStringLiteral("whatsapp-open-mirlak"));
        auto *failed = page.findChild<QLabel *>(QStringLiteral("whatsapp-open-mirlak-failed"));
        QVERIFY(open && failed);
        // The label exists from the start and is merely hidden, so the pointer taken above stays
        // good for the whole test and the checks can follow its hidden flag.
        QVERIFY(failed->isHidden());
        open->click();
        // The opener answers through a Task, so the sentence has to be waited for and cannot be
        // expected right after the click.
        QVERIFY(spinUntil([&]() { return !failed->isHidden(); }));
        QCOMPARE(failed->text(), QStringLiteral("La page n’a pas pu s’ouvrir. Réessayez."));
        QCOMPARE(browser.opened.size(), 1);
        QCOMPARE(browser.opened.first().path(), QStringLiteral("/"));
        // A failed try must leave the button usable, because pressing it again is the way to
        // retry.
        QVERIFY(!open->isHidden() && open->isEnabled());
        browser.opens = true;
        open->click();
        // Both conditions belong together: the hidden label alone could be seen before the second
        // answer, for instance if it is cleared when the click starts a new try.
        QVERIFY(spinUntil([&]() { return browser.opened.size() == 2 && failed->isHidden(); }));
    }

    void masksColoursAndPendingRequests() {
        // The steps of the mask: blanks alone count as no value, up to six characters nothing is
        // shown, and from seven on the first three and last two remain. "123456" gives "***",
        // "1234567" gives "123...67", so two characters at the least stay hidden.
        QCOMPARE(KavelinWhatsappSettingsPage::mask(QStringLiteral("  ")), QStringLiteral("non renseigne"));
        QCOMPARE(KavelinWhatsappSettingsPage::mask(QStringLiteral("123456")), QStringLiteral("***"));
        QCOMPARE(KavelinWhatsappSettingsPage::mask(QStringLiteral("1234567")), QStringLiteral("123...67"));
        QCOMPARE(KavelinWhatsappSettingsPage::mask(QStringLiteral("237690112233")), QStringLiteral("237...33"));
        const QColor secondary(1, 2, 3);
        QCOMPARE(KavelinWhatsappSettingsPage::colorFromHex(QStringLiteral("#a1b2c3"), secondary), QColor(0xa1, 0xb2, 0xc3));
        // Eight hex digits, a form with an alpha part, are not accepted: the result is the
        // fallback colour passed in, the same as when there is no value.
        QCOMPARE(KavelinWhatsappSettingsPage::colorFromHex(QStringLiteral("#a1b2c3d4"), secondary), secondary);
        QCOMPARE(KavelinWhatsappSettingsPage::colorFromHex(std::nullopt, secondary), secondary);
        KavelinWhatsappConnection c;
        // The blanks around the code are there to show that titleOf() trims it before joining it
        // to the label with " - ".
        c.code = QStringLiteral(" WA1 ");
        c.label = QStringLiteral("Boutique");
        QCOMPARE(KavelinWhatsappSettingsPage::titleOf(c), QStringLiteral("WA1 - Boutique"));

        NumbersBackend backend;
        NumbersWorkspace douala{QString::fromLatin1(NumbersBackend::douala), QStringLiteral("Boutique Douala"), QStringLiteral("agent")};
        // Douala comes first in the list and is the workspace whose connections appear, even
        // though the user owns the second one.
        KavelinWhatsappSettingsPage page(numbersContext({douala, yaoundeAs(QStringLiteral("owner"), true)}), {}, {});
        QVERIFY(spinUntil([&]() { return page.area() == KavelinWhatsappSettingsPage::Area::list; }));
        const QStringList lines = texts(page.findChild<QWidget *>(QStringLiteral("whatsapp-connection-3c1f7a20-5b6e-4d7a-9e21-0a0000000006")));
        QVERIFY(lines.contains(QStringLiteral("Source: demande Kavelin workspace")));
        QVERIFY(lines.contains(QStringLiteral("Demande")));
        // A connection that is still a request shows its source but no WABA ID line. The lines are
        // joined first so that the label is also found when it is part of a longer line.
        QVERIFY(!lines.join(QLatin1Char('|')).contains(QStringLiteral("WABA ID")));
    }

    void aFailedListShowsItsCardAndNoWorkspaceMakesNoCall() {
        NumbersBackend backend;
        int retries = 0;
        // Replaces the usual answer of this function with an error for the rest of the test, so it
        // must be set before the page is built and starts its read. The retry below meets the same
        // error.
        backend.server.onFunction(QStringLiteral("kavelin-whatsapp-connections"), [](const standin::Request &) {
            return standin::Response::json(Json{{"error", "boom"}}, 500);
        });
        KavelinWhatsappSettingsPage page(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), {}, [&retries]() { ++retries; });
        QVERIFY(spinUntil([&]() { return page.area() == KavelinWhatsappSettingsPage::Area::failed; }));
        // The server's own error text must not reach the user; the card has its own wording.
        QVERIFY(!texts(&page).join(QLatin1Char('|')).contains(QStringLiteral("boom")));
        page.findChild<QAbstractButton *>(QStringLiteral("whatsapp-retry"))->click();
        QCOMPARE(retries, 1);
        // Taken right after the click, before the event loop has sent the new request. The retry's
        // call is therefore counted after this point, which is why the last check expects one
        // more.
        const int calls = backend.functionCalls();
        KavelinAccessContext none = numbersContext({yaoundeAs(QStringLiteral("owner"), true)});
        none.selectedWorkspaceId.reset();
        KavelinWhatsappSettingsPage empty(none, {}, {});
        // Without a selected workspace the page is empty as soon as it is constructed. There is
        // nothing to wait for, and the count at the end proves that it asked the backend nothing.
        QCOMPARE(empty.area(), KavelinWhatsappSettingsPage::Area::empty);
        settleNumbers();
        // This waits for the first page, whose retry may still be under way, so that the call
        // count is read once things are quiet.
        QVERIFY(spinUntil([&]() { return page.area() != KavelinWhatsappSettingsPage::Area::loading; }));
        QCOMPARE(backend.functionCalls(), calls + 1); // only the retry's
    }

    void rendersInEveryLook() {
        NumbersBackend backend;
        for (const auto &[name, role, owner] : QList<std::tuple<QString, QString, bool>>{
                 {QStringLiteral("whatsapp-owner"), QStringLiteral("owner"), true},
                 {QStringLiteral("whatsapp-agent"), QStringLiteral("agent"), false}}) {
            // The loop names are structured bindings, which a lambda could not capture directly
            // before C++20, hence the renaming captures. role is held by reference, which is fine
            // because renderLooks runs the lambda before the loop moves on.
            renderLooks(name, QSize(1100, 1500), [&, &role = role, owner = owner]() {
                auto *page = new KavelinWhatsappSettingsPage(numbersContext({yaoundeAs(role, owner)}), {}, {});
                spinUntil([&]() { return page->area() != KavelinWhatsappSettingsPage::Area::loading; });
                return page;
            });
        }
    }
};

// An edit made in the welcome editor before it is left.
using WelcomeEdit = std::function<void(KavelinWelcomeEditor &)>;
// Lets the test table carry the function: QTest passes column values through the meta-type system,
// which has to know the type. The macro must stand at global scope.
Q_DECLARE_METATYPE(WelcomeEdit)

class WelcomeEditorTest final : public QObject {
    Q_OBJECT
private slots:
    void loadsSavesAndFollowsTheSwitchRule() {
        NumbersBackend backend;
        // The editor gets this flag through a callback that holds a reference to it, so the test
        // can change the answer later without building a new editor.
        bool current = true;
        KavelinWelcomeEditor editor({NumbersBackend::yaounde, NumbersBackend::yaoundeNotReady, QStringLiteral("Service client Yaoundé"),
                                     QStringLiteral("Réclamations"), [&current]() { return current; }});
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        QVERIFY(editor.config());
        auto *toggle = qobject_cast<QCheckBox *>(editor.control(QStringLiteral("welcome-enabled")));
        QVERIFY(!toggle->isEnabled()); // not ready, off: cannot be turned on
        QVERIFY(!editor.control(QStringLiteral("welcome-save"))->isEnabled());
        editor.setMessage(QStringLiteral("   "));
        // A message made of blanks counts as empty and cannot be saved.
        QVERIFY(!editor.control(QStringLiteral("welcome-save"))->isEnabled());
        editor.setMessage(QStringLiteral("Bienvenue chez nous"));
        QVERIFY(editor.control(QStringLiteral("welcome-save"))->isEnabled());
        QVERIFY(editor.control(QStringLiteral("welcome-talverine-draft"))->isHidden());
        editor.save();
        // save() marks the editor busy before it returns, and the message field is locked with it.
        // No typing can slip in between what was sent and what the answer confirms.
        QVERIFY(editor.isBusy());
        QVERIFY(!editor.control(QStringLiteral("welcome-message"))->isEnabled());
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        // Nothing was stored for this number before, so the first accepted save yields revision 1.
        // The editor takes over the stored configuration, which its next save builds on.
        QCOMPARE(editor.config()->revision, 1);
        QCOMPARE(editor.config()->message, QStringLiteral("Bienvenue chez nous"));
        QVERIFY(!editor.error());

        // Another editor saves first: this one's save is refused, its input and revision kept.
        await(KavelinWelcomeRepository().save(*editor.config(), false, QStringLiteral("Autre"), QStringLiteral("not_configured")));
        // The save just above started from a copy of the same configuration, so the backend is now
        // one revision ahead while this editor still holds 1. Its own save carries that old
        // revision and is turned down instead of overwriting the other text.
        editor.setMessage(QStringLiteral("Ma version"));
        editor.save();
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        QCOMPARE(editor.error(), std::optional<QString>(QStringLiteral("Enregistrement refusé. Rechargez si la configuration a changé.")));
        QCOMPARE(editor.config()->revision, 1);
        // After a refusal the typed text must survive, since the user still needs it after
        // reloading.
        QCOMPARE(editor.message(), QStringLiteral("Ma version"));

        // The scope changes: the notice takes the editor's place, and a save does nothing.
        current = false;
        // The editor is told to ask its callback again; setting the flag does not by itself send
        // any signal.
        editor.recheckCurrent();
        QVERIFY(editor.showsStaleNotice());
        const int calls = backend.state->welcomeCalls;
        editor.save();
        QCOMPARE(backend.state->welcomeCalls, calls);
    }

    void anEnabledWelcomeOnANumberNotReadyCanBeTurnedOff() {
        NumbersBackend backend;
        KavelinWelcomeConfig config = await(KavelinWelcomeRepository().load(NumbersBackend::yaounde, NumbersBackend::yaoundeNotReady));
        // Written straight into the backend because the editor will not produce this state: it
        // refuses to turn on a welcome for a number that is not ready. It has to be in place
        // before the editor is built, as the editor reads it while loading.
        backend.state->welcomeByConnection.insert(QString::fromLatin1(NumbersBackend::yaoundeNotReady),
                                                  Json{{"workspace_id", NumbersBackend::yaounde},
                                                       {"connection_id", NumbersBackend::yaoundeNotReady},
                                                       {"message", "Déjà actif"},
                                                       {"trigger_kind", "first_customer_message"},
                                                       {"enabled", true},
                                                       {"revision", 4},
                                                       {"runtime_ready", false}});
        Q_UNUSED(config);
        KavelinWelcomeEditor editor({NumbersBackend::yaounde, NumbersBackend::yaoundeNotReady, QStringLiteral("Yaoundé"),
                                     QStringLiteral("Réclamations"), []() { return true; }});
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        auto *toggle = qobject_cast<QCheckBox *>(editor.control(QStringLiteral("welcome-enabled")));
        // The switch is usable when the number is ready or the welcome is already on. Here it is
        // not ready but on, so the one move left is to turn it off.
        QVERIFY(toggle->isEnabled() && toggle->isChecked());
        toggle->click();
        QVERIFY(!editor.enabledChoice());
        QVERIFY(!toggle->isEnabled()); // off now, and it cannot come back on
        editor.save();
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        // The save starts from the stored revision 4 and is accepted as 5.
        QCOMPARE(editor.config()->revision, 5);
        QVERIFY(!editor.config()->enabled);
    }

    void badIdsMakeNoCallAndShowTheLoadError() {
        NumbersBackend backend;
        // The count is compared at the end: ids such as "ws-1" and "cn-1" are turned down before a
        // request is made, and the editor then shows the same error as for a failed load.
        const int calls = backend.state->welcomeCalls;
        KavelinWelcomeEditor editor({QStringLiteral("ws-1"), QStringLiteral("cn-1"), QStringLiteral("talverine "), QStringLiteral("WA1"),
                                     []() { return true; }});
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        QCOMPARE(editor.error(), std::optional<QString>(QStringLiteral("Configuration indisponible ou accès refusé.")));
        QVERIFY(!editor.control(QStringLiteral("welcome-reload"))->isHidden());
        QCOMPARE(backend.state->welcomeCalls, calls);
        // The fixed text button belongs to that one workspace name, trimmed and upper-cased.
        QVERIFY(!editor.control(QStringLiteral("welcome-talverine-draft"))->isHidden());
    }

    void theFieldTakesWhatTheSaveTakes() {
        NumbersBackend backend;
        KavelinWelcomeEditor editor({NumbersBackend::yaounde, NumbersBackend::yaoundeReady, QStringLiteral("Yaoundé"),
                                     QStringLiteral("Service client"), []() { return true; }});
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        QString typed;
        // Each emoji is one code point but two UTF-16 units, so the 4100 typed here make a QString
        // of size 8200.
        for (int i = 0; i < 4100; ++i) typed += QString::fromUtf8("😀");
        editor.setMessage(typed);
        // The limit counts code points: 4096 emoji stay, which is 8192 units. A limit on
        // QString::size() would have kept just 2048 of them.
        QCOMPARE(text::codePointCount(editor.message()), 4096);
        // A field filled to its limit must be accepted, so the field and the save have to count in
        // the same way.
        editor.save();
        QVERIFY(spinUntil([&]() { return !editor.isBusy(); }));
        QVERIFY(!editor.error());
        QCOMPARE(editor.config()->revision, 1);
    }

    void theWhatsappPageClosesItsEditorWhenTheRightGoes() {
        NumbersBackend backend;
        Navigator navigator;
        auto *page = new KavelinWhatsappSettingsPage(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), {}, {});
        Task<QVariant> shown = navigator.push(RouteSettings{QStringLiteral("/settings/channels/whatsapp"), {}}, page);
        Q_UNUSED(shown);
        QVERIFY(spinUntil([&]() { return page->area() == KavelinWhatsappSettingsPage::Area::list; }));
        page->findChild<QAbstractButton *>(QStringLiteral("welcome-configure-") + NumbersBackend::yaoundeReady)->click();
        settleNumbers();
        // The page gives access to the open editor through a static function, so the test can
        // reach it without knowing how the editor is placed in its page.
        KavelinWelcomeEditor *editor = KavelinWhatsappSettingsPage::openWelcomeEditor();
        QVERIFY(editor);
        // isAncestorOf() is false for the widget itself, so this also says that the editor sits
        // inside the page on top of the stack and is not that page.
        QVERIFY(navigator.currentPage()->isAncestorOf(editor));
        QVERIFY(!editor->showsStaleNotice());
        // The gate reads access again: still the owner, still current.
        page->setAccessContext(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}));
        QVERIFY(!editor->showsStaleNotice());
        // The right is lost.
        page->setAccessContext(numbersContext({yaoundeAs(QStringLiteral("agent"))}));
        // The settings page passes a new access context on to the editor it has opened, although
        // that editor now covers it. An agent may not set up welcomes, so the editor gives way to
        // the notice.
        QVERIFY(editor->showsStaleNotice());
        page->setAccessContext(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}));
        // The notice is not final: when the right returns, the same editor is usable again.
        QVERIFY(!editor->showsStaleNotice());
        // Another workspace is selected.
        NumbersWorkspace douala{QString::fromLatin1(NumbersBackend::douala), QStringLiteral("Boutique Douala"), QStringLiteral("owner"), true};
        // The role is owner in both workspaces, so the change of the selected one is what makes
        // the editor stale here.
        page->setAccessContext(numbersContext({douala, yaoundeAs(QStringLiteral("owner"), true)}));
        QVERIFY(editor->showsStaleNotice());
    }

    // "Retour" with edits the backend does not hold asks first; the text stays unless the agent
    // chooses to leave.
    void leavingWithUnsavedEditsAsksFirst_data() {
        using Edit = WelcomeEdit;
        // "answer" is the object name of the button to press in the question; an empty one means
        // that no question may appear. "left" says whether the editor is gone from the stack at
        // the end.
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("left");
        const Edit typed = [](KavelinWelcomeEditor &e) { e.setMessage(QStringLiteral("Bonjour, bienvenue")); };
        QTest::newRow("nothing changed") << Edit([](KavelinWelcomeEditor &) {}) << QString() << true;
        // The lambdas run later, in the test itself, when this function has already returned. That
        // is why "typed" is captured by value.
        QTest::newRow("saved first") << Edit([typed](KavelinWelcomeEditor &e) {
            typed(e);
            e.save();
            QVERIFY(spinUntil([&]() { return !e.isBusy(); }));
        }) << QString() << true;
        QTest::newRow("typed, the agent stays") << typed << "welcome-unsaved-stay" << false;
        QTest::newRow("typed, the agent leaves") << typed << "welcome-unsaved-leave" << true;
        // A change of the trigger alone, with the message untouched, counts as an unsaved edit
        // too.
        QTest::newRow("trigger chosen, the agent stays") << Edit([](KavelinWelcomeEditor &e) {
            qobject_cast<QComboBox *>(e.control(QStringLiteral("welcome-trigger")))->setCurrentIndex(1);
        }) << "welcome-unsaved-stay" << false;
    }
    // Runs once for each row: opens the editor above another page, applies the row's edit, presses
    // "Retour" and answers the question if one is due. The stack depth then tells the outcome: 2
    // while the editor is there, 1 after leaving.
    void leavingWithUnsavedEditsAsksFirst() {
        using Edit = WelcomeEdit;
        QFETCH(Edit, edit);
        QFETCH(QString, answer);
        QFETCH(bool, left);
        NumbersBackend backend;
        QWidget window;
        window.resize(900, 800);
        auto *navigator = new Navigator(&window);
        navigator->resize(window.size());
        // A plain page goes underneath first, so that going back has somewhere to land.
        Task<QVariant> under = navigator->push(RouteSettings{QStringLiteral("/settings/channels/whatsapp"), {}}, new QWidget);
        Q_UNUSED(under);
        // The pointer becomes null when the editor is deleted, so the checks after leaving do not
        // touch a dead object.
        QPointer<KavelinWelcomeEditor> editor = new KavelinWelcomeEditor(
            {NumbersBackend::yaounde, NumbersBackend::yaoundeReady, QStringLiteral("Yaoundé"), QStringLiteral("Service client"),
             []() { return true; }});
        Task<QVariant> shown = navigator->push(RouteSettings{QStringLiteral("/settings/channels/whatsapp/welcome"), {}}, editor);
        Q_UNUSED(shown);
        // The window has to be shown: isVisible() is false for every child of a hidden window, and
        // the wait for the question to close would then pass at once.
        window.show();
        QVERIFY(spinUntil([&]() { return !editor->isBusy(); }));
        edit(*editor);
        // A QVERIFY that fails inside an edit returns from that lambda alone. Without this line
        // the test would carry on from a save that did not finish.
        if (QTest::currentTestFailed()) return;
        const QString kept = editor->message();
        editor->findChild<QAbstractButton *>(QStringLiteral("welcome-back"))->click();
        settleNumbers();
        const QPointer<QWidget> question = window.findChild<QWidget *>(QStringLiteral("welcome-unsaved"));
        // Checks both directions: a question without unsaved edits is as much a failure as a
        // missing one.
        QCOMPARE(question != nullptr, !answer.isEmpty());
        if (question) {
            // Nothing is dropped while the question stands.
            QCOMPARE(navigator->depth(), 2);
            QVERIFY(kavelin::shell::texts(question.data()).contains(
                QStringLiteral("Vos modifications du message d’accueil ne sont pas enregistrées. Elles seront perdues si "
                               "vous quittez cette page.")));
            question->findChild<QAbstractButton *>(answer)->click();
            // A closed question may be deleted or just hidden; both are accepted.
            QVERIFY(spinUntil([&]() { return question.isNull() || !question->isVisible(); }));
        }
        QCOMPARE(navigator->depth(), left ? 1 : 2);
        // The same goes for the editor: after leaving it may be deleted or merely off the stack.
        // The null check comes first because isAncestorOf() needs a live widget, and once this
        // line has passed for a stay, the next one can read the editor.
        QCOMPARE(editor.isNull() || !navigator->currentPage()->isAncestorOf(editor), left);
        if (!left) QCOMPARE(editor->message(), kept);
    }

    void rendersInEveryLook() {
        NumbersBackend backend;
        for (const auto &[name, connection] : QList<std::pair<QString, const char *>>{
                 {QStringLiteral("welcome-ready"), NumbersBackend::yaoundeReady},
                 {QStringLiteral("welcome-not-ready"), NumbersBackend::yaoundeNotReady}}) {
            renderLooks(name, QSize(900, 1100), [&, connection = connection]() {
                auto *editor = new KavelinWelcomeEditor({NumbersBackend::yaounde, connection, QStringLiteral("Service client Yaoundé"),
                                                         QStringLiteral("Service client"), []() { return true; }});
                spinUntil([&]() { return !editor->isBusy(); });
                // Set after the load has ended, so both pictures show the same text whatever the
                // backend holds, including an emoji.
                editor->setMessage(QStringLiteral("Bonjour 👋 Merci de nous écrire, un agent vous répond très vite."));
                return editor;
            });
        }
    }
};

// Covers the performance, contact policy and workspace overview pages. The performance page takes
// its time from the backend's clock, which the tests move by hand, so delays of several seconds
// cost no waiting.
class WorkspacePagesTest final : public QObject {
    Q_OBJECT
private slots:
    // A context built with false gives no inbox to measure. The page must then stay away from the
    // counters function when it opens and also when refresh() is called directly, past the
    // disabled button.
    void performanceNeedsAVerifiedOperationalInbox() {
        NumbersBackend backend;
        const char *counts = "kavelin_confidential_support_inbox_counts_v2";
        KavelinWorkspacePerformancePage page(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}, false),
                                             {nullptr, &backend.clock});
        settleNumbers();
        QCOMPARE(page.area(), KavelinWorkspacePerformancePage::Area::unavailable);
        QVERIFY(!page.findChild<QAbstractButton *>(QStringLiteral("performance-refresh"))->isEnabled());
        page.refresh();
        settleNumbers();
        QCOMPARE(backend.callsTo(counts), 0);
        QVERIFY(texts(&page).contains(QStringLiteral("Indicateurs indisponibles")));
    }

    // "Accès aux contacts": the module frame with its title and subtitle and the one card that
    // says how formerly confidential contacts are handled; nothing to press but the frame's own.
    void theConfidentialPolicyPageSaysHowContactsAreHandled() {
        NumbersBackend backend;
        KavelinConfidentialPolicyPage page(numbersContext({yaoundeAs(QStringLiteral("agent"))}));
        const QStringList shown = texts(&page);
        for (const QString &text : {KavelinConfidentialPolicyPage::kTitle, KavelinConfidentialPolicyPage::kSubtitle,
                                    KavelinConfidentialPolicyPage::kPolicy})
            QVERIFY2(shown.contains(text), qPrintable(text));
        // The same object name is looked up twice, first as a button and then as any widget.
        // Together the two say that the card exists and cannot be pressed.
        QVERIFY(!page.findChild<QAbstractButton *>(QStringLiteral("confidential-policy-card")));
        const QWidget *card = page.findChild<QWidget *>(QStringLiteral("confidential-policy-card"));
        QVERIFY(card);
        QVERIFY(card->findChildren<QAbstractButton *>().isEmpty());
        // This is the sentence for a module that is yet to come, which must not stand in for the
        // policy text.
        QVERIFY(!shown.contains(QStringLiteral("Ce module arrive bientôt dans Kavelin Workspace. Les autres paramètres restent accessibles.")));
        renderLooks(QStringLiteral("confidential-policy"), QSize(1000, 620),
                    []() { return new KavelinConfidentialPolicyPage(numbersContext({yaoundeAs(QStringLiteral("owner"), true)})); });
    }

    void onlyTheLatestOfTwoForcedReadsIsDrawn() {
        NumbersBackend backend;
        int served = 0;
        // The first read answers ten seconds late, the second one second late.
        backend.server.onRpc(
            QStringLiteral("kavelin_confidential_support_inbox_counts_v2"),
            [&served](const standin::Request &) {
                // Numbers the requests in the order they arrive: the first is answered with 111,
                // the second with 222 and each later one with 333, so a total on the page tells
                // which read it came from.
                ++served;
                const qint64 total = served == 1 ? 111 : served == 2 ? 222 : 333;
                Json row{{"ok", true},
                         {"contract_version", "kavelin_confidential_counts_v2"},
                         {"plan_version", "direct_visible_v1"},
                         {"counts",
                          {{"total", total}, {"unread", 1}, {"assigned", 2}, {"mine", 1}, {"unassigned", total - 2},
                           {"open", 4}, {"archived", 0}, {"blacklisted", 0},
                           {"channels", {{"all", total}, {"whatsapp", total}, {"messenger", 0}, {"webvisitor", 0},
                                         {"members", 0}, {"norvane", 0}}}}}};
                // The delay runs on the backend's clock, so an answer stays out until the test
                // moves that clock far enough.
                return standin::Response::json(Json::array({row})).withDelay(served == 1 ? seconds(10) : seconds(1));
            },
            QStringLiteral("chat"));
        KavelinWorkspacePerformancePage page(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}), {nullptr, &backend.clock});
        // The first request must have arrived before refresh() asks again, otherwise the two could
        // not be told apart by their number.
        QVERIFY(spinUntil([&]() { return served == 1; }));
        page.refresh();
        QVERIFY(spinUntil([&]() { return served == 2; }));
        QCOMPARE(page.area(), KavelinWorkspacePerformancePage::Area::loading);
        // At one second the second read is due and the first still has nine to go, so the page
        // leaves the loading state with 222.
        backend.clock.advance(seconds(1));
        QVERIFY(spinUntil([&]() { return page.area() == KavelinWorkspacePerformancePage::Area::counters; }));
        QCOMPARE(page.counts()->total, 222);
        // One and nine seconds make ten, so now the first read is due as well, after the newer
        // one. Its 111 must not replace the 222 already drawn.
        backend.clock.advance(seconds(9));
        // The older read still ends; what it read is not drawn.
        settleNumbers();
        QCOMPARE(page.counts()->total, 222);
        const QStringList lines = texts(&page);
        QVERIFY(lines.contains(QStringLiteral("222")));
        QVERIFY(!lines.contains(QStringLiteral("111")));
        // The channel lines keep the answer's order, not an alphabetical one.
        const QStringList channelLines = texts(page.findChild<QWidget *>(QStringLiteral("counter-channels")));
        QCOMPARE(channelLines, (QStringList{QStringLiteral("Par canal"), QStringLiteral("all : 222"),
                                            QStringLiteral("whatsapp : 222"), QStringLiteral("messenger : 0"),
                                            QStringLiteral("webvisitor : 0"), QStringLiteral("members : 0"),
                                            QStringLiteral("norvane : 0")}));
        renderLooks(QStringLiteral("performance"), QSize(1200, 760), [&]() {
            // Taken anew for each look, because each new page sends a request of its own. The
            // clock may move only once that request has arrived; moved earlier, the second would
            // be spent before the delay began.
            const int before = served;
            auto *shown = new KavelinWorkspacePerformancePage(numbersContext({yaoundeAs(QStringLiteral("owner"), true)}),
                                                              {nullptr, &backend.clock});
            spinUntil([&]() { return served > before; });
            backend.clock.advance(seconds(1));
            spinUntil([&]() { return shown->area() == KavelinWorkspacePerformancePage::Area::counters; });
            return shown;
        });
    }

    void overviewWordsTheAccessAndChangesWorkspace() {
        // A root of its own, whose memory preferences keep the privacy mode switched below.
        TestServices root(Clock::system());
        // An agent in Douala and an owner in Yaoundé: the page below lists Yaoundé first and words
        // its access from that one, "Rôle : owner".
        NumbersWorkspace douala{QString::fromLatin1(NumbersBackend::douala), QStringLiteral("Boutique Douala"), QStringLiteral("agent")};
        NumbersWorkspace yaounde = yaoundeAs(QStringLiteral("owner"), true);
        QStringList changes;
        KavelinWorkspaceOverviewPage page(numbersContext({yaounde, douala}), [&changes](QString id) { changes.append(id); }, []() {});
        const QStringList lines = texts(&page);
        QVERIFY(lines.contains(QStringLiteral("Rôle : owner")));
        QVERIFY(lines.contains(QStringLiteral("Inbox accessible")));
        QVERIFY(lines.contains(QStringLiteral("Réponses autorisées")));
        auto *combo = page.findChild<QComboBox *>(QStringLiteral("workspace-selector-") + NumbersBackend::yaounde);
        QVERIFY(combo && combo->isEnabled() && combo->count() == 2);
        // The names in the drop-down follow the privacy mode while the page is shown.
        const auto itemTexts = [combo]() {
            // Reads the drop-down as it stands at the moment of the call, so the same lambda
            // serves before, during and after masking.
            QStringList shown;
            for (int i = 0; i < combo->count(); ++i) shown.append(combo->itemText(i));
            return shown;
        };
        QCOMPARE(itemTexts(), (QStringList{QStringLiteral("Service client Yaoundé"), QStringLiteral("Boutique Douala")}));
        // The page is already open, so the names have to change in place in the existing
        // drop-down.
        await(KavelinPrivacyMaskingController::instance().setEnabled(true));
        const QStringList masked = itemTexts();
        // Masking is switched off before anything is compared. The controller is a shared instance
        // and a failed QCOMPARE leaves the test at once, which would otherwise leave the mode on.
        await(KavelinPrivacyMaskingController::instance().setEnabled(false));
        QCOMPARE(masked, (QStringList{tutorialMaskWords(QStringLiteral("Service client Yaoundé")),
                                      tutorialMaskWords(QStringLiteral("Boutique Douala"))}));
        // The comparison above uses the same masking function as its expected value, so it would
        // also pass if that function changed nothing. This line rules that out.
        QVERIFY(!masked.contains(QStringLiteral("Boutique Douala")));
        QCOMPARE(itemTexts(), (QStringList{QStringLiteral("Service client Yaoundé"), QStringLiteral("Boutique Douala")}));
        // Choosing the workspace that is already selected reports nothing, so of the two calls the
        // callback sees just Douala.
        page.choose(QString::fromLatin1(NumbersBackend::yaounde));
        page.choose(QString::fromLatin1(NumbersBackend::douala));
        QCOMPARE(changes, QStringList{QString::fromLatin1(NumbersBackend::douala)});

        // Two separate rights: without canSwitch the drop-down is disabled even though it has two
        // workspaces to offer, and without canReply the inbox is worded as read only.
        yaounde.canSwitch = false;
        yaounde.canReply = false;
        KavelinWorkspaceOverviewPage locked(numbersContext({yaounde, douala}), {}, {});
        QVERIFY(!locked.findChild<QComboBox *>()->isEnabled());
        QVERIFY(texts(&locked).contains(QStringLiteral("Inbox en lecture seule")));
        // This workspace still lacks the reply right, yet the page says "Inbox en préparation" and
        // not read only: the state of the inbox comes before the right to reply.
        KavelinWorkspaceOverviewPage preparing(numbersContext({yaounde}, false), {}, {});
        QVERIFY(texts(&preparing).contains(QStringLiteral("Inbox en préparation")));
        QVERIFY(texts(&preparing).contains(QStringLiteral("Réponses indisponibles")));
        renderLooks(QStringLiteral("workspace"), QSize(1200, 720), [&]() {
            return new KavelinWorkspaceOverviewPage(numbersContext({yaoundeAs(QStringLiteral("owner"), true), douala}), {}, {});
        });
    }
};

// Registers the four classes with the test runner. The moc output is included after them because
// Q_OBJECT classes declared in a .cpp file need their generated code in the same file; without it
// the program does not link.
KAVELIN_TEST(SettingsHubTest)
KAVELIN_TEST(WhatsappSettingsPageTest)
KAVELIN_TEST(WelcomeEditorTest)
KAVELIN_TEST(WorkspacePagesTest)
#include "settings_pages_test.moc"
