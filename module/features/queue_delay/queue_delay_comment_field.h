#pragma once

#include "queue_delay/queue_delay_form_icons.h"
#include "queue_delay/queue_delay_text_field.h"

#include <QString>
#include <QWidget>
#include <functional>

class QPlainTextEdit;
class QToolButton;

namespace kavelin::relance {

// What the form gives each of its two comment fields.
struct QueueDelayCommentFieldKind {
    QString label;
    QString key;         // the editor's object name
    QString maskedLabel; // shown in its place while personal data is masked
    QString toggleKey;
    QueueDelayFormIcon icon = QueueDelayFormIcon::speech;
    int collapsedMinLines = 3, collapsedMaxLines = 4;
    int expandedMinLines = 12, expandedMaxLines = 18;
    QString expandText = QStringLiteral("Agrandir");
    QString collapseText = QStringLiteral("Réduire");
};

// A comment of the Queue Delay form: a multi-line field bound to its text value, decorated as
// every field of the form, whose enlarge button runs the form's toggle. It holds no state of its
// own: the form says whether it is enlarged.
class QueueDelayCommentField final : public QWidget {
    Q_OBJECT
public:
    QueueDelayCommentField(QueueDelayTextField &value, QueueDelayCommentFieldKind kind, bool customer, std::function<void()> toggle,
                           QWidget *parent = nullptr);

    bool isCustomer() const { return _customer; }
    bool isExpanded() const { return _expanded; }
    QPlainTextEdit *editor() const { return _edit; }
    QToolButton *toggleButton() const { return _toggle; }
    const QueueDelayCommentFieldKind &kind() const { return _kind; }

    // Shows the value when it changed elsewhere (the caret put where the value says) and sizes
    // the field for `expanded`.
    void refresh(bool expanded);

protected:
    void changeEvent(QEvent *event) override;

private:
    void applyLook();

    QueueDelayTextField &_value;
    QueueDelayCommentFieldKind _kind;
    bool _customer = true;
    bool _expanded = false;
    bool _mirroring = false;
    QPlainTextEdit *_edit = nullptr;
    QToolButton *_toggle = nullptr;
    QWidget *_masked = nullptr;
};

} // namespace kavelin::relance
