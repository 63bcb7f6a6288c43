#pragma once

#include "reconciliation/qvtr_reconciliation_issue.h"
#include "reconciliation/reconciliation_surface.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QVBoxLayout;

namespace kavelin::reconciliation {

// The message that goes with an issue's state.
QString brisselStateMessage(const QvtrReconciliationIssue &issue);

// A number with the digits that differ from `compare` highlighted; its accessible name is the
// plain number. With the privacy mode on, the number is masked (its highlights kept).
class QvtrPhoneDifference final : public QWidget {
    Q_OBJECT
public:
    QvtrPhoneDifference(QString shown, QString compare, bool masked, QWidget *parent = nullptr);
    // The flags drawn, one per character of the shown number.
    const QList<bool> &highlighted() const { return _flags; }
    QString shownText() const;

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void restyle();
    QString _shown;
    QList<bool> _flags;
    QLabel *_label;
};

// Copies `text` to the host's clipboard; false when there is none.
bool copyReconciliationText(const QString &text);

// The card that tells an agent what to correct on the invoice sent in one conversation, in the
// monitor's form (the Brissel panel) or the list's (the QVTR check); they differ only in the
// wording of the close controls. It keeps one answer of its own: whether an invoice was made.
class QvtrReconciliationCard final : public ReconciliationSurface {
    Q_OBJECT
public:
    enum class Answer { none, yes, no };
    struct Inputs {
        std::function<void()> open;
        std::function<void()> dismiss;
        std::function<void()> refresh;
        int count = 0;
        QvtrReconciliationIssue issue;
        bool monitorForm = false;
        QWidget *accountabilityPanel = nullptr; // taken over; only the monitor passes one
    };

    explicit QvtrReconciliationCard(Inputs inputs, QWidget *parent = nullptr);
    ~QvtrReconciliationCard() override;

    // New count, issue or panel; the answer stays (the owner keys the card by its issue).
    void update(Inputs inputs);
    const QvtrReconciliationIssue &issue() const { return _inputs.issue; }
    Answer answer() const { return _answer; }
    void setAnswer(Answer answer);
    bool masked() const { return _masked; }
    QWidget *accountabilityPanel() const { return _inputs.accountabilityPanel; }

    // "Fermer", "Fermer (n anomalies)", "Plus tard" or "Plus tard (n contacts)".
    static QString closeLabel(bool monitorForm, int count);

private:
    void rebuild();
    QWidget *valueRow(const QString &label, const QString &value, const std::optional<QString> &compare, bool copy,
                      QWidget *trailing);
    QWidget *callGuidance();
    QWidget *invoiceActions();
    QWidget *questionBlock();

    Inputs _inputs;
    Answer _answer = Answer::none;
    bool _masked = false;
};

} // namespace kavelin::reconciliation
