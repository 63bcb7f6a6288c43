/*
 * Drives the label filter dialog against an in-memory backend that supplies labels, counts and the
 * options action. The dialog receives its starting labels and selection directly, then reads again
 * through the source callbacks on `refresh()` and after `openOptions()`. Those callbacks share one
 * `Backend`, so a test changes what the dialog will read next by changing its fields. The tasks
 * are awaited, so each check sees a finished read.
 */
#include "support/async_test.h"
#include "support/test_registry.h"

#include "inbox_screen/kavelin_mature_action_dialogs.h"
#include "theme/offscreen_render.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QTest>

using namespace kavelin::mature_workspace;
using namespace kavelin::theme;

namespace labelfilterdialogtest {

KavelinWorkspaceLabel filterLabel(const QString &id, const QString &name, const QString &color) {
    KavelinWorkspaceLabel label;
    label.id = id;
    label.name = name;
    label.color = color;
    return label;
}

// The workspace's labels and counts as its backend holds them; "Options" stands for the labels
// manager, which deletes a label.
struct Backend {
    QList<KavelinWorkspaceLabel> labels{filterLabel("l1", "VIP", "#7C3AED"), filterLabel("l2", "Relance", "#0EA5E9"),
                                        filterLabel("l3", "Urgent", "#DC2626")};
    // l2 has no entry on purpose, to tell a label missing from the counts apart from counts not
    // read yet.
    QHash<QString, qint64> counts{{QStringLiteral("l1"), 4}, {QStringLiteral("l3"), 1}};
    bool countsFail = false;
    int optionsOpened = 0;
    QString deleteOnOptions;

    // The callbacks keep a plain pointer to this backend, so it must stay alive and in place as
    // long as a dialog uses them. The tests declare the backend before the dialog for that reason.
    KavelinMatureLabelFilterSources sources() {
        KavelinMatureLabelFilterSources s;
        Backend *self = this;
        // The lambda isn't a coroutine itself: it hands the pointer as an argument to a static
        // one, whose frame keeps its own copy and doesn't depend on the lambda's captures.
        s.counts = [self]() { return countsOf(self); };
        s.labels = [self]() { return labelsOf(self); };
        s.options = [self]() { return options(self); };
        return s;
    }
    // Copies: a co_return moves from what it is given.
    static Task<QHash<QString, qint64>> countsOf(Backend *self) {
        // The body is a coroutine, so the exception goes to its promise and reaches the dialog
        // through the task, as a failed request would.
        if (self->countsFail) throw std::runtime_error("counts refused");
        QHash<QString, qint64> counts = self->counts;
        co_return counts;
    }
    static Task<std::optional<QList<KavelinWorkspaceLabel>>> labelsOf(Backend *self) {
        std::optional<QList<KavelinWorkspaceLabel>> labels = self->labels;
        co_return labels;
    }
    static Task<void> options(Backend *self) {
        ++self->optionsOpened;
        // The label is gone before the task completes, so the read that follows the options can't
        // still see it.
        self->labels.removeIf([self](const KavelinWorkspaceLabel &l) { return l.id == self->deleteOnOptions; });
        co_return;
    }
};

// Writes into the same folder as the row menu's renders; the name prefix keeps the two sets apart.
QString filterRenderPath(const QString &name, KavelinThemeMode look) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/../conversation-actions-renders");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name + QLatin1Char('-') + kavelinThemeModeName(look) + QStringLiteral(".png");
}

} // namespace labelfilterdialogtest

using namespace labelfilterdialogtest;

// The list's label filter: its modes, its counts, a refused count read, and "Options" (the
// workspace labels manager) followed by a fresh read.
class LabelFilterDialogTest final : public QObject {
    Q_OBJECT
private slots:
    // The starting mode is derived from the selection: exactly one label opens in Solo, none or
    // several in Multiple.
    void modesFollowTheSelection_data() {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("multiple");
        QTest::addColumn<QStringList>("afterSolo");
        QTest::newRow("none") << QStringList() << true << QStringList();
        QTest::newRow("one") << QStringList{"l2"} << false << QStringList{"l2"};
        // "First" means first selected, not first in the workspace's list: l3, l1, l2 keeps l3
        // although the backend lists l1 first.
        QTest::newRow("three keep the first") << QStringList{"l3", "l1", "l2"} << true << QStringList{"l3"};
    }
    void modesFollowTheSelection() {
        QFETCH(QStringList, selected);
        QFETCH(bool, multiple);
        QFETCH(QStringList, afterSolo);
        Backend backend;
        KavelinMatureLabelFilterContent dialog(backend.labels, selected, backend.sources());
        QCOMPARE(dialog.multiple(), multiple);
        dialog.setMultiple(false);
        QCOMPARE(dialog.selectedIds(), afterSolo);
        // In Solo a new label replaces the selection; in Multiple it joins it.
        dialog.toggle(QStringLiteral("l1"));
        QCOMPARE(dialog.selectedIds(), QStringList{"l1"});
        // Changing to Multiple keeps the selection, so l1 is joined by l2; toggling l1 again takes
        // it out and leaves l2.
        dialog.setMultiple(true);
        dialog.toggle(QStringLiteral("l2"));
        QCOMPARE(dialog.selectedIds(), (QStringList{"l1", "l2"}));
        dialog.toggle(QStringLiteral("l1"));
        QCOMPARE(dialog.selectedIds(), QStringList{"l2"});
    }

    void countsAndTheirFailure() {
        Backend backend;
        // Before the first read, a dash stands for an unknown count and the progress indicator is
        // present.
        KavelinMatureLabelFilterContent dialog(backend.labels, {}, backend.sources());
        QCOMPARE(dialog.countText(QStringLiteral("l1")), QStringLiteral("—"));
        QVERIFY(dialog.findChild<QWidget *>(QStringLiteral("kavelin.labelFilter.progress")));
        await(dialog.refresh());
        QCOMPARE(dialog.countText(QStringLiteral("l1")), QStringLiteral("4"));
        QCOMPARE(dialog.countText(QStringLiteral("l2")), QStringLiteral("0")); // absent from the counts
        // A refused read: the retry shows, the counts read before stay, "Appliquer" still answers.
        backend.countsFail = true;
        // Selected before the failing read, so the click on apply below also shows that the
        // failure leaves the selection alone.
        dialog.toggle(QStringLiteral("l3"));
        // The dialog absorbs the backend's exception and reports it through `countsFailed()`.
        await(dialog.refresh());
        QVERIFY(dialog.countsFailed());
        QCOMPARE(dialog.countText(QStringLiteral("l1")), QStringLiteral("4"));
        QCoreApplication::processEvents();
        auto *retry = dialog.findChild<QAbstractButton *>(QStringLiteral("kavelin.labelFilter.retry"));
        QVERIFY(retry);
        QStringList applied;
        // The signal is delivered directly within the click, so `applied` can be compared right
        // after it without running the event loop.
        connect(&dialog, &KavelinMatureLabelFilterContent::applied, this, [&applied](const QStringList &ids) { applied = ids; });
        dialog.findChild<QAbstractButton *>(QStringLiteral("kavelin.labelFilter.apply"))->click();
        QCOMPARE(applied, QStringList{"l3"});
    }

    void optionsThenAFreshRead() {
        Backend backend;
        backend.deleteOnOptions = QStringLiteral("l2");
        // l2 is both listed and selected, so its deletion has to be followed in two places.
        KavelinMatureLabelFilterContent dialog(backend.labels, {QStringLiteral("l2"), QStringLiteral("l1")}, backend.sources());
        await(dialog.refresh());
        QVERIFY(dialog.findChild<QAbstractButton *>(QStringLiteral("kavelin.labelFilter.options")));
        await(dialog.openOptions());
        QCOMPARE(backend.optionsOpened, 1);
        // The label deleted in the manager left the list and the selection.
        QCOMPARE(dialog.labels().size(), 2);
        QCOMPARE(dialog.selectedIds(), QStringList{"l1"});
        // Rows shown (the replaced ones are hidden until the event loop deletes them).
        const auto shownRows = [&dialog](const QString &id) {
            int shown = 0;
            for (const QAbstractButton *row : dialog.findChildren<QAbstractButton *>(QStringLiteral("kavelin-label-filter-") + id))
                shown += row->isVisibleTo(&dialog) ? 1 : 0;
            return shown;
        };
        QCOMPARE(shownRows(QStringLiteral("l2")), 0);
        QCOMPARE(shownRows(QStringLiteral("l1")), 1);
        // Without a manager to open, no "Options".
        KavelinMatureLabelFilterSources bare = backend.sources();
        // Clearing this one callback is enough to remove the button; labels and counts are still
        // supplied.
        bare.options = {};
        KavelinMatureLabelFilterContent plain(backend.labels, {}, bare);
        QVERIFY(!plain.findChild<QAbstractButton *>(QStringLiteral("kavelin.labelFilter.options")));
    }

    void rendersInEveryLook() {
        for (KavelinThemeMode look : {KavelinThemeMode::dark, KavelinThemeMode::grey, KavelinThemeMode::light}) {
            Backend backend;
            auto *dialog = new KavelinMatureLabelFilterContent(backend.labels, {QStringLiteral("l1")}, backend.sources());
            // Reads the counts before rendering, so the image shows numbers rather than dashes.
            await(dialog->refresh());
            QVERIFY(offscreen_render::renderToPng(dialog, QSize(440, 340), look, filterRenderPath(QStringLiteral("label-filter"), look)));
        }
    }
};

KAVELIN_TEST(LabelFilterDialogTest)
#include "label_filter_dialog_test.moc"
