#pragma once

#include "offer_widgets/ombrevo_numeric_control.h"
#include "runtime/async/task.h"

#include <QList>
#include <QPointer>
#include <QToolButton>
#include <optional>

class Clock;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kavelin::ombrevo {

class OmbrevoController;

// The delay control's trailing button: the first payment pushed back by some days, shown as a
// badge; a press opens the offset dialog.
class OmbrevoOffsetButton final : public QToolButton {
    Q_OBJECT
public:
    OmbrevoOffsetButton(OmbrevoController *controller, Clock &clock, QWidget *parent = nullptr);
    void refresh();
    // "Décaler le premier paiement : 1 jour", "… : 3 jours".
    static QString tooltipFor(int days);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QPointer<OmbrevoController> _controller;
    Clock &_clock;
    int _days = 0;
};

// The offset dialog's content: the days being edited live here until "Appliquer".
class OmbrevoOffsetPanel final : public QWidget {
    Q_OBJECT
public:
    static inline const QList<int> kChoices{0, 1, 2, 3, 4, 5, 7, 14, 21, 28, 30, 60, 90};

    OmbrevoOffsetPanel(OmbrevoController &controller, Clock &clock, QWidget *parent = nullptr);

    int days() const { return _days; }
    bool pending() const { return _pending; }
    int revision() const { return _revision; }
    // Sets the days; `resetDraft` gives the numeric control a new revision, replacing any
    // half-typed text.
    void select(int days, bool resetDraft = true);
    OmbrevoNumericControl *input() const { return _input; }
    QList<QPushButton *> chips() const { return _chips; }
    QPushButton *applyButton() const { return _apply; }
    QPushButton *cancelButton() const { return _cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    OmbrevoNumericControl::Config inputConfig();
    void rebuildInput();
    void refresh();

    QPointer<OmbrevoController> _controller;
    Clock &_clock;
    int _days = 0;
    bool _pending = false;
    int _revision = 0;
    QVBoxLayout *_inputSlot = nullptr;
    OmbrevoNumericControl *_input = nullptr;
    QList<QPushButton *> _chips;
    QPushButton *_apply = nullptr;
    QPushButton *_cancel = nullptr;
};

Task<void> showOmbrevoOffsetDialog(QWidget *context, OmbrevoController *controller, Clock &clock);

} // namespace kavelin::ombrevo
