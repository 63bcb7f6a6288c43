/*
 * Paints a conversation list offscreen in the dark, grey and light looks and saves the pictures,
 * once for a wide window and once for a narrow one. A row builder makes seven tiles whose times
 * are offsets from a given instant, and the test feeds them through a model into a view laid out
 * in a plain page widget. The checks cover only that an image came back and could be saved; how
 * the rows look is for the reader of the pictures to judge. The clock is fixed, so the time labels
 * don't depend on the day of the run.
 */
#include "support/test_registry.h"

#include "chat_tiles_support.h"
#include "conversation_list/conversation_tile_list_view.h"
#include "conversation_list/conversation_tile_model.h"
#include "runtime/clock/fake_clock.h"
#include "theme/kavelin_theme.h"
#include "ui/motion.h"
#include "theme/offscreen_render.h"

#include <QTest>
#include <QVBoxLayout>

using namespace kavelin::message;
using namespace kavelin::theme;
using namespace kavelin::ui;

namespace {

// Completes at once without work: a row only needs a finish callback to be set, and nothing here
// presses the button.
Task<void> doNothing() {
    co_return;
}

// One row of every badge, tint and preview variant.
QList<ConversationTileRow> renderRows(const Instant &now) {
    QList<ConversationTileRow> rows;
    // Takes the tile by value, so the caller's copy is untouched. The callback is set only on
    // request, which leaves the first row as the only one that can offer a finish button.
    auto add = [&](ConversationTile t, bool finish = false) {
        ConversationTileRow row;
        row.tile = std::move(t);
        if (finish) row.callbacks.finish = doNothing;
        rows << row;
    };
    ConversationTile a = chattilestest::sampleTile(QStringLiteral("r-text"));
    // Offsets are in microseconds: 3'600'000'000 is one hour, so with the clock at 09:30 UTC this
    // message is from 08:30.
    a.lastMessageTime = now.plusMicros(-3'600'000'000LL);
    a.unreadCount = 3;
    a.labels = {{QStringLiteral("vip"), QStringLiteral("VIP"), QStringLiteral("#22C55E"), {}},
                {QStringLiteral("rel"), QStringLiteral("Relance J+2"), QStringLiteral("#F59E0B"), {}}};
    add(a, true);

    ConversationTile b = chattilestest::sampleTile(QStringLiteral("r-selected"));
    b.title = b.contactTitle = QStringLiteral("Jean-Baptiste Mvondo Ekotto de la Grande Boutique du Centre");
    // With no preview text, the type and the duration are all the row has to describe the message;
    // 42'400 ms is 42.4 s.
    b.previewText = QString();
    b.lastMessageType = QStringLiteral("voice");
    b.voiceDurationMs = 42'400;
    b.lastFromCustomer = false;
    b.deliveryStatus = QStringLiteral("read");
    b.selected = true;
    b.senderBadgeCode = QStringLiteral("QZ3");
    // 26 hours before 09:30 on 11 March is 07:30 on 10 March, which is the previous calendar day.
    b.lastMessageTime = now.plusMicros(-26LL * 3'600'000'000LL);
    add(b);

    ConversationTile c = chattilestest::sampleTile(QStringLiteral("r-assigned"));
    c.title = c.contactTitle = QStringLiteral("Mireille Fotso");
    c.phone = QStringLiteral("+33 6 12 34 56 78");
    c.countryIso = QString();
    c.previewText = QString();
    c.lastMessageType = QStringLiteral("image");
    c.unassigned = false;
    c.agentLabel = QStringLiteral("Mme Carine");
    c.assignedDisplayName = QStringLiteral("Carine Essomba");
    c.agentColorHex = QStringLiteral("#7C3AED");
    c.tintMode = TeamInboxAssignmentTintMode::all;
    // 86'400'000'000 microseconds make a day, so this is Saturday 7 March, close enough to be
    // labelled by weekday.
    c.lastMessageTime = now.plusMicros(-4LL * 86'400'000'000LL);
    add(c);

    ConversationTile d = chattilestest::sampleTile(QStringLiteral("r-mine"));
    d.title = d.contactTitle = QStringLiteral("Paul Biya Ndongo");
    d.previewText = QStringLiteral("Réaction 👍");
    d.lastMessageType = QStringLiteral("reaction");
    d.unassigned = false;
    d.assignedToMe = true;
    d.agentLabel = QStringLiteral("Moi");
    d.agentColorHex = QStringLiteral("#0EA5E9");
    d.tintMode = TeamInboxAssignmentTintMode::all;
    d.blacklisted = true;
    d.labels = {{QStringLiteral("kavelin:blacklist"), QStringLiteral("Liste noire"), QStringLiteral("#EF4444"), {}}};
    // 400 days back is 4 February 2025, an earlier year, so the label has to carry the year.
    d.lastMessageTime = now.plusMicros(-400LL * 86'400'000'000LL);
    add(d);

    // Starts from an empty tile instead of the sample, so no phone, title or label is set unless
    // it appears below.
    ConversationTile e;
    e.conversationId = QStringLiteral("r-messenger");
    e.channel = QStringLiteral("messenger");
    e.contactTitle = QStringLiteral("Sandrine K.");
    e.pageName = QStringLiteral("Boutique Awa Douala");
    e.previewText = QStringLiteral("Document.pdf");
    e.lastMessageType = QStringLiteral("application/pdf");
    e.lastFromCustomer = false;
    e.deliveryStatus = QStringLiteral("failed");
    e.unreadCount = 1234;
    e.lastMessageTime = now.plusMicros(-2LL * 86'400'000'000LL);
    add(e);

    ConversationTile f;
    f.conversationId = QStringLiteral("r-web");
    f.channel = QStringLiteral("webvisitor");
    f.previewText = QStringLiteral("[Image]");
    f.lastMessageType = QStringLiteral("text");
    f.lastFromCustomer = true;
    f.blocked = true;
    f.lastMessageTime = now.plusMicros(-600'000'000LL);
    add(f);

    ConversationTile g = chattilestest::sampleTile(QStringLiteral("r-sticker"));
    // The emoji is several code points joined into one visible character, which title fitting must
    // keep whole.
    g.title = g.contactTitle = QStringLiteral("👩🏾‍💼 Clarisse Mbarga");
    g.previewText = QString();
    g.lastMessageType = QStringLiteral("image/webp");
    g.lastFromCustomer = false;
    g.deliveryStatus = QStringLiteral("delivered");
    g.scale = 0.8;
    add(g);
    return rows;
}

} // namespace

class TileRenderTest : public QObject {
    Q_OBJECT
private slots:
    // The mode travels as an int, which QTest stores without the enum being registered as a
    // metatype; the test casts it back.
    void rendersTheListInEveryLook_data() {
        QTest::addColumn<int>("mode");
        QTest::newRow("dark") << int(KavelinThemeMode::dark);
        QTest::newRow("grey") << int(KavelinThemeMode::grey);
        QTest::newRow("light") << int(KavelinThemeMode::light);
    }

    void rendersTheListInEveryLook() {
        QFETCH(int, mode);
        motion::setInstant(true);
        const auto look = KavelinThemeMode(mode);
        FakeClock clock(*Instant::parseIso8601(QStringLiteral("2026-03-11T09:30:00Z")));
        auto *page = new QWidget;
        auto *column = new QVBoxLayout(page);
        column->setContentsMargins(0, 12, 0, 12);
        auto *model = new ConversationTileListModel(page);
        auto *view = new ConversationTileListView(page, &clock);
        view->setTileModel(model);
        // 1000 is above the 820 px the finish button needs, so the row with a callback shows it.
        view->setWindowWidth(1000);
        // Rows are dated from the same clock the view was given, so each offset matches its label.
        model->setRows(renderRows(clock.now()));
        column->addWidget(view);
        const QImage shot = offscreen_render::render(page, QSize(520, 860), look);
        QVERIFY(!shot.isNull());
        QVERIFY(shot.save(chattilestest::renderPath(QStringLiteral("tiles-") + kavelinThemeModeName(look))));

        // A narrow window: no finish button, each row ends with its options button.
        auto *narrowPage = new QWidget;
        auto *narrowColumn = new QVBoxLayout(narrowPage);
        narrowColumn->setContentsMargins(0, 12, 0, 12);
        auto *narrowModel = new ConversationTileListModel(narrowPage);
        auto *narrow = new ConversationTileListView(narrowPage, &clock);
        narrow->setTileModel(narrowModel);
        narrow->setRowOptions(true);
        // 700 is below 820 px, so even the row with a finish callback gets no button. The window
        // width is set apart from the 400 px the page is painted at.
        narrow->setWindowWidth(700);
        narrowModel->setRows(renderRows(clock.now()));
        narrowColumn->addWidget(narrow);
        const QImage narrowShot = offscreen_render::render(narrowPage, QSize(400, 860), look);
        QVERIFY(!narrowShot.isNull());
        QVERIFY(narrowShot.save(chattilestest::renderPath(QStringLiteral("tiles-narrow-") + kavelinThemeModeName(look))));
    }
};

KAVELIN_TEST(TileRenderTest)
#include "tile_render_test.moc"
