#pragma once

// moc cannot parse the coroutine headers; it needs none of them.
#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include "automation/kavelin_workspace_automation_records.h"
#include "automation/kavelin_workspace_automation_step_draft.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace kavelin::shell {
class KavelinShellButton;
class KavelinShellLabel;
} // namespace kavelin::shell

namespace kavelin::workspace_automation {

// The small questions the sequence editor asks, each answering a value or nothing; none of
// them changes anything else.

// A button value as it is stored: trimmed, upper-cased; none when it is empty, "STOP" (kept
// for stopping sequences) or holds a control character.
std::optional<QString> kavelinAutomationTriggerValue(const QString &typed);
// Why a typed value is refused, in French (empty, the reserved STOP, a control character).
QString kavelinAutomationTriggerRefusal(const QString &typed);

// "Déclencheur": the value of a WhatsApp button or reply and what it matches.
class KavelinAutomationTriggerDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 120;
    explicit KavelinAutomationTriggerDialog(std::optional<KavelinWorkspaceAutomationTrigger> trigger,
                                            QWidget *parent = nullptr);

    QLineEdit *valueField() const { return _value; }
    QComboBox *scopeField() const { return _scopeField; }
    KavelinAutomationMatchScope scope() const { return _scope; }
    // The field's error line ("" while none).
    QString errorText() const;
    // "Valider": answers the trigger, or shows the refusal and answers nothing.
    std::optional<KavelinWorkspaceAutomationTrigger> validate();

signals:
    void accepted(const kavelin::workspace_automation::KavelinWorkspaceAutomationTrigger &trigger);
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *_value;
    QComboBox *_scopeField;
    shell::KavelinShellLabel *_error;
    KavelinAutomationMatchScope _scope = KavelinAutomationMatchScope::buttonOnly;
};

// "Étape texte": one multi-line text, answered trimmed, never empty.
class KavelinAutomationTextDialog final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLength = 6000;
    explicit KavelinAutomationTextDialog(const QString &initial, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return _field; }
    // "Valider": the trimmed text, or nothing (and no message) when it is empty.
    std::optional<QString> validate();

signals:
    void accepted(const QString &text);
    void cancelled();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QPlainTextEdit *_field;
};

// What the step chooser answers.
struct KavelinAutomationStepChoice {
    KavelinAutomationAudioMode audioMode = KavelinAutomationAudioMode::voice;
    KavelinAutomationStepType type = KavelinAutomationStepType::text;
    bool operator==(const KavelinAutomationStepChoice &) const = default;
};

// The six rows of the step chooser: the five kinds (audio as a voice note), then a plain audio file.
class KavelinAutomationStepChooser final : public QWidget {
    Q_OBJECT
public:
    explicit KavelinAutomationStepChooser(QWidget *parent = nullptr);
    static QList<std::pair<QString, KavelinAutomationStepChoice>> rows();
    QList<QAbstractButton *> buttons() const { return _buttons; }

signals:
    void chosen(const kavelin::workspace_automation::KavelinAutomationStepChoice &choice);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<QAbstractButton *> _buttons;
};

Task<std::optional<KavelinWorkspaceAutomationTrigger>> editKavelinAutomationTrigger(
    QWidget *context, std::optional<KavelinWorkspaceAutomationTrigger> trigger);
Task<std::optional<QString>> editKavelinAutomationText(QWidget *context, QString initial);
Task<std::optional<KavelinAutomationStepChoice>> chooseKavelinAutomationStep(QWidget *context);

// Asks for one file: the dialog's title and its name filter; answers the picked path or none.
using KavelinAutomationFileChooser = std::function<std::optional<QString>(const QString &title, const QString &filter)>;
// The platform's file dialog (a path, the file is not read).
KavelinAutomationFileChooser kavelinAutomationPlatformFileChooser();
// The name filter of a step type (images, videos, audio files, or "*.pdf" alone).
QString kavelinAutomationFileFilter(KavelinAutomationStepType type);
// One file for a step of `type`: a draft over the picked path, or nothing when cancelled.
std::optional<KavelinWorkspaceAutomationStepDraft> pickKavelinAutomationStepDraft(
    KavelinAutomationStepType type, KavelinAutomationAudioMode audioMode, const KavelinAutomationFileChooser &chooser);

} // namespace kavelin::workspace_automation
