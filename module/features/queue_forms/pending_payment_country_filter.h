#pragma once

#ifndef Q_MOC_RUN
#include "runtime/async/task.h"
#endif

#include <QAbstractButton>
#include <QList>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLineEdit;
class QListWidget;

namespace kavelin::queue_forms {

// One choice of the country control: its dial code, its label, and the flag shown before it.
struct PendingChoice {
    QString value;
    QString label;
    std::optional<QString> flagCode;
};

// The country filter's choices: one per entry of the country table, in its order.
QList<PendingChoice> pendingCountryChoices();
// The choices whose label contains `search`, both lower-cased, in their order.
QList<PendingChoice> filteredPendingChoices(const QList<PendingChoice> &choices, const QString &search);
// Where the choice panel opens: beside the control, inside the screen with 12 of margin (24 wide
// margins, at most 360 × 510), moved up when the control sits near the bottom.
QRect pendingChoicePanelGeometry(const QSize &screen, int bottomInset, const QRect &control);

// The searchable list of choices the control opens; closing it with a row answers its value.
class PendingChoicePanel final : public QWidget {
    Q_OBJECT
public:
    PendingChoicePanel(QString title, QString selected, QList<PendingChoice> choices, bool narrow, QWidget *parent = nullptr);
    void setSearch(const QString &text);
    QStringList shownLabels() const;
    // Picks the shown row at `row`.
    void pick(int row);
    // The size the popup gives it (the panel's place on screen).
    void setPreferredSize(const QSize &size) { _preferred = size; updateGeometry(); }
    QSize sizeHint() const override { return _preferred.isValid() ? _preferred : QWidget::sizeHint(); }

signals:
    void picked(const QString &value);
    void dismissed();

private:
    void refill();

    QString _selected;
    QList<PendingChoice> _choices;
    QList<PendingChoice> _shown;
    QLineEdit *_search = nullptr;
    QListWidget *_list = nullptr;
    int _rowHeight = 34;
    QSize _preferred;
};

// The outlined country control ("Pays / indicatif" above the selected label and its flag);
// pressed, it opens the panel and reports a picked value.
class PendingPaymentChoice final : public QAbstractButton {
    Q_OBJECT
public:
    static inline const QString kTitle = QStringLiteral("Pays / indicatif");

    PendingPaymentChoice(QList<PendingChoice> choices, QString selected, std::function<void(QString)> onSelected,
                         QWidget *parent = nullptr);
    void setSelected(const QString &value);
    const QString &selected() const { return _selected; }
    QString shownLabel() const;
    // Opens the panel over the control and runs the action with a picked value.
    Task<void> openPanel();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<PendingChoice> _choices;
    QString _selected;
    std::function<void(QString)> _onSelected;
};

} // namespace kavelin::queue_forms
