/*
 * Checks the split that shows a list beside a chat: the limits set on the list's width, the handle
 * that changes it by key or drag, and the store that keeps one width per storage key. The cases on
 * the split build a window over an in-memory or a held store, set the storage key, which starts a
 * read, and compare the shown width with the stored one. The shown width is clamped to the space
 * at hand while the stored width stays as the user left it.
 */
#include "support/test_registry.h"
#include "support/async_test.h"

#include "inbox_screen/kavelin_workspace_resizable_split.h"
#include "plugin_api/memory/memory_preferences_store.h"
#include "runtime/async/shared_completion.h"
#include "theme/kavelin_theme_controller.h"
#include "theme/kavelin_theme_scope.h"

#include <QCoreApplication>
#include <QTest>
#include <limits>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;

namespace splittest {

// A width store whose reads wait until the case answers them (a slow preferences store).
class HeldListWidthStore final : public KavelinWorkspaceListWidthStore {
public:
    Task<std::optional<double>> read(QString) override {
        // The read waits on its own copy of the completion, kept in the coroutine frame, so a case
        // can start the read through setStorageKey() and decide later when it is answered.
        SharedCompletion<std::optional<double>> answer = pending;
        std::optional<double> width = co_await answer;
        co_return width;
    }
    Task<void> write(QString, double width) override {
        // Records the width and ends at once, so a case can check how many saves were made as well
        // as their values.
        writes << width;
        co_return;
    }
    SharedCompletion<std::optional<double>> pending;
    QList<double> writes;
};

struct SplitWindow {
    QWidget window;
    KavelinThemeController looks;
    QWidget *list = new QWidget;
    QWidget *chat = new QWidget;
    KavelinWorkspaceResizableSplit *split = nullptr;

    explicit SplitWindow(std::shared_ptr<KavelinWorkspaceListWidthStore> store, int width = 1200) {
        KavelinThemeScope::install(&window, &looks);
        // The split is a child of the window, so Qt deletes it with the window. Its geometry is
        // set by hand, and the cases later resize the split itself, not the window.
        split = new KavelinWorkspaceResizableSplit(list, chat, std::move(store), &window);
        split->setGeometry(0, 0, width, 700);
        window.resize(width, 700);
        window.show();
    }
};

} // namespace splittest

// The list's width between the two panes: its bounds, the handle, and the width kept per user
// and workspace.
class ResizableSplitTest final : public QObject {
    Q_OBJECT
private slots:
    void bounds_data() {
        QTest::addColumn<double>("available");
        QTest::addColumn<double>("minimum");
        QTest::addColumn<double>("maximum");
        // Where no limit cuts in, the bounds are 24 % and 45 % of the width: 1200 gives 288 and
        // 540. At 820, 24 % would be 196.8, so 240 is a floor; at 4000, 45 % would be 1800, so
        // 1600 is a ceiling. At 600 both bounds meet at 228, under that floor. A width that is not
        // a number gets the bounds of 1200.
        QTest::newRow("820") << 820.0 << 240.0 << 369.0;
        QTest::newRow("1200") << 1200.0 << 288.0 << 540.0;
        QTest::newRow("1920") << 1920.0 << 460.8 << 864.0;
        QTest::newRow("4000: capped") << 4000.0 << 960.0 << 1600.0;
        QTest::newRow("600: the minimum gives way") << 600.0 << 228.0 << 228.0;
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 288.0 << 540.0;
        QTest::newRow("negative") << -5.0 << 0.0 << 0.0;
    }
    void bounds() {
        QFETCH(double, available);
        QFETCH(double, minimum);
        QFETCH(double, maximum);
        const KavelinWorkspaceListWidthBounds b = KavelinWorkspaceListWidthBounds::forWidth(available);
        QCOMPARE(b.minimum, minimum);
        QCOMPARE(b.maximum, maximum);
    }

    void preferenceKeysAndValues() {
        // The storage key is percent-encoded after a fixed prefix: a colon becomes %3A, a space
        // %20, a slash %2F and é its two UTF-8 bytes, %C3%A9, while the other punctuation in the
        // second example stays as it is.
        QCOMPARE(KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w1")),
                 QStringLiteral("kavelin.workspace.list_width.v1.u1%3Aw1"));
        QCOMPARE(KavelinPreferencesListWidthStore::keyOf(QStringLiteral("a-b_c.d!e~f*g'h(i)j k/é")),
                 QStringLiteral("kavelin.workspace.list_width.v1.a-b_c.d!e~f*g'h(i)j%20k%2F%C3%A9"));
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        KavelinPreferencesListWidthStore store(preferences);
        const QString key = KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w1"));
        // Text that is zero, negative, not finite or not a number reads back as no width. The last
        // value, "large", stays in the store, and the check after the two refused writes relies on
        // it.
        for (const char *bad : {"0", "-3", "nan", "inf", "large"}) {
            preferences->setString(key, QString::fromLatin1(bad));
            QCOMPARE(await(store.read(QStringLiteral("u1:w1"))), std::optional<double>());
        }
        await(store.write(QStringLiteral("u1:w1"), -1));
        await(store.write(QStringLiteral("u1:w1"), std::numeric_limits<double>::infinity()));
        QCOMPARE(preferences->getString(key), std::optional<QString>(QStringLiteral("large")));
        await(store.write(QStringLiteral("u1:w1"), 412.5));
        QCOMPARE(await(store.read(QStringLiteral("u1:w1"))), std::optional<double>(412.5));
    }

    // A fresh key shows 500 px; the right arrow widens by 24 and saves at once; a drag stops at
    // the bound and saves once, at its end; a drag that changes nothing writes nothing.
    void theHandleMovesAndSavesTheWidth() {
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        splittest::SplitWindow w(std::make_shared<KavelinPreferencesListWidthStore>(preferences));
        w.split->setStorageKey(QStringLiteral("u1:w1"));
        // Lets the read started by setStorageKey() end. Nothing is stored under this key, so the
        // width stays at 500.
        QCoreApplication::processEvents();
        const QString key = KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w1"));
        QCOMPARE(w.split->shownWidth(), 500.0);
        QCOMPARE(w.list->width(), 500);
        QCOMPARE(w.chat->geometry().left(), 500 + KavelinWorkspaceListResizeHandle::kWidth);
        // QRect::right() is left + width - 1, hence 1199 in a split 1200 px wide.
        QCOMPARE(w.chat->geometry().right(), 1199);
        KavelinWorkspaceListResizeHandle *handle = w.split->handle();
        QCOMPARE(handle->accessibleName(), QStringLiteral("Ajuster la largeur de la liste des conversations"));
        QCOMPARE(handle->accessibleDescription(), QStringLiteral("500 pixels"));
        handle->setFocus();
        QTest::keyClick(handle, Qt::Key_Right);
        QCOMPARE(w.split->shownWidth(), 524.0);
        QCOMPARE(preferences->getString(key), std::optional<QString>(QStringLiteral("524")));
        QCOMPARE(handle->property("canIncrease").toBool(), true);

        const QPoint at = handle->rect().center();
        QTest::mousePress(handle, Qt::LeftButton, {}, at);
        // Built by hand so that the move carries the left button as held. From 524 the drag asks
        // for 724, and the bound cuts it to 540.
        QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(200, 0)), handle->mapToGlobal(QPointF(at + QPoint(200, 0))),
                         Qt::LeftButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(handle, &move);
        QCOMPARE(w.split->shownWidth(), 540.0);
        QCOMPARE(preferences->getString(key), std::optional<QString>(QStringLiteral("524"))); // not during the drag
        QTest::mouseRelease(handle, Qt::LeftButton, {}, at + QPoint(200, 0));
        QCOMPARE(preferences->getString(key), std::optional<QString>(QStringLiteral("540")));
        QCOMPARE(handle->property("canIncrease").toBool(), false);

        // Right to left, the right arrow narrows the list.
        handle->setLayoutDirection(Qt::RightToLeft);
        QTest::keyClick(handle, Qt::Key_Right);
        QCOMPARE(w.split->shownWidth(), 516.0);
    }

    // A stored 700 within bounds of 288–540 shows 540 and stays stored; a narrower window clamps
    // the shown width only; another key starts from 500 until its own is read.
    void aStoredWidthIsClampedAndKeptPerKey() {
        auto preferences = std::make_shared<MemoryPreferencesStore>();
        preferences->setString(KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w1")), QStringLiteral("700"));
        preferences->setString(KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w2")), QStringLiteral("300"));
        splittest::SplitWindow w(std::make_shared<KavelinPreferencesListWidthStore>(preferences));
        w.split->setStorageKey(QStringLiteral("u1:w1"));
        QCoreApplication::processEvents();
        QCOMPARE(w.split->shownWidth(), 540.0);
        w.split->resize(820, 700);
        QCOMPARE(w.split->shownWidth(), 369.0);
        // The preferred width is still the 700 that was read, whether 540 or 369 is shown.
        // Clamping it as well would lose the user's width after the window had been narrow once.
        QCOMPARE(w.split->preferredWidth(), std::optional<double>(700));
        QCOMPARE(preferences->getString(KavelinPreferencesListWidthStore::keyOf(QStringLiteral("u1:w1"))),
                 std::optional<QString>(QStringLiteral("700")));
        w.split->resize(1200, 700);
        w.split->setStorageKey(QStringLiteral("u1:w2"));
        QCoreApplication::processEvents();
        QCOMPARE(w.split->shownWidth(), 300.0);
    }

    // A slow read that answers after the agent dragged is dropped; one pane shown takes it all.
    void aLateRestoreLosesToTheDragAndOnePaneTakesTheWidth() {
        auto store = std::make_shared<splittest::HeldListWidthStore>();
        splittest::SplitWindow w(store);
        w.split->setStorageKey(QStringLiteral("u1:w1"));
        QCOMPARE(w.split->shownWidth(), 500.0);
        w.split->handle()->step(-24);
        QCOMPARE(w.split->shownWidth(), 476.0);
        QCOMPARE(store->writes, QList<double>{476.0});
        store->pending.complete(std::optional<double>(320.0));
        // Gives a restore to 320 the chance to run; without this the next check would prove
        // nothing.
        QCoreApplication::processEvents();
        QCOMPARE(w.split->shownWidth(), 476.0);

        w.list->hide();
        QCOMPARE(w.chat->geometry(), QRect(0, 0, 1200, 700));
        QVERIFY(w.split->handle()->isHidden());
        w.list->show();
        // Hiding the list does not reset its width: the 476 from the step comes back.
        QCOMPARE(w.list->width(), 476);
    }
};

KAVELIN_TEST(ResizableSplitTest)
#include "resizable_split_test.moc"
