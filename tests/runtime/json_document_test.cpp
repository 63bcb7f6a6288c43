#include "support/async_test.h"
#include "support/test_registry.h"

#include "runtime/json/json.h"
#include "runtime/json/json_async.h"
#include "runtime/json/json_document.h"
#include "runtime/json/json_key_table.h"
#include "runtime/json/json_reference_reader.h"

#include <QTest>
#include <algorithm>
#include <random>
#include <string>
#include <thread>

namespace documenttest {

// What a reader made of a text: the refusal, or the value's kind and writing.
QString describe(const std::optional<Json> &value, json::ParseFailure failure) {
    if (!value) return QStringLiteral("refused: %1").arg(QString::fromLatin1(json::parseFailureName(failure)));
    const char *kind = value->is_number_unsigned() ? "unsigned"
                       : value->is_number_integer() ? "integer"
                       : value->is_number_float()   ? "real"
                                                    : value->type_name();
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(kind), QString::fromUtf8(json::dump(*value)));
}

QString describeRead(const json::ParseResult &result) { return describe(result.value, result.failure); }

QString describe(const json::DocumentResult &result) {
    return describe(result ? std::optional<Json>(result.document->root().toJson()) : std::nullopt, result.failure);
}

QByteArray flatMembers(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    text += '}';
    return QByteArray(text.data(), qsizetype(text.size()));
}

// A view written out through its own readers only: kinds, numbers each way, texts, items,
// members with their look-ups, and a look-up of a key that is not there.
QString walk(json::View view) {
    switch (view.kind()) {
    case json::View::Kind::absent: return QStringLiteral("absent");
    case json::View::Kind::null: return QStringLiteral("null");
    case json::View::Kind::boolean: return view.boolean() ? QStringLiteral("true") : QStringLiteral("false");
    case json::View::Kind::integer:
    case json::View::Kind::real:
        return QStringLiteral("n(%1|%2|%3|%4)")
            .arg(view.integer() ? QString::number(*view.integer()) : QStringLiteral("-"))
            .arg(view.unsignedInteger() ? QString::number(*view.unsignedInteger()) : QStringLiteral("-"))
            .arg(view.number(), 0, 'g', 17)
            .arg(view.isReal());
    case json::View::Kind::string: return QLatin1Char('"') + view.string() + QLatin1Char('"');
    case json::View::Kind::array: {
        QStringList items;
        for (const json::View item : view.items()) items.append(walk(item));
        return QStringLiteral("[%1:%2]").arg(view.size()).arg(items.join(QLatin1Char(',')));
    }
    case json::View::Kind::object: {
        QStringList members;
        for (const auto &member : view.members())
            members.append(QString::fromUtf8(member.key.data(), qsizetype(member.key.size())) + QLatin1Char('=')
                           + walk(member.value) + QLatin1Char('/') + walk(view.member(member.key)));
        return QStringLiteral("{%1:%2:%3}").arg(view.size()).arg(members.join(QLatin1Char(','))).arg(walk(view.member("§none")));
    }
    }
    return {};
}


// A value as both readers must agree on it: the refusal, or the value written out with its
// numbers' kinds (integers of either sign as one kind: "-0" is a signed zero to the reference).
QString agreedForm(const std::optional<Json> &value, json::ParseFailure failure) {
    if (!value) return QStringLiteral("refused: %1").arg(QString::fromLatin1(json::parseFailureName(failure)));
    QString kinds;
    std::vector<const Json *> pending{&*value};
    while (!pending.empty()) {
        const Json *at = pending.back();
        pending.pop_back();
        kinds += at->is_number_float() ? QLatin1Char('r') : at->is_number() ? QLatin1Char('i') : QLatin1Char('.');
        if (at->is_structured())
            for (const Json &inner : *at) pending.push_back(&inner);
    }
    return kinds + QLatin1Char(' ') + QString::fromUtf8(json::dump(*value));
}

// Where the document reader and json::read part from the reference (nlohmann's own parser under
// the same bounds) on one text: empty when all three give the same value or the same refusal, and
// every member and item the reference holds is found through the document's views with its value.
// `accepted` counts the texts the reference takes.
QString mismatchWithReference(const QByteArray &text, json::ParseLimits limits, int &accepted) {
    const json::DocumentResult document = json::readDocument(text, limits);
    const json::ParseResult reference = json::readByReference(text, limits);
    const json::ParseResult ordered = json::read(text, limits);
    const QString expected = agreedForm(reference.value, reference.failure);
    const QString ours =
        agreedForm(document ? std::optional<Json>(document.document->root().toJson()) : std::nullopt, document.failure);
    const auto shown = [&text] { return QString::fromLatin1(text.left(400).toPercentEncoding(" []{}:,\\\"")); };
    if (ours != expected) return QStringLiteral("%1\n ours: %2\n reference: %3").arg(shown(), ours, expected);
    if (agreedForm(ordered.value, ordered.failure) != expected)
        return QStringLiteral("%1\n read: %2\n reference: %3").arg(shown(), agreedForm(ordered.value, ordered.failure), expected);
    if (!reference) return {};
    ++accepted;
    std::vector<std::pair<const Json *, json::View>> pending{{&*reference.value, document.document->root()}};
    while (!pending.empty()) {
        const auto [value, view] = pending.back();
        pending.pop_back();
        if (value->is_object()) {
            for (auto it = value->begin(); it != value->end(); ++it) pending.emplace_back(&it.value(), view.member(it.key()));
            // A raw control byte is never in a key as written (only escaped).
            if (view.member("\x01" "absent").exists()) return shown() + QStringLiteral("\n an absent key found");
        } else if (value->is_array()) {
            if (view.size() != value->size()) return shown() + QStringLiteral("\n an array's size differs");
            std::size_t index = 0;
            for (const json::View item : view.items()) pending.emplace_back(&(*value)[index++], item);
        } else if (!(view.toJson() == *value)) {
            return shown() + QStringLiteral("\n a look-up gives %1, the reference %2")
                               .arg(QString::fromUtf8(json::dump(view.toJson())), QString::fromUtf8(json::dump(*value)));
        }
    }
    return {};
}

// Texts made from a seeded generator: values of every kind (numbers at and past 64 bits, reals
// out of range, escapes, surrogates, invalid UTF-8, repeated keys, objects large enough for the
// member index, nesting near the bound), then some of them broken (a byte changed, cut short,
// bytes put in).
class TextGenerator {
public:
    explicit TextGenerator(std::uint32_t seed) : _random(seed) {}

    QByteArray next() {
        std::string text;
        value(text, 0);
        QByteArray bytes = QByteArray::fromStdString(text);
        switch (pick(6)) {
        case 0: if (!bytes.isEmpty()) bytes[pick(int(bytes.size()))] = char(pick(256)); break;
        case 1: bytes.truncate(pick(int(bytes.size()) + 1)); break;
        case 2: {
            const char *odd = kOddBytes[pick(int(std::size(kOddBytes)))];
            bytes.insert(pick(int(bytes.size()) + 1), QByteArray(odd, std::max<qsizetype>(1, qstrlen(odd))));
            break;
        }
        default: break;
        }
        return bytes;
    }

private:
    static constexpr const char *kNumbers[] = {"0", "-0", "-0.0", "1.0", "1E2", "-1e-7", "18446744073709551615",
                                               "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                                               "1e400", "1e-400", "4.9e-324", "123456789012345678901234567890", "01", "1.",
                                               "-", ".5", "2.5e+3"};
    static constexpr const char *kStrings[] = {"\"\"", "\"a\"", "\"\\u00e9\\n\\t\\\"\"", "\"\\ud83d\\ude00\"",
                                               "\"\\udc00\"", "\"\xc3\xa9\"", "\"\xc0\x80\"", "\"\xff\"",
                                               "\"\\u0000\"", "\"]}\""};
    static constexpr const char *kOddBytes[] = {"\0", ",", "]", "}", "\xef\xbb\xbf", " ", "\"", "[", "{\"k\":"};

    int pick(int below) { return below <= 0 ? 0 : int(_random() % std::uint32_t(below)); }

    void value(std::string &text, int depth) {
        const int kind = depth > 6 ? pick(5) : pick(8);
        switch (kind) {
        case 0: text += kNumbers[pick(int(std::size(kNumbers)))]; break;
        case 1: text += kStrings[pick(int(std::size(kStrings)))]; break;
        case 2: text += pick(2) ? "true" : "null"; break;
        case 3: text += std::to_string(std::int64_t(_random()) - 2'000'000'000); break;
        case 4: text += "false"; break;
        case 5: {
            text += '[';
            const int items = pick(6);
            for (int i = 0; i < items; ++i) {
                if (i) text += ',';
                value(text, depth + 1);
            }
            text += ']';
            break;
        }
        default: {
            text += '{';
            // Now and then an object past the look-up index's threshold.
            const int members = pick(10) == 0 ? 30 + pick(40) : pick(6);
            for (int i = 0; i < members; ++i) {
                if (i) text += ',';
                text += "\"k" + std::to_string(pick(members + 2)) + "\":";
                value(text, depth + 1);
            }
            text += '}';
            break;
        }
        }
    }

    std::mt19937 _random;
};

// Valid texts of the shapes the readers meet, each mutated the way a fuzzer mutates: a byte
// changed (to any byte or to one that matters to JSON or UTF-8), a token put in (escapes of lone
// surrogates, numbers at and past the edges, broken UTF-8 sequences, brackets), a span cut out or
// doubled, the text cut short. The bounds are moved to the text's own size and depth now and then.
class TextMutator {
public:
    TextMutator(QByteArray seedText, std::uint32_t seed) : _seedText(std::move(seedText)), _random(seed) {}

    struct Case {
        QByteArray text;
        json::ParseLimits limits;
    };

    Case next() {
        QByteArray text = _seedText;
        // One in eight stays whole, so that the bounds alone are tried on the valid text too.
        const int mutations = pick(8) == 0 ? 0 : 1 + pick(3);
        for (int i = 0; i < mutations; ++i) mutate(text);
        json::ParseLimits limits;
        switch (pick(8)) {
        case 0: limits.maxBytes = text.size() - pick(2); break;
        case 1: limits.maxDepth = json::nestingDepth(text, 1 << 20) - 1 + pick(3); break;
        default: break;
        }
        return {text, limits};
    }

private:
    static constexpr char kTellingBytes[] = {'"', '\\', '[', ']', '{', '}', ',', ':', '0', '-', '+', 'e', '.', 'u',
                                             '\0', '\x1f', '\x7f', '\x80', '\xbf', '\xc0', '\xc3', '\xed', '\xf4', '\xf5', '\xff'};
    static constexpr const char *kTokens[] = {"\\ud800", "\\udc00", "\\udfff\\ud800", "\\ud83d\\ude00", "\\u0000", "\\x",
                                              "1e400", "-1e400", "1e-400", "-0", "-0.0", "0e0", "1E+2", "18446744073709551615",
                                              "18446744073709551616", "-9223372036854775808", "-9223372036854775809",
                                              "123456789012345678901234567890", "01", "1.", ".1", "\xed\xa0\x80", "\xc3",
                                              "\xf0\x9f\x98", "\xf4\x90\x80\x80", "\xc0\xaf", "\xef\xbb\xbf", "[", "]",
                                              "{", "}", "\"k\":", ",", "null", "tru", "\"a\":1,\"a\":2"};

    int pick(int below) { return below <= 0 ? 0 : int(_random() % std::uint32_t(below)); }

    void mutate(QByteArray &text) {
        const int size = int(text.size());
        switch (pick(7)) {
        case 0: if (size) text[pick(size)] = char(pick(256)); break;
        case 1: if (size) text[pick(size)] = kTellingBytes[pick(int(std::size(kTellingBytes)))]; break;
        case 2: text.insert(pick(size + 1), kTokens[pick(int(std::size(kTokens)))]); break;
        case 3: text.remove(pick(size + 1), 1 + pick(8)); break;
        case 4: {
            const QByteArray span = text.mid(pick(size + 1), 1 + pick(16));
            text.insert(pick(size + 1), span);
            break;
        }
        case 5: text.truncate(pick(size + 1)); break;
        default:
            // A run of digits put in: the commonest way a number passes an edge.
            text.insert(pick(size + 1), QByteArray(1 + pick(20), char('0' + pick(10))));
            break;
        }
    }

    QByteArray _seedText;
    std::mt19937 _random;
};

// A page of rows as answers carry them: texts with escapes and every kind of character,
// timestamps, nested metadata, nulls, numbers of each kind, a repeated key.
QByteArray pageOfRowsText() {
    return QByteArray(R"({"rows":[{"id":"c0a80001-0000-4000-8000-000000000001","status":"open","unread_count":3,)"
                      R"("last_message_at":"2026-12-19T08:15:30.123456+01:00","title":"\u00c9lodie \"N\" \ud83d\ude00",)"
                      R"("text":"Bonjour,\n\tla commande est pr\u00eate \\ / \/ \b\f\r","metadata":{"wa":{"type":"text",)"
                      R"("n":[0,-0,1.5e-3,-2.5E+10,9223372036854775807,18446744073709551615]},"tags":[]},"phone":null,)"
                      R"("archived":false,"pinned":true,"status":"closed"},{"id":"c2","title":"é ü ∑ 😀","score":-1.0}],)"
                      R"("has_more":true,"next_before_id":"c2"})");
}

QByteArray edgeNumbersText() {
    return QByteArray("[0,-0,-0.0,0.0e0,1E2,1e+2,1e-2,1.7976931348623157e308,4.9e-324,2.2250738585072014e-308,"
                      "9223372036854775807,-9223372036854775808,18446744073709551615,1e308,-1e308,0.1,123456.789e-3]");
}

QByteArray escapesText() {
    return QByteArray(R"({"e":["\u0000","\u001f","\ud800\udc00","\udbff\udfff","\uD83D\uDE00","\u00e9","\"\\\/\b\f\n\r\t",)"
                      "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xf4\x8f\xbf\xbf\",\"\"],\"k\\u0000\":1,\"\":2}");
}

// Nested to the default bound exactly: one more level is refused as too deep.
QByteArray atTheDepthBoundText() {
    const int depth = json::ParseLimits::kDefaultMaxDepth;
    QByteArray text;
    for (int i = 0; i < depth - 1; ++i) text += i % 2 ? "[" : "{\"a\":";
    text += "[1,\"x\",null]";
    for (int i = depth - 2; i >= 0; --i) text += i % 2 ? "]" : "}";
    return text;
}

// Past the look-up index's threshold, with keys repeated.
QByteArray largeObjectText() {
    QByteArray text = "{";
    for (int i = 0; i < 60; ++i) text += (i ? ",\"k" : "\"k") + QByteArray::number(i % 45) + "\":" + QByteArray::number(i);
    return text + "}";
}

} // namespace documenttest

using namespace documenttest;

class JsonDocumentTest final : public QObject {
    Q_OBJECT
private slots:
    // The document holds the value json::read makes of the same text, or refuses it the same way:
    // kinds of numbers, repeated keys, the spellings only the reference reader takes, the bounds.
    void sameValueOrRefusalAsRead_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("maxDepth");
        QTest::addColumn<qsizetype>("maxBytes");
        const int depth = json::ParseLimits::kDefaultMaxDepth;
        const qsizetype bytes = json::ParseLimits::kDefaultMaxBytes;
        const struct {
            const char *name;
            QByteArray text;
            int maxDepth;
            qsizetype maxBytes;
        } rows[] = {
            {"zero", "0", depth, bytes},
            {"minus zero", "-0", depth, bytes},
            {"a real that is whole", "1.0", depth, bytes},
            {"smallest integer", "-9223372036854775808", depth, bytes},
            {"largest unsigned", "18446744073709551615", depth, bytes},
            {"past 64 bits", "[18446744073709551616,-9223372036854775809]", depth, bytes},
            {"underflow", "1e-400", depth, bytes},
            {"real out of range", "1e400", depth, bytes},
            {"escapes", "[\"\\u0000\\n\\\"\\\\\\/\\ud83d\\ude00\"]", depth, bytes},
            {"lone surrogate", R"("\udc00")", depth, bytes},
            {"overlong UTF-8", "\"\xc0\x80\"", depth, bytes},
            {"invalid UTF-8 in a key", "{\"\xff\":1}", depth, bytes},
            {"byte-order mark first", "\xef\xbb\xbf{\"a\":[1]}", depth, bytes},
            {"white space around", " \t\r\n{ \"a\" : [ ] } \n", depth, bytes},
            {"leading zero", "01", depth, bytes},
            {"trailing comma", "[1,]", depth, bytes},
            {"trailing bytes", "{} {}", depth, bytes},
            {"nothing", "", depth, bytes},
            {"a NUL byte after the value", QByteArray("[1]\0x", 5), depth, bytes},
            {"a repeated key", R"({"a":1,"b":2,"a":{"x":[3]}})", depth, bytes},
            {"a repeated key in a large object", flatMembers(40).chopped(1) + R"(,"k3":"again"})", depth, bytes},
            {"at the depth bound", "[[[]]]", 3, bytes},
            {"values at the depth bound", "{\"a\":[[1,\"x\"]]}", 3, bytes},
            {"a member at depth one", "{\"n\":\"]\"}", 1, bytes},
            {"past the depth bound", "{\"a\":[[]]}", 2, bytes},
            {"too deep and broken", QByteArray(300, '[') + "x", depth, bytes},
            {"scalar at depth zero", "\"x\"", 0, bytes},
            {"container at depth zero", "[]", 0, bytes},
            {"over the size bound", "[1,2,3]", depth, 6},
            {"at the size bound", "[1,2,3]", depth, 7},
        };
        for (const auto &row : rows) QTest::newRow(row.name) << row.text << row.maxDepth << row.maxBytes;
    }
    void sameValueOrRefusalAsRead() {
        QFETCH(QByteArray, text);
        QFETCH(int, maxDepth);
        QFETCH(qsizetype, maxBytes);
        const json::ParseLimits limits{maxBytes, maxDepth};
        QCOMPARE(describe(json::readDocument(text, limits)), describeRead(json::read(text, limits)));
    }

    // Views read members and items in place: kinds, fallbacks, absent apart from null; views of
    // the ordered value json::read makes of the same text answer the same.
    void viewsReadInPlace_data() {
        QTest::addColumn<bool>("ordered");
        QTest::newRow("document") << false;
        QTest::newRow("ordered value") << true;
    }
    void viewsReadInPlace() {
        QFETCH(bool, ordered);
        const QByteArray text = R"({"s":"Élodie","n":null,"t":true,"f":false,"i":-7,"u":18446744073709551615,"r":2.5,)"
                                R"("a":[1,"x",{"k":[]},[2]],"o":{"x":1},"e":{}})";
        const auto result = json::readDocument(text);
        QVERIFY(result);
        const Json value = *json::read(text).value;
        const json::View root = ordered ? json::View(value) : result.document->root();
        QCOMPARE(root.ordered() != nullptr, ordered);
        QVERIFY(root.isObject());
        QCOMPARE(root.size(), std::size_t(10));
        QCOMPARE(root["s"].string(), QStringLiteral("Élodie"));
        QCOMPARE(root["s"].text(), std::string_view("Élodie"));
        QCOMPARE(root["i"].string(QStringLiteral("none")), QStringLiteral("none"));
        QVERIFY(root["n"].exists() && root["n"].isNull());
        QVERIFY(!root["absent"].exists() && root["absent"].isNull());
        QVERIFY(root["absent"]["deeper"].isNull());
        QVERIFY(root["t"].boolean() && !root["f"].boolean(true) && root["s"].boolean(true));
        QVERIFY(root["i"].integer() == -7);
        QVERIFY(!root["u"].integer()); // past 64 signed bits
        QCOMPARE(root["u"].number(), 18446744073709551615.0);
        QVERIFY(!root["r"].integer());
        QCOMPARE(root["r"].number(), 2.5);
        QVERIFY(root["r"].isReal() && root["i"].isInteger() && root["u"].isNumber());
        QCOMPARE(root["s"].number(-1), -1.0);
        QCOMPARE(int(root["a"].kind()), int(json::View::Kind::array));
        QCOMPARE(root["a"].size(), std::size_t(4));
        QStringList items;
        for (const json::View item : root["a"].items()) items.append(QString::fromUtf8(json::dump(item.toJson())));
        QCOMPARE(items, QStringList({"1", "\"x\"", "{\"k\":[]}", "[2]"}));
        QStringList keys;
        for (const auto &member : root.members()) keys.append(QString::fromUtf8(member.key.data(), qsizetype(member.key.size())));
        QCOMPARE(keys, QStringList({"s", "n", "t", "f", "i", "u", "r", "a", "o", "e"}));
        QVERIFY(root["e"].isObject() && root["e"].empty() && root["e"].members().begin() == root["e"].members().end());
        QVERIFY(root["o"]["x"] == root["o"].member("x"));
        QVERIFY(root["s"].items().begin() == root["s"].items().end());
        QVERIFY(root["a"]["x"].isNull());
        QVERIFY(root["o"].toJson() == Json({{"x", 1}}));
        QVERIFY(root["u"].unsignedInteger() == 18446744073709551615ULL && !root["i"].unsignedInteger());
        QVERIFY(root["a"].isStructured() && root["e"].isStructured() && !root["s"].isStructured());
        QStringList values;
        for (const json::View item : root["o"].values()) values.append(QString::fromUtf8(json::dump(item.toJson())));
        for (const json::View item : root["a"].values()) values.append(QString::fromUtf8(json::dump(item.toJson())));
        QCOMPARE(values, QStringList({"1", "1", "\"x\"", "{\"k\":[]}", "[2]"}));
        QVERIFY(root["s"].values().empty());
    }

    // Every reading of a view, walked whole, is the same for a document's value and for the
    // ordered value of the same text.
    void viewsOfDocumentsAndOrderedValuesAgree_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("scalars") << QByteArray(R"([0,-0,1.0,-1,9223372036854775807,9223372036854775808,-9223372036854775808,1e300,true,false,null,"","é\u0000"])");
        QTest::newRow("nested") << QByteArray(R"({"a":{"b":[{"c":[[]]},{}]},"d":"x"})");
        QTest::newRow("a large object") << flatMembers(100);
        QTest::newRow("a scalar root") << QByteArray("\"only\"");
    }
    void viewsOfDocumentsAndOrderedValuesAgree() {
        QFETCH(QByteArray, text);
        const auto document = json::readDocument(text);
        const auto value = json::read(text);
        QVERIFY(document && value);
        QCOMPARE(walk(json::View(*value.value)), walk(document.document->root()));
    }

    // A repeated key answers its last value, in small objects and in indexed ones alike; the
    // members come as written.
    void aRepeatedKeyAnswersItsLastValue_data() {
        QTest::addColumn<int>("members");
        for (const int members : {3, 28, 29, 30, 1000}) QTest::newRow(qPrintable(QString::number(members))) << members;
    }
    void aRepeatedKeyAnswersItsLastValue() {
        QFETCH(int, members);
        const QByteArray text = flatMembers(members).chopped(1) + R"(,"k0":"second","k1":null,"k0":"third"})";
        const auto result = json::readDocument(text);
        QVERIFY(result);
        const json::View root = result.document->root();
        QCOMPARE(root["k0"].string(), QStringLiteral("third"));
        QVERIFY(root["k1"].exists() && root["k1"].isNull());
        QVERIFY(root["k" + std::to_string(members - 1)].integer() == members - 1);
        QVERIFY(!root["k" + std::to_string(members)].exists());
        QCOMPARE(root.size(), std::size_t(members + 3));
        QVERIFY(root.toJson() == *json::read(text).value);
    }

    // A small object's keys are told apart by their length and every byte: keys that share a
    // length and a first part, keys shorter than a word, the empty key, an escaped NUL inside a
    // key, multi-byte characters; each probe answers as the ordered value's look-up does.
    void smallObjectLookUpsMatchTheOrderedValue() {
        const QByteArray text = R"({"":0,"a":1,"ab":2,"abc":3,"abcd":4,"abcde":5,"abcdf":6,"abce":7,"a\u0000b":8,)"
                                R"("last_message_at":9,"last_message_id":10,"é":11,"éa":12,"abcd":13,"bcde":14})";
        const auto document = json::readDocument(text);
        const auto value = json::read(text);
        QVERIFY(document && value);
        const json::View root = document.document->root();
        const json::View ordered(*value.value);
        const std::string probes[] = {"", "a", "ab", "abc", "abcd", "abcde", "abcdf", "abce", "abcdg", "abcdef",
                                      std::string("a\0b", 3), std::string("a\0c", 3), "a\\u0000b", "b",
                                      "last_message_at", "last_message_id", "last_message_ix", "last_message_a",
                                      "é", "éa", "\xc3", "bcde", "bcd", "bcdef", "x"};
        for (const std::string &probe : probes)
            QCOMPARE(walk(root.member(probe)), walk(ordered.member(probe)));
        QCOMPARE(root["abcd"].integer(), std::optional<std::int64_t>(13));
        QCOMPARE(root[std::string("a\0b", 3)].integer(), std::optional<std::int64_t>(8));
        QVERIFY(!root["a"].member("a").exists());
    }

    // Large documents reuse the buffers of one the process dropped: never those of a document
    // still alive, whichever thread dropped it.
    void largeDocumentsNeverShareBuffersWhileAlive() {
        const auto textOf = [](int tag) {
            Json items = Json::array();
            for (int i = 0; i < 40'000; ++i) items.push_back(Json{{"tag", tag}, {"i", i}, {"s", std::string(8, char('a' + tag))}});
            return json::dump(items);
        };
        const QByteArray first = textOf(0), second = textOf(1), third = textOf(2);
        const auto check = [](const json::DocumentResult &result, int tag) {
            QVERIFY(result);
            const json::View root = result.document->root();
            QCOMPARE(root.size(), std::size_t(40'000));
            QCOMPARE(root.items().begin().operator*()["tag"].integer(), std::optional<std::int64_t>(tag));
            QCOMPARE(root.values().back()["s"].string(), QString(8, QLatin1Char('a' + tag)));
        };
        { const auto dropped = json::readDocument(first); check(dropped, 0); }
        auto kept = json::readDocument(second); // takes the dropped one's buffers
        auto other = json::readDocument(third); // the spare is taken: buffers of its own
        check(kept, 1);
        check(other, 2);
        const json::DocumentResult fromThread = [&] {
            json::DocumentResult result;
            std::thread([&] { result = json::readDocument(first); }).join();
            return result;
        }();
        check(fromThread, 0);
        check(kept, 1);
        kept = {};
        auto again = json::readDocument(second);
        check(again, 1);
        check(other, 2);
        check(fromThread, 0);
    }

    // A view is written as json::dump writes its ordered value: escapes, numbers of every kind,
    // repeated keys in small and large objects, on fixed texts and generated ones.
    void aViewIsWrittenAsItsOrderedValue() {
        QList<QByteArray> texts = {
            "0", "-0", "1.0", "-1.5e-7", "1e300", "0.1", "-9223372036854775808", "18446744073709551615", "true", "null",
            "[\"\\u0000\\u001f\\u007f\\b\\f\\n\\r\\t\\\"\\\\\\/\\ud83d\\ude00\xc3\xa9\"]",
            R"({"a":1,"b":2,"a":{"x":[3]}})", flatMembers(40).chopped(1) + R"(,"k3":"again","k0":null})",
            "{}", "[]", R"([{},[[]],{"":""},{"\n":1}])"};
        TextGenerator generator(7);
        for (int i = 0; i < 1500; ++i) texts.append(generator.next());
        int written = 0;
        for (const QByteArray &text : texts) {
            const json::DocumentResult read = json::readDocument(text);
            if (!read) continue;
            ++written;
            const Json value = read.root().toJson();
            QCOMPARE(json::dump(read.root()), json::dump(value));
            QCOMPARE(json::dump(json::View(value)), json::dump(value));
        }
        QVERIFY2(written > 500, qPrintable(QString::number(written)));
    }

    // The document reader against nlohmann's own reader under the same bounds, on generated texts
    // valid and broken: the same value or the same refusal, and every member the reference holds
    // found by a look-up with its value.
    void generatedTextsReadAsTheReference_data() {
        QTest::addColumn<std::uint32_t>("seed");
        for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) QTest::newRow(qPrintable(QStringLiteral("seed %1").arg(seed))) << seed;
    }
    void generatedTextsReadAsTheReference() {
        QFETCH(std::uint32_t, seed);
        TextGenerator generator(seed);
        std::mt19937 bounds(seed);
        int accepted = 0;
        for (int i = 0; i < 2500; ++i) {
            const QByteArray text = generator.next();
            json::ParseLimits limits;
            if (bounds() % 4 == 0) limits.maxDepth = int(bounds() % 8);
            if (bounds() % 8 == 0) limits.maxBytes = qsizetype(bounds() % 64);
            const QString mismatch = mismatchWithReference(text, limits, accepted);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
        // Both sides of the comparison are exercised.
        QVERIFY2(accepted > 500 && accepted < 2400, qPrintable(QString::number(accepted)));
    }

    // Valid texts mutated as a fuzzer mutates them, from fixed seeds, through the document reader,
    // json::read and the reference: the same value or the same refusal. The reference applies the
    // bounds nlohmann's parser lacks, as every reader here does: size first (tooLarge), then the
    // nesting of brackets outside strings (tooDeep), then a NUL byte refused (nlohmann's lexer
    // takes it for the end of the text); those are the only places it parts from nlohmann's own.
    void mutatedTextsReadAsTheReference_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("cases");
        QTest::newRow("a page of rows") << pageOfRowsText() << 1500;
        QTest::newRow("numbers at the edges") << edgeNumbersText() << 1500;
        QTest::newRow("escapes and characters") << escapesText() << 1500;
        // Each case nests 256 deep: fewer of them.
        QTest::newRow("at the depth bound") << atTheDepthBoundText() << 400;
        QTest::newRow("a large object") << largeObjectText() << 1500;
    }
    void mutatedTextsReadAsTheReference() {
        QFETCH(QByteArray, text);
        QFETCH(int, cases);
        QVERIFY(json::readByReference(text));
        TextMutator mutator(text, 92);
        int accepted = 0;
        for (int i = 0; i < cases; ++i) {
            const TextMutator::Case mutated = mutator.next();
            const QString mismatch = mismatchWithReference(mutated.text, mutated.limits, accepted);
            QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        }
        // Both sides of the comparison are exercised.
        QVERIFY2(accepted > cases / 20 && accepted < cases - cases / 20, qPrintable(QString::number(accepted)));
    }

    // Short texts are shared from one reading to the next: thousands of them, alike but for their
    // last character, of every length to past the shared ones, with NULs and multi-byte characters, each read
    // beside its twin and in a shuffled order, on two threads, each read as it is written.
    void shortTextsReadAsWritten() {
        std::mt19937 random(92);
        const std::string pieces[] = {"a", "b", "0", " ", "\\u0000", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\\\""};
        std::vector<std::string> written;
        for (int i = 0; i < 4000; ++i) {
            std::string text, twin;
            const int count = 1 + int(random() % 18);
            for (int j = 0; j < count; ++j) {
                const std::size_t piece = random() % std::size(pieces);
                text += pieces[piece];
                // The twin differs in its last piece only.
                twin += pieces[j + 1 < count ? piece : (piece + 1) % std::size(pieces)];
            }
            written.push_back(text);
            written.push_back(twin);
        }
        // Numbered texts in a row, alike in their first word or in their second, each with a NUL
        // after it beside it.
        for (int i = 0; i < 5'000; ++i)
            for (const std::string &numbered : {"k" + std::to_string(i), "prefix__" + std::to_string(i)})
                written.insert(written.end(), {numbered, numbered + "\\u0000"});
        // Each text beside its twin, then all of them twice over in a shuffled order.
        std::vector<std::size_t> order;
        for (std::size_t i = 0; i < written.size(); ++i) order.insert(order.end(), {i, i});
        std::shuffle(order.begin(), order.end(), random);
        for (std::size_t i = written.size(); i-- > 0;) order.insert(order.begin(), i);
        std::string text = "[";
        for (const std::size_t i : order) text += (text.size() > 1 ? ",\"" : "\"") + written[i] + '"';
        text += ']';
        const auto reference = json::readByReference(QByteArray::fromStdString(text));
        QVERIFY(reference);
        const auto readAll = [&] {
            const auto document = json::readDocument(QByteArray::fromStdString(text));
            if (!document) return QStringLiteral("refused");
            std::size_t at = 0;
            for (const json::View item : document.document->root().items()) {
                const std::string &expected = (*reference.value)[at++].get_ref<const std::string &>();
                if (item.string() != QString::fromUtf8(expected.data(), qsizetype(expected.size())))
                    return QStringLiteral("item %1 reads %2").arg(at - 1).arg(item.string());
            }
            return QString();
        };
        QCOMPARE(readAll(), QString());
        QString onThread;
        std::thread([&] { onThread = readAll(); }).join();
        QCOMPARE(onThread, QString());
        QCOMPARE(readAll(), QString());
    }

    // A flat object of 300,000 members: every member found (through the index, not a scan), and
    // the document moved away from its result still answers.
    void aLargeFlatObjectIsLookedUpWhole() {
        const QByteArray text = flatMembers(300'000);
        auto result = json::readDocument(text);
        QVERIFY(result);
        const json::Document document = std::move(*result.document);
        const json::View root = document.root();
        QCOMPARE(root.size(), std::size_t(300'000));
        for (int i = 0; i < 300'000; ++i)
            if (root["k" + std::to_string(i)].integer() != i) QFAIL(qPrintable(QStringLiteral("k%1 not found").arg(i)));
        QVERIFY(!root["k300000"].exists());
    }

    // A row reader's table of names answers a name only when every byte of it is the same: names
    // sharing their length and first and last eight bytes differ in between.
    void keyTableAnswersWholeNamesOnly_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("expected");
        const std::pair<const char *, int> cases[] = {
            {"", 1}, {"a", 2}, {"channel1", 3}, {"created_at", 4}, {"sixteen_bytes_ab", 5},
            {"conversation_id_x", 6}, {"external_message_id", 7}, {"a_name_of_forty_bytes_with_a_long_middle", 8},
            {"b", json::KeyTable::kAbsent}, {"channel2", json::KeyTable::kAbsent}, {"created_on", json::KeyTable::kAbsent},
            {"sixteen_bytes_ac", json::KeyTable::kAbsent}, {"conversation_id_y", json::KeyTable::kAbsent},
            {"external_massage_id", json::KeyTable::kAbsent}, {"external_message_i", json::KeyTable::kAbsent},
            {"a_name_of_forty_bytes_with_a_lung_middle", json::KeyTable::kAbsent}, {"aa", json::KeyTable::kAbsent}};
        for (const auto &[name, expected] : cases) QTest::newRow(*name ? name : "empty") << QString::fromLatin1(name) << expected;
    }
    void keyTableAnswersWholeNamesOnly() {
        QFETCH(QString, name);
        QFETCH(int, expected);
        const json::KeyTable table{{"", 1}, {"a", 2}, {"channel1", 3}, {"created_at", 4}, {"sixteen_bytes_ab", 5},
                                   {"conversation_id_x", 6}, {"external_message_id", 7},
                                   {"a_name_of_forty_bytes_with_a_long_middle", 8}};
        const std::string bytes = name.toStdString();
        QCOMPARE(table.find(bytes), expected);
    }

    // Large texts are read on a pool thread, small ones at once; both as readDocument() reads them.
    void readDocumentAsyncReadsLargeTextsOffThread_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("offThread");
        const QByteArray large = flatMembers(40'000);
        QVERIFY(large.size() >= json::kOffThreadFrom);
        QTest::newRow("small") << QByteArray(R"({"a":[1,2.5,"x"]})") << false;
        QTest::newRow("large") << large << true;
        QTest::newRow("large and broken") << large.chopped(1) << true;
    }
    void readDocumentAsyncReadsLargeTextsOffThread() {
        QFETCH(QByteArray, text);
        QFETCH(bool, offThread);
        const int before = json::textsReadOffThread();
        const json::DocumentResult result = await(json::readDocumentAsync(text));
        QCOMPARE(json::textsReadOffThread() - before, offThread ? 1 : 0);
        QCOMPARE(describe(result), describeRead(json::read(text)));
    }
};

KAVELIN_TEST(JsonDocumentTest)
#include "json_document_test.moc"
