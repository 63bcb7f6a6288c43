/*
 * Checks the rules a sequence must meet before it is sent, and the test for a canonical UUID. Each
 * row of the main table takes a fresh sequence from `valid()`, breaks it with a small edit and
 * compares the full list of codes from `validate`. Since the untouched sequence gives no code,
 * whatever a row gets comes from its edit. The comparison covers order and number as well, so a
 * code given twice or in another place fails the row.
 */
#include "support/test_registry.h"

#include "automation/kavelin_workspace_automation_errors.h"

#include "automation/kavelin_workspace_automation_limits.h"

#include <QTest>

using namespace kavelin::workspace_automation;

namespace limitstest {

const QString kWsLimits = QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001");


// `type` keeps its default, which the text rules apply to, as the rows for empty and overlong
// texts show.
KavelinWorkspaceAutomationStep text(qint64 position, const QString &content = QStringLiteral("Bonjour")) {
    KavelinWorkspaceAutomationStep step;
    step.id = QStringLiteral("t%1").arg(position);
    step.position = position;
    step.content = content;
    return step;
}

// With no path given, the step gets one inside the workspace of `valid()`, so position 1 yields
// the workspace id followed by "/seq/m1" and breaks no path rule.
KavelinWorkspaceAutomationStep media(qint64 position, KavelinAutomationStepType type, qint64 bytes = 1000,
                                     const QString &path = QString()) {
    KavelinWorkspaceAutomationStep step;
    step.id = QStringLiteral("m%1").arg(position);
    step.type = type;
    step.position = position;
    step.byteSize = bytes;
    // Tests for null and not for empty: the row "empty media path" passes an empty, non-null
    // string, which has to reach `validate` as it is.
    step.storagePath = path.isNull() ? kWsLimits + QStringLiteral("/seq/m%1").arg(position) : path;
    return step;
}

// One trigger, one text step: a sequence that may be sent.
KavelinWorkspaceAutomationSequence valid() {
    KavelinWorkspaceAutomationSequence sequence;
    sequence.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
    sequence.workspaceId = kWsLimits;
    sequence.name = QStringLiteral("Prix");
    sequence.triggers = {{QStringLiteral("PRIX"), KavelinAutomationMatchScope::buttonOnly}};
    sequence.steps = {text(0)};
    return sequence;
}

using Edit = std::function<void(KavelinWorkspaceAutomationSequence &)>;

// Values go in untouched, blanks and case included, so that any trimming or folding is left to
// `validate`.
void triggers(KavelinWorkspaceAutomationSequence &s, const QStringList &values) {
    s.triggers.clear();
    for (const QString &value : values) s.triggers.append({value, KavelinAutomationMatchScope::buttonOnly});
}

} // namespace limitstest

using namespace limitstest;

// The client's own rules before anything is sent: every broken rule's code, once, in the order
// the rules first broke; and the one canonical UUID test.
class AutomationLimitsTest final : public QObject {
    Q_OBJECT
private slots:
    void validateCodes_data() {
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<QStringList>("codes");
        // Taking `Edit` as a parameter turns each generic lambda into the one `std::function` type
        // that the column stores.
        const auto row = [](const char *name, Edit edit, QStringList codes) { QTest::newRow(name) << edit << codes; };
        row("valid", [](auto &) {}, {});
        row("workspace not a uuid", [](auto &s) { s.workspaceId = QStringLiteral("douala"); },
            {"WORKSPACE_UUID_REQUIRED"});
        // A name of blanks counts as no name. The name's code comes ahead of the triggers' code.
        row("no name and no trigger", [](auto &s) { s.name = QStringLiteral("   "); s.triggers.clear(); },
            {"SEQUENCE_NAME_INVALID", "TRIGGER_REQUIRED"});
        row("name of 120", [](auto &s) { s.name = QString(120, QLatin1Char('n')); }, {});
        row("name of 121", [](auto &s) { s.name = QString(121, QLatin1Char('n')); }, {"SEQUENCE_NAME_INVALID"});
        // Duplicates are found after trimming and folding case: "oui" and " OUI" are the same
        // trigger.
        row("oui and OUI", [](auto &s) { triggers(s, {"oui", " OUI"}); }, {"TRIGGER_DUPLICATE"});
        row("Stop is reserved", [](auto &s) { triggers(s, {"Stop"}); }, {"TRIGGER_STOP_RESERVED"});
        row("tab inside", [](auto &s) { triggers(s, {"deux\tmots"}); }, {"TRIGGER_INVALID"});
        row("empty and too long, once", [](auto &s) { triggers(s, {" ", QString(121, QLatin1Char('a'))}); },
            {"TRIGGER_INVALID"});
        // T0 to T19 are distinct, so the 21st value breaks the quota alone. It is still examined,
        // and its own code follows the quota's.
        row("21 triggers, the 21st tested too", [](auto &s) {
            QStringList values;
            for (int i = 0; i < 20; ++i) values << QStringLiteral("T%1").arg(i);
            values << QStringLiteral("STOP");
            triggers(s, values);
        }, {"TRIGGER_QUOTA_EXCEEDED", "TRIGGER_STOP_RESERVED"});
        row("no step", [](auto &s) { s.steps.clear(); }, {"STEP_REQUIRED"});
        // Steps two and three are both out of place, with positions 2 and 3 where 1 and 2 belong,
        // yet the code comes once. Three texts also pass the quota, which two texts do not, as the
        // next row shows.
        row("positions 0 and 2, once", [](auto &s) { s.steps = {text(0), text(2), text(3)}; },
            {"STEP_ORDER_INVALID", "TEXT_QUOTA_EXCEEDED"});
        row("two empty texts, once", [](auto &s) { s.steps = {text(0, QString()), text(1, QStringLiteral("  "))}; },
            {"TEXT_REQUIRED"});
        // The string has 6004 characters, but length is measured without the outer blanks, so it
        // counts as 6000 and passes.
        row("6000 characters between blanks", [](auto &s) { s.steps = {text(0, "  " + QString(6000, 'x') + "  ")}; }, {});
        row("6001 characters", [](auto &s) { s.steps = {text(0, QString(6001, QLatin1Char('x')))}; }, {"TEXT_TOO_LONG"});
        row("empty media path", [](auto &s) { s.steps = {media(0, KavelinAutomationStepType::image, 10, QStringLiteral(""))}; },
            {"MEDIA_PATH_REQUIRED", "MEDIA_WORKSPACE_PATH_MISMATCH", "MEDIA_PATH_INVALID"});
        row("media of 0 bytes", [](auto &s) { s.steps = {media(0, KavelinAutomationStepType::pdf, 0)}; },
            {"MEDIA_SIZE_INVALID"});
        // 31457280 is 30 × 1024 × 1024. The size of this one step is refused without the total
        // being reported too.
        row("media of 30 MiB", [](auto &s) { s.steps = {text(0), media(1, KavelinAutomationStepType::video, 31457280)}; },
            {"MEDIA_SIZE_INVALID"});
        // The path starts with the right workspace, so only its form is at fault; the row for
        // another workspace is the reverse case.
        row("dot dot segment", [](auto &s) { s.steps = {media(0, KavelinAutomationStepType::image, 10, kWsLimits + "/a/../b")}; },
            {"MEDIA_PATH_INVALID"});
        row("percent", [](auto &s) { s.steps = {media(0, KavelinAutomationStepType::image, 10, kWsLimits + "/a/b%20c")}; },
            {"MEDIA_PATH_INVALID"});
        row("path of another workspace", [](auto &s) {
            s.steps = {media(0, KavelinAutomationStepType::image, 10, QStringLiteral("7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0002/a/b"))};
        }, {"MEDIA_WORKSPACE_PATH_MISMATCH"});
        // The empty text is the last step, yet its code comes before the image quota's: quotas are
        // judged once all steps have been examined.
        row("31 images after every step code", [](auto &s) {
            s.steps.clear();
            for (int i = 0; i < 31; ++i) s.steps.append(media(i, KavelinAutomationStepType::image, 10));
            s.steps.append(text(31, QString()));
        }, {"TEXT_REQUIRED", "IMAGE_QUOTA_EXCEEDED"});
        // Steps are added as pdf, text, audio, video but reported as video, audio, text, pdf, so
        // the order of quota codes follows the type and not the place in the sequence.
        // `steps.size()` is read before each append and gives the next free position, 0 to 11.
        row("three of each but images, in type order", [](auto &s) {
            s.steps.clear();
            for (KavelinAutomationStepType type : {KavelinAutomationStepType::pdf, KavelinAutomationStepType::text,
                                                   KavelinAutomationStepType::audio, KavelinAutomationStepType::video})
                for (int i = 0; i < 3; ++i)
                    s.steps.append(type == KavelinAutomationStepType::text ? text(s.steps.size())
                                                                           : media(s.steps.size(), type, 10));
        }, {"VIDEO_QUOTA_EXCEEDED", "AUDIO_QUOTA_EXCEEDED", "TEXT_QUOTA_EXCEEDED", "PDF_QUOTA_EXCEEDED"});
        // 25165824 bytes are 24 MiB, a size each step may have; four of them make 100663296 bytes,
        // and only the total is refused.
        row("four media of 24 MiB", [](auto &s) {
            s.steps.clear();
            for (int i = 0; i < 4; ++i) s.steps.append(media(i, KavelinAutomationStepType::image, 25165824));
        }, {"TOTAL_PAYLOAD_TOO_LARGE"});
    }
    void validateCodes() {
        QFETCH(Edit, edit);
        KavelinWorkspaceAutomationSequence sequence = valid();
        edit(sequence);
        // QTEST compares with the current row's column of that name, so "codes" needs no QFETCH.
        QTEST(KavelinWorkspaceAutomationLimits::validate(sequence), "codes");
    }

    // Outer blanks and upper case are allowed. The version is the first digit of the third group:
    // 4 and 5 pass, 0 and 6 do not.
    void canonicalUuid_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("canonical");
        QTest::newRow("version 4") << "7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001" << true;
        QTest::newRow("upper case, blanks around") << " 7F0C2F64-3B7E-4A59-9C39-1D6A5B0A0001 " << true;
        QTest::newRow("version 5") << "7f0c2f64-3b7e-5a59-9c39-1d6a5b0a0001" << true;
        QTest::newRow("version 6") << "7f0c2f64-3b7e-6a59-9c39-1d6a5b0a0001" << false;
        QTest::newRow("version 0") << "7f0c2f64-3b7e-0a59-9c39-1d6a5b0a0001" << false;
        QTest::newRow("variant c") << "7f0c2f64-3b7e-4a59-c c39-1d6a5b0a0001" << false;
        QTest::newRow("variant 7") << "7f0c2f64-3b7e-4a59-7c39-1d6a5b0a0001" << false;
        // `QUuid::toString()` adds braces by default, so an id made with it has to be written
        // without them to pass here.
        QTest::newRow("braces") << "{7f0c2f64-3b7e-4a59-9c39-1d6a5b0a0001}" << false;
        QTest::newRow("no dashes") << "7f0c2f643b7e4a599c391d6a5b0a0001" << false;
        QTest::newRow("empty") << "" << false;
    }
    void canonicalUuid() {
        QFETCH(QString, text);
        QTEST(KavelinWorkspaceAutomationLimits::isCanonicalUuid(text), "canonical");
    }
};

KAVELIN_TEST(AutomationLimitsTest)
#include "limits_test.moc"
