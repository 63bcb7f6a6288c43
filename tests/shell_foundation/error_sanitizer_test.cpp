#include "support/test_registry.h"

#include "errors/error_sanitizer.h"

#include <QTest>

using namespace kavelin::core;

class ErrorSanitizerTest final : public QObject {
    Q_OBJECT
private slots:
    void sanitize_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("cloud address with path and query")
            << "Failed host lookup: https://abcdefg.supabase.co/rest/v1/rpc/x?select=*"
            << "Failed host lookup: Serveur";
        QTest::newRow("bare cloud host") << "host abcdefg.supabase.co down" << "host Serveur down";
        QTest::newRow("project id host with path")
            << "at https://abcdefghij0123456789.supabase.co/rest/v1" << "at [url] ID.Serveur.cofichier local";
        QTest::newRow("project id bare host") << "abcdefghij0123456789.supabase.co" << "project ID.Serveur.co";
        QTest::newRow("ip and port") << "connect 10.0.0.12:5432 refused" << "connect [ip] refused";
        QTest::newRow("address without path") << "see https://example.org" << "see [url]";
        QTest::newRow("address with path") << "see https://example.org/a/b" << "see https:/fichier local";
        QTest::newRow("windows path") << "C:\\Users\\agent\\voice.ogg introuvable ici" << "fichier local introuvable ici";
        QTest::newRow("network share") << "\\\\share\\x open" << "fichier local open";
        QTest::newRow("file address") << "file:///home/agent/a.txt" << "fichier local";
        QTest::newRow("unix path") << "open /var/lib/kavelin failed" << "open fichier local failed";
        QTest::newRow("missing configuration") << "MISSING   Supabase\nConfiguration" << "Configuration serveur manquante";
        QTest::newRow("configuration missing") << "supabase config missing" << "Configuration serveur manquante";
        QTest::newRow("not ready single blanks") << "Supabase not ready" << "SERVER_NOT_READY";
        QTest::newRow("not ready code") << "SUPABASE_NOT_READY" << "SERVER_NOT_READY";
        QTest::newRow("not ready two blanks") << "Supabase  not ready" << "Serveur indisponible";
        QTest::newRow("not ready line break") << "Supabase\nnot ready" << "Serveur indisponible";
        QTest::newRow("configuration names kept") << "supabase_url and Supabase_Anon_Key are empty"
                                                  << "SUPABASE_URL and SUPABASE_ANON_KEY are empty";
        QTest::newRow("provider name inside a word") << "mysupabaseclient" << "myServeurclient";
        QTest::newRow("20 characters") << "id abcdefghij0123456789 end" << "id project ID end";
        QTest::newRow("19 characters") << "id abcdefghij012345678 end" << "id abcdefghij012345678 end";
        QTest::newRow("21 characters") << "id abcdefghij01234567890 end" << "id abcdefghij01234567890 end";
        QTest::newRow("time of day") << "at 10:45" << "at 10";
        QTest::newRow("date with slashes") << "on 12/05/2024" << "on 12fichier local";
        QTest::newRow("whitespace only") << " \t\n " << "";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("collapses blanks") << "  Erreur   réseau \n" << "Erreur réseau";
        QTest::newRow("bearer token") << "Authorization: Bearer sb_secret_abc123, retry" << "Authorization: Bearer [jeton], retry";
        QTest::newRow("jwt") << "bad token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjMifQ.c2lnbmF0dXJl here"
                             << "bad token [jeton] here";
        QTest::newRow("private-use marks stay harmless") << QStringLiteral("a\uE000b") << QStringLiteral("a\uFFFDb");
    }
    void sanitize() {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(ErrorSanitizer::sanitize(input), expected);
    }
};

KAVELIN_TEST(ErrorSanitizerTest)
#include "error_sanitizer_test.moc"
