/*
 * Checks how a shared position is read out of loosely shaped message metadata and turned into
 * labels, map tiles and links. The parser takes coordinates from several nestings and spellings,
 * as numbers or text, and gives nothing when they are missing or out of range. Optional fields are
 * more forgiving: a blank name or an impossible time is left out while the position stands.
 * Overlong and very deep inputs are built in code. The tile and link checks also swap the map
 * servers, which are static and so outlive a single location.
 */
#include "support/test_registry.h"
#include "message_fixtures.h"

#include "chat_models/chat_message_location.h"

#include <QTest>

using namespace kavelin::message;

class ChatMessageLocationTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs parse() once per row added here. Rows that do not parse leave kind and label
    // empty, as parse() returns before comparing them.
    void parse_data() {
        QTest::addColumn<QByteArray>("metadata");
        QTest::addColumn<bool>("parses");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("label");

        QTest::newRow("whatsapp envelope with a static pin")
            << QByteArray(R"({"wa":{"type":"location","location":{"latitude":4.0511,"longitude":9.7679,"name":"Marché Central","address":"Douala"}}})")
            << true << "static" << "4.051100, 9.767900";
        // Text is trimmed and read as a number, and the label has six decimals: " 3.848 " becomes
        // 3.848000.
        QTest::newRow("text latitude and numeric lng")
            << QByteArray(R"({"location":{"lat":" 3.848 ","lng":11.5021}})") << true << "static" << "3.848000, 11.502100";
        QTest::newRow("flat keys with lon") << QByteArray(R"({"lat":-4.2634,"lon":15.2429})") << true << "static" << "-4.263400, 15.242900";
        QTest::newRow("latitude without longitude") << QByteArray(R"({"location":{"lat":3.8}})") << false << "" << "";
        QTest::newRow("bounds are included") << QByteArray(R"({"location":{"lat":90,"lng":-180}})") << true << "static" << "90.000000, -180.000000";
        // A latitude beyond 90 is refused, not pulled back to the limit.
        QTest::newRow("just beyond the pole") << QByteArray(R"({"location":{"lat":90.0001,"lng":0}})") << false << "" << "";
        QTest::newRow("unparsable text") << QByteArray(R"({"location":{"lat":"nord","lng":1}})") << false << "" << "";
        QTest::newRow("infinity as text") << QByteArray(R"({"location":{"lat":"inf","lng":1}})") << false << "" << "";
        QTest::newRow("flag is no coordinate") << QByteArray(R"({"location":{"lat":true,"lng":1}})") << false << "" << "";
        // A live period counts only above zero, and as text too: 0 stays static, "900" below makes
        // it live.
        QTest::newRow("live period of zero") << QByteArray(R"({"location":{"lat":1,"lng":2,"live_period":0}})") << true << "static" << "1.000000, 2.000000";
        QTest::newRow("positive live period") << QByteArray(R"({"location":{"lat":1,"lng":2,"live_period":"900"}})") << true << "live" << "1.000000, 2.000000";
        QTest::newRow("is_live YES") << QByteArray(R"({"location":{"lat":1,"lng":2,"is_live":" YES "}})") << true << "live" << "1.000000, 2.000000";
        QTest::newRow("live kind") << QByteArray(R"({"location":{"lat":1,"lng":2,"kind":"Live"}})") << true << "live" << "1.000000, 2.000000";
        // Once an inner metadata map is present it replaces the outer one, with no way back to the
        // lat and lng beside it.
        QTest::newRow("nested metadata without a position hides the outer one")
            << QByteArray(R"({"lat":1,"lng":2,"metadata":{"note":"x"}})") << false << "" << "";
        QTest::newRow("not a map") << QByteArray(R"([1,2])") << false << "" << "";
    }

    void parse() {
        QFETCH(QByteArray, metadata);
        QFETCH(bool, parses);
        QFETCH(QString, kind);
        QFETCH(QString, label);
        const auto location = ChatMessageLocation::tryParse(jsonOf(metadata));
        QCOMPARE(location.has_value(), parses);
        if (!location) return;
        QCOMPARE(location->kind, kind);
        QCOMPARE(location->coordinatesLabel(), label);
    }

    void namesTimesAndTitle() {
        const QString longName = QString(600, QLatin1Char('a'));
        Json metadata = jsonOf(R"({"location":{"lat":4.05,"lng":9.7,"address":"  ","updated_at":1772359200,
            "expires_at":"2026-03-01T12:00:00.123456+01:00","tracking_session_id":7,"live":"true"}})");
        metadata["location"]["name"] = longName.toStdString();
        const auto location = ChatMessageLocation::tryParse(metadata);
        QVERIFY(location);
        QCOMPARE(location->name->size(), 500);
        QVERIFY(!location->address);
        QCOMPARE(location->trackingSessionId, QStringLiteral("7"));
        QCOMPARE(location->updatedAt->toIsoUtc(), QStringLiteral("2026-03-01T10:00:00.000Z"));
        QCOMPARE(location->expiresAt->toIsoUtcMicros(), QStringLiteral("2026-03-01T11:00:00.123456Z"));

        Json millis = metadata;
        // The same instant in milliseconds: the unit is told by the size of the number, as the key
        // is the same.
        millis["location"]["updated_at"] = 1772359200000LL;
        QCOMPARE(ChatMessageLocation::tryParse(millis)->updatedAt, location->updatedAt);

        Json unnamed = metadata;
        unnamed["location"]["name"] = "   ";
        QCOMPARE(ChatMessageLocation::tryParse(unnamed)->title(), QStringLiteral("Position en direct"));
        // With live gone the title changes although expires_at and tracking_session_id are still
        // there, so neither makes a position live.
        unnamed["location"].erase("live");
        QCOMPARE(ChatMessageLocation::tryParse(unnamed)->title(), QStringLiteral("Localisation partagée"));

        // A time beyond what can be represented is absent rather than wrapped around.
        Json far = metadata;
        far["location"]["updated_at"] = 1e300;
        QVERIFY(ChatMessageLocation::tryParse(far));
        QVERIFY(!ChatMessageLocation::tryParse(far)->updatedAt);
    }

    void cutNeverSplitsACharacter() {
        Json metadata = jsonOf(R"({"location":{"lat":1,"lng":2}})");
        // Each emoji takes two UTF-16 units, so 499 letters and the first one make 501. A cut at
        // 500 would keep half a surrogate pair; the name ends at 499 instead.
        metadata["location"]["name"] = (QString(499, QLatin1Char('a')) + QStringLiteral("😀😀")).toStdString();
        const auto location = ChatMessageLocation::tryParse(metadata);
        QCOMPARE(location->name->size(), 499);
    }

    void deeplyNestedMetadataIsReadWithoutRecursion() {
        Json value = jsonOf(R"({"lat":4.05,"lng":9.7})");
        for (int i = 0; i < 200000; ++i) {
            Json outer = Json::object();
            // Moving hands the inner tree over as it is; a copy would walk the whole depth again
            // at each step. The keys alternate so that both kinds of wrapper have to be unpacked.
            outer[i % 2 ? "metadata" : "wa"] = std::move(value);
            value = std::move(outer);
        }
        const auto location = ChatMessageLocation::tryParse(value);
        QVERIFY(location);
        QCOMPARE(location->latitude, 4.05);

        // A value nested without end where text is expected is no crash either.
        Json deepList = Json::array();
        for (int i = 0; i < 200000; ++i) {
            Json outer = Json::array();
            outer.push_back(std::move(deepList));
            deepList = std::move(outer);
        }
        Json named = jsonOf(R"({"location":{"lat":1,"lng":2}})");
        named["location"]["name"] = std::move(deepList);
        // The inner list is abbreviated rather than written out through its 200000 levels.
        QCOMPARE(ChatMessageLocation::tryParse(named)->name, QStringLiteral("[…]"));
    }

    void tilesAndLinks() {
        const auto location = ChatMessageLocation::tryParse(jsonOf(R"({"location":{"lat":4.0511,"lng":9.7679}})"));
        // Tiles hang under the tile setting's path; a trailing slash there makes no double one.
        const QString tiles = ChatMessageLocation::tileServer().path();
        // Zoom 3 has 2^3 = 8 columns, and x wraps round the globe: -1 becomes 7.
        QCOMPARE(ChatMessageLocation::mapTileUri(-1, 5, 3).path(), tiles + QStringLiteral("/3/7/5.png"));
        // Zoom 25 is lowered to 19, and y is clamped, not wrapped: the last row there is 2^19 - 1
        // = 524287. The next check raises zoom 1 to 3.
        QCOMPARE(ChatMessageLocation::mapTileUri(3, 600000, 25).path(), tiles + QStringLiteral("/19/3/524287.png"));
        QCOMPARE(ChatMessageLocation::mapTileUri(3, -4, 1).path(), tiles + QStringLiteral("/3/3/0.png"));
        QCOMPARE(ChatMessageLocation::mapTileUri(3, 3, 3).scheme(), ChatMessageLocation::tileServer().scheme());
        QCOMPARE(ChatMessageLocation::mapTileUri(3, 3, 3).host(), ChatMessageLocation::tileServer().host());
        QVERIFY(!ChatMessageLocation::mapTileUri(3, 3, 3).hasQuery());
        ChatMessageLocation::setMapServersForTests(QUrl(QStringLiteral("https://tiles.example.test/osm/")),
                                                   QUrl(QStringLiteral("https://maps.example.test")));
        QCOMPARE(ChatMessageLocation::mapTileUri(-1, 5, 3), QUrl(QStringLiteral("https://tiles.example.test/osm/3/7/5.png")));
        QCOMPARE(location->externalMapUri(15).host(), QStringLiteral("maps.example.test"));
        ChatMessageLocation::setMapServersForTests({}, {});

        // The result keeps its fraction: 189.7679 / 360 * 8 is about 4.217, a point inside column
        // 4.
        QCOMPARE(location->tileXAtZoom(3), (9.7679 + 180.0) / 360.0 * 8);
        QCOMPARE(location->tileXAtZoom(1), location->tileXAtZoom(3));
        const auto pole = ChatMessageLocation::tryParse(jsonOf(R"({"lat":89,"lng":0})"));
        const auto edge = ChatMessageLocation::tryParse(jsonOf(R"({"lat":85.05112878,"lng":0})"));
        // Web Mercator maps end near 85.0511 degrees, where y is 0. Latitudes closer to the pole
        // are clamped there, as the projection grows without bound.
        QCOMPARE(pole->tileYAtZoom(5), edge->tileYAtZoom(5));
        // A fixed tolerance, because QCOMPARE compares doubles relatively and that breaks down
        // next to 0.
        QVERIFY(qAbs(edge->tileYAtZoom(5)) < 1e-6);

        const QUrl link = location->externalMapUri(15);
        QCOMPARE(link.scheme(), ChatMessageLocation::webMap().scheme());
        QCOMPARE(link.host(), ChatMessageLocation::webMap().host());
        // Links carry seven decimals, one more than the label.
        QCOMPARE(link.query(), QStringLiteral("mlat=4.0511000&mlon=9.7679000"));
        QCOMPARE(link.fragment(), QStringLiteral("map=15/4.0511000/9.7679000"));
    }
};

KAVELIN_TEST(ChatMessageLocationTest)
#include "chat_message_location_test.moc"
