/*
 * Checks the two sales-catalogue buttons by pressing them in a real window and reading what
 * appears in that window's overlay. The first test goes through the installed fake catalogue, the
 * second passes a recording one to the constructors, the third has none at all. A press is driven
 * either as a mouse click or by calling `open()` directly, which gives the test a task whose end
 * it can observe. Each dialog must be gone from the overlay before the next press, because the
 * checks look at the topmost content and the count. A last test renders the fake dialogs to PNG
 * files.
 */
#include "support/test_registry.h"
#include "support/async_test.h"
#include "support/loopback_wait.h"

#include "fake_kavelin_sales_catalog_dialogs.h"
#include "commerce/kavelin_catalog_buttons.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"
#include "theme/offscreen_render.h"
#include "ui/motion.h"
#include "ui/overlay_host.h"

#include <QDir>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::commerce;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace catalogtest {

const QString kWorkspace = QStringLiteral("6a1d0c2e-52f4-4c8e-9d11-3b0f00000001");

// Makes the end of a task visible as a flag. `done` is held by reference, so the caller's bool
// must outlive the returned task; it stays false if the awaited task throws.
Task<void> track(Task<void> task, bool &done) {
    co_await std::move(task);
    done = true;
}

// Gives null when the window has no overlay host, when nothing is open, or when the topmost
// content holds no fake dialog. The search covers descendants, so the dialog may sit inside a
// wrapper.
FakeKavelinCatalogDialog *shownDialog(QWidget *window) {
    OverlayHost *host = OverlayHost::of(window);
    if (!host || !host->count()) return nullptr;
    return host->topContent()->findChild<FakeKavelinCatalogDialog *>();
}

// A catalogue that only counts what it was asked to open.
class RecordingCatalog final : public KavelinSalesCatalogDialogs {
public:
    // One line per request, in call order, so a test can compare the whole history at once.
    QStringList asked;
    QWidget *buildWaitlistDialog(QString workspaceId, std::optional<QString> conversationId) override {
        // A missing conversation is written as "-", which keeps it distinct from an empty id: that
        // one would leave the line ending in a blank.
        asked << QStringLiteral("waitlist ") + workspaceId + QLatin1Char(' ') + conversationId.value_or(QStringLiteral("-"));
        return new QLabel(QStringLiteral("liste"));
    }
    QWidget *buildCommerceDialog(QString workspaceId, QString conversationId) override {
        asked << QStringLiteral("commerce ") + workspaceId + QLatin1Char(' ') + conversationId;
        return new QLabel(QStringLiteral("boutiques"));
    }
};

} // namespace catalogtest

using namespace catalogtest;

// The two shortcuts into the sales catalogue: what each opens, for which scope, and that a
// press waits until its dialog is closed.
class CatalogButtonsTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before every test function and data row, so no check has to wait for an
    // animation.
    void init() { motion::setInstant(true); }

    void eachButtonOpensItsDialogForItsScope_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("conversation");
        QTest::addColumn<QString>("tooltip");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("scope");
        // The null conversation stands for "no conversation"; the test turns it into
        // `std::nullopt` before building the button and again when comparing.
        QTest::newRow("workspace waitlist") << int(FakeKavelinCatalogDialog::Kind::waitlist) << QString()
                                            << "Liste d’attente : consulter les attentes du workspace"
                                            << "Liste d’attente" << "Attentes de tout le workspace";
        // Same kind and title as the row above: only the tooltip and the scope text tell the two
        // waitlists apart.
        QTest::newRow("conversation waitlist") << int(FakeKavelinCatalogDialog::Kind::waitlist) << "c002"
                                               << "Liste d’attente : gérer l’attente de cette conversation"
                                               << "Liste d’attente" << "Attentes de cette conversation";
        QTest::newRow("commerce") << int(FakeKavelinCatalogDialog::Kind::commerce) << "c002"
                                  << "Boutiques et produits associés" << "Boutiques et produits associés"
                                  << "Associations de cette conversation";
    }
    void eachButtonOpensItsDialogForItsScope() {
        QFETCH(int, kind);
        QFETCH(QString, conversation);
        QFETCH(QString, tooltip);
        QFETCH(QString, title);
        QFETCH(QString, scope);
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        KavelinCatalogIconButton *button = nullptr;
        KavelinWaitlistButton *waitlist = nullptr;
        KavelinCommerceButton *commerce = nullptr;
        // The program's catalogue is the one installed.
        ScopedFakeSalesCatalog installed;
        // `button` serves the checks common to both kinds, while the typed pointers are kept for
        // `open()`. Exactly one of them is set, and the choice made further down relies on that.
        if (kind == int(FakeKavelinCatalogDialog::Kind::waitlist))
            button = waitlist = new KavelinWaitlistButton(
                kWorkspace, conversation.isEmpty() ? std::nullopt : std::optional<QString>(conversation));
        else
            button = commerce = new KavelinCommerceButton(kWorkspace, conversation);
        column->addWidget(button);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button->toolTip(), tooltip);
        QCOMPARE(button->accessibleName(), tooltip);

        // A click shows the fake's dialog for the button's scope, in the window's overlay.
        QTest::mouseClick(button, Qt::LeftButton);
        // Lets work queued by the click run before the dialog is looked up.
        QCoreApplication::processEvents();
        FakeKavelinCatalogDialog *dialog = shownDialog(&window);
        QVERIFY(dialog);
        QCOMPARE(int(dialog->kind()), kind);
        QCOMPARE(dialog->workspaceId(), kWorkspace);
        QCOMPARE(dialog->conversationId(), conversation.isEmpty() ? std::nullopt : std::optional<QString>(conversation));
        QCOMPARE(dialog->title(), title);
        QCOMPARE(dialog->scope(), scope);
        // Tall enough for its wrapped texts: nothing is cut off.
        QVERIFY(dialog->height() >= dialog->layout()->heightForWidth(dialog->width()));
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("fake_kavelin_catalog_close")), Qt::LeftButton);
        // The second opening below needs an empty overlay, or `shownDialog` could find this first
        // dialog again.
        QVERIFY(::spinUntil([&window]() { return OverlayHost::of(&window)->count() == 0; }));

        // The press waits for its dialog: it ends only when "Fermer" closed it.
        bool done = false;
        // Opened by a direct call this time, since a click hands back no task to watch.
        Task<void> opening = track(waitlist ? waitlist->open() : commerce->open(), done);
        QCoreApplication::processEvents();
        // Checked together with the dialog lookup below: the dialog is up while the task is still
        // pending.
        QVERIFY(!done);
        dialog = shownDialog(&window);
        QVERIFY(dialog);
        QTest::mouseClick(dialog->findChild<QAbstractButton *>(QStringLiteral("fake_kavelin_catalog_close")), Qt::LeftButton);
        // Awaited only after the close click; awaiting earlier would wait for a dialog that
        // nothing closes.
        await(std::move(opening));
        QVERIFY(done);
        QCOMPARE(OverlayHost::of(&window)->count(), 0);
    }

    // The buttons open whatever catalogue they are given, with their own scope.
    void aGivenCatalogueIsTheOneOpened() {
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        // Shared with both buttons, and kept here so the record can be read at the end.
        auto catalog = std::make_shared<RecordingCatalog>();
        auto *column = new QVBoxLayout(&window);
        auto *workspaceWide = new KavelinWaitlistButton(kWorkspace, std::nullopt, nullptr, catalog);
        auto *store = new KavelinCommerceButton(kWorkspace, QStringLiteral("c007"), nullptr, catalog);
        column->addWidget(workspaceWide);
        column->addWidget(store);
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::mouseClick(workspaceWide, Qt::LeftButton);
        QVERIFY(::spinUntil([&window]() { return OverlayHost::of(&window)->count() == 1; }));
        // The recording catalogue returns bare labels with no close button, so the overlay is
        // closed from outside.
        OverlayHost::of(&window)->closeTop();
        // Without this wait, the later wait for a count of 1 could be met by the first dialog
        // still being there.
        QVERIFY(::spinUntil([&window]() { return OverlayHost::of(&window)->count() == 0; }));
        QTest::mouseClick(store, Qt::LeftButton);
        QVERIFY(::spinUntil([&window]() { return OverlayHost::of(&window)->count() == 1; }));
        // Comparing the full list also catches an extra request or a swapped order. The
        // workspace-wide button must give "waitlist", the workspace id, then "-".
        QCOMPARE(catalog->asked, (QStringList{QStringLiteral("waitlist ") + kWorkspace + QStringLiteral(" -"),
                                              QStringLiteral("commerce ") + kWorkspace + QStringLiteral(" c007")}));
    }

    // Without a catalogue installed a button built anyway opens nothing.
    void withoutACatalogueAPressOpensNothing() {
        QWidget window;
        KavelinThemeController themes;
        KavelinThemeScope::install(&window, &themes);
        auto *column = new QVBoxLayout(&window);
        auto *store = new KavelinCommerceButton(kWorkspace, QStringLiteral("c007"));
        column->addWidget(store);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The precondition of this test: a catalogue left installed by another one would make the
        // result meaningless.
        QVERIFY(!installedKavelinSalesCatalogDialogs());
        bool done = false;
        Task<void> opening = track(store->open(), done);
        // Can be awaited at once, as no dialog is expected that would hold the task back.
        await(std::move(opening));
        QVERIFY(done);
        // A window that never showed an overlay may have no host, so both a null host and an empty
        // one pass.
        QVERIFY(!OverlayHost::of(&window) || OverlayHost::of(&window)->count() == 0);
    }

    void dialogsRenderInEveryLook() {
        // Resolved from the test binary's folder, not the working directory, so the images land in
        // the same place however the test is started.
        const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../inbox-screen-renders");
        QDir().mkpath(dir);
        // Writes two images per look, six in all. The look's name is part of the file name, which
        // keeps one pass from overwriting another; only the success of the rendering is checked,
        // not the picture.
        for (const KavelinThemeMode look : {KavelinThemeMode::light, KavelinThemeMode::grey, KavelinThemeMode::dark}) {
            auto *waitlist = new FakeKavelinCatalogDialog(FakeKavelinCatalogDialog::Kind::waitlist, kWorkspace, std::nullopt);
            QVERIFY(offscreen_render::renderToPng(waitlist, QSize(420, 300), look,
                                                  dir + QStringLiteral("/fake-waitlist-dialog-") + kavelinThemeModeName(look) +
                                                      QStringLiteral(".png")));
            auto *commerce = new FakeKavelinCatalogDialog(FakeKavelinCatalogDialog::Kind::commerce, kWorkspace,
                                                          QStringLiteral("c002"));
            QVERIFY(offscreen_render::renderToPng(commerce, QSize(420, 300), look,
                                                  dir + QStringLiteral("/fake-commerce-dialog-") + kavelinThemeModeName(look) +
                                                      QStringLiteral(".png")));
        }
    }
};

// The moc include that follows is needed because the `Q_OBJECT` class is declared in a .cpp file.
KAVELIN_TEST(CatalogButtonsTest)
#include "catalog_buttons_test.moc"
