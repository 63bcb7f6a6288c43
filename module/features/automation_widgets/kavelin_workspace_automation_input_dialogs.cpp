/*
 * Asks the sequence editor's small questions in popups: a trigger value, a text, a kind of step,
 * or a file. The awaitable functions build a widget, show it in a dialog or bottom sheet and wait
 * until it is gone. The answer does not come from the popup itself: a signal handler writes it
 * into a shared optional before it closes the popup, so a popup dismissed in another way leaves
 * that optional empty. The file question is synchronous instead and turns the picked path into a
 * step draft.
 */
#include "automation_widgets/kavelin_workspace_automation_input_dialogs.h"

#include "popups/kavelin_popups.h"
#include "shell_kit/kavelin_shell_icons.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "automation_widgets/kavelin_workspace_automation_dialog_frame.h"

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

namespace kavelin::workspace_automation {

using namespace kavelin::shell;
using namespace kavelin::theme;
using namespace kavelin::message;

namespace automation_input_dialogs {

// One row of the step chooser: the kind's icon and its label.
class StepChoiceRow final : public QAbstractButton {
public:
    StepChoiceRow(KavelinShellIcon icon, const QString &text) : _icon(icon) {
        setText(text);
        setAccessibleName(text);
        setCursor(Qt::PointingHandCursor);
        setMinimumHeight(52);
    }
    QSize sizeHint() const override { return {360, 52}; }

protected:
    void paintEvent(QPaintEvent *) override {
        const KavelinTheme theme = kavelinThemeOf(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Keyboard focus gets the same 8 % tint as the mouse, so a row reached with Tab is visible
        // too.
        if (underMouse() || hasFocus()) {
            QColor hover = theme.scheme.primary;
            hover.setAlphaF(0.08);
            p.fillRect(rect(), hover);
        }
        // The icon is centred vertically: at a height of 52 its top is 26 - 12 = 14. The label
        // starts at 64, which is the icon's right edge at 44 plus a gap of 20, and its width of
        // width() - 80 leaves 16 free on the right.
        shell_icons::paint(p, _icon, QRectF(20, height() / 2.0 - 12, 24, 24), theme.scheme.onSurfaceVariant);
        p.setPen(theme.scheme.onSurface);
        p.setFont(theme.font(KavelinTextRole::bodyLarge));
        p.drawText(QRectF(64, 0, width() - 80, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    // paintEvent reads underMouse() itself, so entering and leaving only have to ask for a
    // repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }

private:
    KavelinShellIcon _icon;
};

// Text leaves the switch by break and shares the final return, so a value outside the enum also
// gets an icon. Without a default label, a compiler that checks enum switches can report a newly
// added step type.
KavelinShellIcon iconOf(KavelinAutomationStepType type) {
    switch (type) {
    case KavelinAutomationStepType::image: return KavelinShellIcon::image;
    case KavelinAutomationStepType::video: return KavelinShellIcon::videoFile;
    case KavelinAutomationStepType::audio: return KavelinShellIcon::audioFile;
    case KavelinAutomationStepType::pdf: return KavelinShellIcon::pdf;
    case KavelinAutomationStepType::text: break;
    }
    return KavelinShellIcon::textFields;
}

KavelinShellButton *actionButton(const QString &text, KavelinShellButton::Kind kind, const QString &objectName) {
    auto *button = new KavelinShellButton(text, kind);
    button->setObjectName(objectName);
    return button;
}

// Shows `content` framed with `title` and two buttons; the content's accepted/cancelled signals close it.
template<typename Content, typename Value>
Task<std::optional<Value>> showInputDialog(QWidget *context, std::function<Content *()> make, QString title,
                                           QString objectName) {
    // A null context answers nothing and no popup is opened.
    QPointer<QWidget> guard(context);
    if (!guard) co_return std::nullopt;
    // Owned jointly by this coroutine and the popup's handlers, so the slot stays valid for
    // whichever of them lasts longer.
    auto result = std::make_shared<std::optional<Value>>();
    // Everything is captured by value because the widgets are only created when the popup code
    // calls the builder. The button names derive from objectName: "automation-text-popup" gives
    // "automation-text-popup-ok" and "automation-text-popup-cancel".
    KavelinPopupBuilder builder = [make, title, objectName, result](QWidget *) -> QWidget * {
        Content *content = make();
        auto *cancel = actionButton(QStringLiteral("Annuler"), KavelinShellButton::Kind::text, objectName + QStringLiteral("-cancel"));
        auto *ok = actionButton(QStringLiteral("Valider"), KavelinShellButton::Kind::text, objectName + QStringLiteral("-ok"));
        auto *frame = new KavelinAutomationDialogFrame(title, content, {cancel, ok}, 460);
        frame->setObjectName(objectName);
        // The button only asks the content to validate and ignores what it returns. Closing
        // depends on the accepted signal, so a refused value keeps the popup open for correction.
        QObject::connect(ok, &QAbstractButton::clicked, content, [content]() { content->validate(); });
        QObject::connect(cancel, &QAbstractButton::clicked, content, &Content::cancelled);
        // The value is stored before the popup closes, since closing it lets the waiting coroutine
        // go on and read the slot.
        QObject::connect(content, &Content::accepted, frame, [frame, result](const Value &value) {
            *result = value;
            closeKavelinPopup(frame, QVariant(true));
        });
        // Cancelling leaves the slot untouched, so the caller receives nullopt.
        QObject::connect(content, &Content::cancelled, frame, [frame]() { closeKavelinPopup(frame, QVariant()); });
        return frame;
    };
    // The QVariant given to closeKavelinPopup is not read here; only the shared slot decides the
    // answer.
    co_await showKavelinDialog(guard.data(), builder);
    co_return std::move(*result);
}

} // namespace automation_input_dialogs

// Normalising comes before the checks, so " stop " is refused just like "STOP", while " oui "
// becomes "OUI". Trimming also removes tabs and line breaks at the ends: "OUI\t" passes, whereas
// "A\tB" is refused for its inner tab.
std::optional<QString> kavelinAutomationTriggerValue(const QString &typed) {
    static const QRegularExpression control(QStringLiteral("[\\x00-\\x1f\\x7f]"));
    const QString value = typed.trimmed().toUpper();
    if (value.isEmpty() || value == QLatin1String("STOP") || value.contains(control)) return std::nullopt;
    return value;
}

// Repeats the normalisation and the order of checks of kavelinAutomationTriggerValue, and the two
// must stay in step. The last message is the answer for whatever is left, so call this only for a
// value that function refused: "OUI" would get the control character message as well.
QString kavelinAutomationTriggerRefusal(const QString &typed) {
    const QString value = typed.trimmed().toUpper();
    if (value.isEmpty()) return QStringLiteral("Saisissez la valeur du déclencheur (« Exemple : OUI » n’est qu’un exemple).");
    if (value == QLatin1String("STOP")) return QStringLiteral("STOP est réservé à l’arrêt des séquences : choisissez une autre valeur.");
    return QStringLiteral("Retirez les tabulations et sauts de ligne de la valeur.");
}

KavelinAutomationTriggerDialog::KavelinAutomationTriggerDialog(std::optional<KavelinWorkspaceAutomationTrigger> trigger,
                                                               QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("automation-trigger-dialog"));
    // Must precede the combo box, whose first index is derived from _scope. Without a trigger the
    // default, buttonOnly, stays.
    if (trigger) _scope = trigger->matchScope;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new KavelinShellLabel(QStringLiteral("Valeur du bouton / réponse"), KavelinTextRole::labelLarge, 600));
    _value = new QLineEdit(trigger ? trigger->value : QString());
    _value->setObjectName(QStringLiteral("automation-trigger-value"));
    // An example, not a value: an empty field is refused with its own text.
    _value->setPlaceholderText(QStringLiteral("Exemple : OUI"));
    // The limit counts the characters as typed, before validate() trims them. QLineEdit also cuts
    // an initial value that is longer.
    _value->setMaxLength(kMaxLength);
    _value->setAccessibleName(QStringLiteral("Valeur du bouton / réponse"));
    column->addWidget(_value);
    _error = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::error);
    _error->setObjectName(QStringLiteral("automation-trigger-error"));
    _error->setVisible(false);
    column->addWidget(_error);
    column->addSpacing(8);
    _scopeField = new QComboBox;
    _scopeField->setObjectName(QStringLiteral("automation-trigger-scope"));
    // Each item carries its enum value as data, so the change handler does not depend on the order
    // of the items. The initial index below does: buttonOnly has to stay at row 0.
    _scopeField->addItem(QStringLiteral("Bouton uniquement"), int(KavelinAutomationMatchScope::buttonOnly));
    _scopeField->addItem(QStringLiteral("Bouton ou réponse texte"), int(KavelinAutomationMatchScope::buttonOrText));
    _scopeField->setCurrentIndex(_scope == KavelinAutomationMatchScope::buttonOnly ? 0 : 1);
    // Connected after the initial index is set, so the handler reacts to later changes only. An
    // index of -1 means no selection and keeps the last scope.
    connect(_scopeField, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) _scope = KavelinAutomationMatchScope(_scopeField->itemData(index).toInt());
    });
    column->addWidget(_scopeField);
    column->addSpacing(12);
    auto *note = new KavelinShellLabel(QStringLiteral("STOP est réservé à l’arrêt des séquences."), KavelinTextRole::bodySmall,
                                       -1, KavelinShellLabel::Tone::muted);
    note->setWordWrap(true);
    column->addWidget(note);
    // Enter in the field takes the same path as the OK button, including the refusal line.
    connect(_value, &QLineEdit::returnPressed, this, [this]() { validate(); });
}

void KavelinAutomationTriggerDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // After the overlay has given its popup the focus: the field takes the keyboard.
    QPointer<QLineEdit> field = _value;
    // A zero timer fires once control is back in the event loop. The field is also its context
    // object, so the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, _value, [field]() {
        if (field) field->setFocus(Qt::PopupFocusReason);
    });
}

// Defers the focus in the same way as the trigger dialog; set directly here, it could be taken
// away again when the popup receives its own focus.
void KavelinAutomationTextDialog::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    QPointer<QPlainTextEdit> field = _field;
    QTimer::singleShot(0, _field, [field]() {
        if (field) field->setFocus(Qt::PopupFocusReason);
    });
}

// isVisibleTo(this) ignores whether the dialog itself is on screen, so the refusal can be read
// even before the dialog is shown.
QString KavelinAutomationTriggerDialog::errorText() const { return _error->isVisibleTo(this) ? _error->text() : QString(); }

std::optional<KavelinWorkspaceAutomationTrigger> KavelinAutomationTriggerDialog::validate() {
    const std::optional<QString> value = kavelinAutomationTriggerValue(_value->text());
    if (!value) {
        _error->setText(kavelinAutomationTriggerRefusal(_value->text()));
        _error->setVisible(true);
        // The popup grows to show the line.
        updateGeometry();
        if (QWidget *frame = parentWidget()) frame->updateGeometry();
        return std::nullopt;
    }
    KavelinWorkspaceAutomationTrigger trigger;
    trigger.value = *value;
    trigger.matchScope = _scope;
    // In a popup this signal stores the trigger and closes the frame. Only the local copy is used
    // afterwards, not the dialog's fields.
    emit accepted(trigger);
    return trigger;
}

KavelinAutomationTextDialog::KavelinAutomationTextDialog(const QString &initial, QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("automation-text-dialog"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _field = new QPlainTextEdit(initial);
    _field->setObjectName(QStringLiteral("automation-text-value"));
    _field->setPlaceholderText(QStringLiteral("Message de la séquence"));
    _field->setAccessibleName(QStringLiteral("Message de la séquence"));
    // The height follows the font, from three to eight lines plus 16 pixels. With a line spacing
    // of 20 that is 76 to 176 pixels, after which the text scrolls.
    const int line = _field->fontMetrics().lineSpacing();
    _field->setMinimumHeight(line * 3 + 16);
    _field->setMaximumHeight(line * 8 + 16);
    // The field takes at most 6000 characters, as a pasted text would otherwise pass.
    connect(_field, &QPlainTextEdit::textChanged, this, [this]() {
        const QString text = _field->toPlainText();
        if (text.size() <= kMaxLength) return;
        // setPlainText would emit textChanged again and re-enter this handler, so the field's
        // signals are blocked until the scope ends. Replacing the text also puts the cursor at the
        // start, hence the move to the end. A paste that brings the text to 6500 characters leaves
        // the first 6000.
        QSignalBlocker block(_field);
        _field->setPlainText(text.left(kMaxLength));
        _field->moveCursor(QTextCursor::End);
    });
    column->addWidget(_field);
}

// The field itself keeps its outer spaces; only the answer is trimmed. Empty or blank text emits
// nothing, so the popup stays open.
std::optional<QString> KavelinAutomationTextDialog::validate() {
    const QString text = _field->toPlainText().trimmed();
    if (text.isEmpty()) return std::nullopt;
    emit accepted(text);
    return text;
}

// Audio appears twice, and the two rows differ only in audioMode: voice in the loop, audio in the
// row appended last. For the other types the mode is set to voice as well.
QList<std::pair<QString, KavelinAutomationStepChoice>> KavelinAutomationStepChooser::rows() {
    QList<std::pair<QString, KavelinAutomationStepChoice>> out;
    for (KavelinAutomationStepType type : allStepTypes()) {
        KavelinWorkspaceAutomationStepDraft::Fields fields;
        fields.expectedType = type;
        fields.audioMode = KavelinAutomationAudioMode::voice;
        // The draft is built just to borrow its label, so the chooser names a type as the drafts
        // do. The braces fill KavelinAutomationStepChoice in field order, audioMode before type.
        out.append({KavelinWorkspaceAutomationStepDraft(fields).typeLabel(), {KavelinAutomationAudioMode::voice, type}});
    }
    out.append({QStringLiteral("Audio (fichier, pas note vocale)"),
                {KavelinAutomationAudioMode::audio, KavelinAutomationStepType::audio}});
    return out;
}

KavelinAutomationStepChooser::KavelinAutomationStepChooser(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("automation-step-chooser"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 16, 0, 16);
    column->setSpacing(0);
    for (const auto &[label, choice] : rows()) {
        auto *row = new automation_input_dialogs::StepChoiceRow(automation_input_dialogs::iconOf(choice.type), label);
        row->setObjectName(QStringLiteral("automation-step-choice"));
        // A copy, because the list behind the loop is gone by the time a row is clicked.
        const KavelinAutomationStepChoice answer = choice;
        connect(row, &QAbstractButton::clicked, this, [this, answer]() { emit chosen(answer); });
        column->addWidget(row);
        // Kept in the order of rows(), so an index means the same choice in both lists.
        _buttons.append(row);
    }
}

void KavelinAutomationStepChooser::paintEvent(QPaintEvent *) {
    // The sheet's surface, rounded at its top.
    const KavelinTheme theme = kavelinThemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The rectangle reaches 24 pixels below the widget, exactly the corner radius. The lower
    // rounded corners are clipped away and only the top ones show.
    path.addRoundedRect(QRectF(rect()).adjusted(0, 0, 0, 24), 24, 24);
    // A theme without a valid container colour falls back to its plain surface colour.
    p.fillPath(path, theme.scheme.surfaceContainerLow.isValid() ? theme.scheme.surfaceContainerLow : theme.scheme.surface);
}

Task<std::optional<KavelinWorkspaceAutomationTrigger>> editKavelinAutomationTrigger(
    QWidget *context, std::optional<KavelinWorkspaceAutomationTrigger> trigger) {
    // The factory keeps its own copy of the trigger, since the dialog is created later, from
    // inside the popup builder.
    std::function<KavelinAutomationTriggerDialog *()> make = [trigger]() { return new KavelinAutomationTriggerDialog(trigger); };
    co_return co_await automation_input_dialogs::showInputDialog<KavelinAutomationTriggerDialog, KavelinWorkspaceAutomationTrigger>(
        context, make, QStringLiteral("Déclencheur"), QStringLiteral("automation-trigger-popup"));
}

Task<std::optional<QString>> editKavelinAutomationText(QWidget *context, QString initial) {
    std::function<KavelinAutomationTextDialog *()> make = [initial]() { return new KavelinAutomationTextDialog(initial); };
    co_return co_await automation_input_dialogs::showInputDialog<KavelinAutomationTextDialog, QString>(
        context, make, QStringLiteral("Étape texte"), QStringLiteral("automation-text-popup"));
}

// Needs no OK button: a click on a row both answers and closes the sheet. There is no frame
// either, so the chooser itself is the widget handed to closeKavelinPopup. Dismissing the sheet
// answers nothing.
Task<std::optional<KavelinAutomationStepChoice>> chooseKavelinAutomationStep(QWidget *context) {
    QPointer<QWidget> guard(context);
    if (!guard) co_return std::nullopt;
    auto result = std::make_shared<std::optional<KavelinAutomationStepChoice>>();
    KavelinPopupBuilder builder = [result](QWidget *) -> QWidget * {
        auto *chooser = new KavelinAutomationStepChooser;
        QObject::connect(chooser, &KavelinAutomationStepChooser::chosen, chooser,
                         [chooser, result](const KavelinAutomationStepChoice &choice) {
                             *result = choice;
                             closeKavelinPopup(chooser, QVariant(true));
                         });
        return chooser;
    };
    co_await showKavelinModalBottomSheet(guard.data(), builder);
    co_return std::move(*result);
}

// Text has no file and gets an empty filter; pickKavelinAutomationStepDraft turns that type away
// before it asks for one.
QString kavelinAutomationFileFilter(KavelinAutomationStepType type) {
    switch (type) {
    case KavelinAutomationStepType::image: return QStringLiteral("Images (*.jpg *.jpeg *.png *.webp)");
    case KavelinAutomationStepType::video: return QStringLiteral("Vidéos (*.mp4)");
    case KavelinAutomationStepType::audio: return QStringLiteral("Audio (*.ogg *.mp3)");
    case KavelinAutomationStepType::pdf: return QStringLiteral("PDF (*.pdf)");
    case KavelinAutomationStepType::text: break;
    }
    return {};
}

KavelinAutomationFileChooser kavelinAutomationPlatformFileChooser() {
    return [](const QString &title, const QString &filter) -> std::optional<QString> {
        // Blocks until the user has chosen. Qt reports a cancelled dialog as an empty path, which
        // becomes nullopt here.
        const QString path = QFileDialog::getOpenFileName(nullptr, title, QString(), filter);
        if (path.isEmpty()) return std::nullopt;
        return path;
    };
}

std::optional<KavelinWorkspaceAutomationStepDraft> pickKavelinAutomationStepDraft(
    KavelinAutomationStepType type, KavelinAutomationAudioMode audioMode, const KavelinAutomationFileChooser &chooser) {
    // Calling an empty std::function would throw, so that is checked first. Text steps hold no
    // file and never open the chooser.
    if (!chooser || type == KavelinAutomationStepType::text) return std::nullopt;
    const std::optional<QString> path = chooser(QStringLiteral("Choisir un fichier"), kavelinAutomationFileFilter(type));
    // The chooser is supplied by the caller and may report a cancel either as nullopt or as an
    // empty path; both end without a draft.
    if (!path || path->isEmpty()) return std::nullopt;
    KavelinWorkspaceAutomationStepDraft::Fields fields;
    fields.file = KavelinAutomationLocalFile::fromPath(*path);
    // The type comes from the caller's request, not from the file's extension.
    fields.expectedType = type;
    fields.audioMode = audioMode;
    return KavelinWorkspaceAutomationStepDraft(std::move(fields));
}

} // namespace kavelin::workspace_automation
