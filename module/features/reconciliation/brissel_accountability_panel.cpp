/*
 * Shows an invoice's author and the age of its warning, and reports to the backend that the panel
 * was really on screen. One periodic timer drives both: each tick redraws the ages, and each tenth
 * tick queues a report. A report starts only while the panel is visible, painted in the viewport,
 * in the foreground and allowed to record; its answer replaces the shown record and ends the
 * reporting for that episode. A generation number, raised when the episode changes, keeps a late
 * answer from touching the record of a newer one.
 */
#include "reconciliation/brissel_accountability_panel.h"

#include "reconciliation/brissel_poll_gate.h"
#include "shell_kit/kavelin_shell_widgets.h"
#include "theme/kavelin_theme_scope.h"
#include "ui/foreground_state.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace kavelin::reconciliation {

using namespace kavelin::shell;
using namespace kavelin::theme;

namespace accountability_parts {

// The author's name in a rounded, outlined chip; a name longer than the row is elided (the whole
// name stays in the tooltip and the accessible name) rather than pushing the row past the card.
class AuthorChip final : public QWidget {
public:
    explicit AuthorChip(const QString &text) : _text(text) {
        setObjectName(QStringLiteral("brissel-author-chip"));
        setFont(kavelinThemeOf(this).font(KavelinTextRole::labelMedium, QFont::DemiBold));
        setToolTip(text);
        // Maximum makes the size hint the upper limit: the chip may shrink towards its minimum but
        // does not stretch along the row.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    QString text() const { return _text; }
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        // The extra 2 pixels leave room for the outline: a text 100 pixels wide asks for 100 + 16
        // + 2 = 118.
        return {metrics.horizontalAdvance(_text) + 2 * kPadX + 2, metrics.height() + 2 * kPadY};
    }
    QSize minimumSizeHint() const override {
        const QFontMetrics metrics(font());
        // Room for a few letters and the ellipsis, but not more than the full hint, so a very
        // short name does not get a minimum above its own size.
        return {qMin(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("Abc…")) + 2 * kPadX), sizeHint().height()};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const KavelinTheme &theme = kavelinThemeOf(this);
        painter.setPen(QPen(theme.scheme.outline, 1));
        // The half-pixel inset centres the 1-pixel pen inside the widget; drawn on the bare
        // rectangle, half of the stroke would be clipped at the edges.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        painter.setPen(theme.scheme.onSurface);
        // At the hinted width of 118 the inner width is 102, so a text of 100 is drawn whole;
        // elision starts only when the row gives less.
        const QRect inner = rect().adjusted(kPadX, 0, -kPadX, 0);
        painter.drawText(inner, Qt::AlignVCenter | Qt::AlignLeft,
                         QFontMetrics(font()).elidedText(_text, Qt::ElideRight, inner.width()));
    }

private:
    static constexpr int kPadX = 8;
    static constexpr int kPadY = 2;
    QString _text;
};

} // namespace accountability_parts

// The initialisers run in the order of the fields, _parameter before _shown, so the argument is
// copied before it is moved from. Swapping the two fields in the class would leave _parameter with
// a moved-from value.
BrisselAccountabilityPanel::BrisselAccountabilityPanel(BrisselAccountability accountability, ReportAction report,
                                                       MayRecord mayRecord, Clock &clock, const ui::ForegroundState &foreground,
                                                       QWidget *parent)
    : QWidget(parent), _parameter(accountability), _shown(std::move(accountability)), _report(std::move(report)),
      _mayRecord(std::move(mayRecord)), _clock(clock), _foreground(foreground) {
    setObjectName(QStringLiteral("brissel-accountability-panel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    redraw();
    QPointer self = this;
    _timer = _clock.periodic(kRedrawMicros, [self]() {
        if (!self) return;
        self->redraw();
        // Counts ticks, not reports: with 10 ticks per report, ticks 10, 20 and 30 each queue one,
        // and scheduleReport() ignores the call once the display is recorded.
        if (++self->_ticks % kTicksPerReport == 0) self->scheduleReport();
    });
    scheduleReport();
}

BrisselAccountabilityPanel::~BrisselAccountabilityPanel() {
    ++_generation;
    _timer.cancel();
}

void BrisselAccountabilityPanel::setParameters(BrisselAccountability accountability, ReportAction report, MayRecord mayRecord) {
    // Observation and episode together decide whether this is a later read of the same warning;
    // both are compared before _parameter is overwritten at the end.
    const bool sameEpisode =
        accountability.observation() == _parameter.observation() && accountability.episodeId() == _parameter.episodeId();
    _report = std::move(report);
    _mayRecord = std::move(mayRecord);
    if (sameEpisode) {
        // A record without a first presentation never replaces one that has it.
        if (accountability.firstPresentedAt() || !_shown.firstPresentedAt()) _shown = accountability;
    } else {
        // Another episode must be reported anew. The new generation makes report() drop an answer
        // still under way; while that one runs, scheduleReport() does nothing, and a later tenth
        // tick starts the report for the new episode.
        ++_generation;
        _recorded = false;
        _shown = accountability;
    }
    _parameter = std::move(accountability);
    redraw();
    scheduleReport();
}

bool BrisselAccountabilityPanel::isOverdue() const {
    const auto elapsed = _shown.currentElapsedMicros(_shown.firstPresentedAt());
    // The limit itself counts as overdue: 14,399 seconds is not, 14,400 is. A record with no
    // elapsed time is not overdue.
    return elapsed && *elapsed >= kOverdueMicros;
}

QString BrisselAccountabilityPanel::presentedLine() const {
    const auto elapsed = _shown.currentElapsedMicros(_shown.firstPresentedAt());
    if (!elapsed) return QStringLiteral("Horodatage du signalement en attente");
    return QStringLiteral("Signalé depuis ") + brisselElapsedLabel(*elapsed);
}

QString BrisselAccountabilityPanel::authorLine() const {
    const auto elapsed = _shown.currentElapsedMicros(_shown.authorPresentedAt());
    if (!elapsed) return QStringLiteral("Affichage à l’auteur non confirmé");
    return QStringLiteral("Affiché à l’auteur depuis ") + brisselElapsedLabel(*elapsed);
}

void BrisselAccountabilityPanel::redraw() {
    // Built once per record's author; the lines below change in place every second.
    const QString label = _shown.authorLabel().isEmpty() ? QStringLiteral("Auteur non identifié") : _shown.authorLabel();
    // The status is part of the key because the status line exists only for an unmapped author:
    // going from "mapped" to "ambiguous" under the same name has to rebuild the rows.
    const QString authorKey = label + QLatin1Char('|') + _shown.authorStatus();
    if (!_content || _content->property("kavelin.author").toString() != authorKey) {
        // Deleting the old widget also takes it out of the layout, so the new one does not end up
        // below it; on the first call the pointer is null and the delete does nothing.
        delete _content;
        _content = new QWidget(this);
        _content->setProperty("kavelin.author", authorKey);
        auto *column = new QVBoxLayout(_content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto *author = new QHBoxLayout;
        author->setSpacing(6);
        auto *caption = new KavelinShellLabel(QStringLiteral("Auteur de la facture"), KavelinTextRole::bodySmall);
        caption->setObjectName(QStringLiteral("brissel-author-caption"));
        caption->setWordWrap(false);
        author->addWidget(caption);
        auto *chip = new accountability_parts::AuthorChip(label);
        chip->setAccessibleName(QStringLiteral("Auteur : ") + label);
        author->addWidget(chip, 1);
        author->addStretch();
        column->addLayout(author);
        // Under the name, not beside it: beside it the row outgrew the card and its texts were cut.
        if (_shown.authorStatus() != QLatin1String("mapped")) {
            auto *status = new KavelinShellLabel(_shown.authorStatus() == QLatin1String("ambiguous")
                                                     ? QStringLiteral("Correspondance ambiguë")
                                                     : QStringLiteral("Profil non confirmé"),
                                                 KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
            status->setObjectName(QStringLiteral("brissel-author-status"));
            status->setWordWrap(true);
            column->addWidget(status);
        }
        // Created empty; the texts that change with time are set at the end of redraw(), which
        // finds the labels by object name.
        auto *presented = new KavelinShellLabel(QString(), KavelinTextRole::titleMedium, QFont::Bold);
        presented->setObjectName(QStringLiteral("brissel-presented-line"));
        column->addWidget(presented);
        auto *late = new KavelinShellLabel(QStringLiteral("Plus de 4 heures depuis le premier affichage à l’équipe"),
                                           KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::error);
        late->setObjectName(QStringLiteral("brissel-overdue-line"));
        column->addWidget(late);
        auto *authorShown = new KavelinShellLabel(QString(), KavelinTextRole::bodySmall, -1, KavelinShellLabel::Tone::muted);
        authorShown->setObjectName(QStringLiteral("brissel-author-line"));
        column->addWidget(authorShown);
        column->addWidget(new KavelinShellLabel(QStringLiteral("Affichage signalé par l’application ; lecture non attestée."),
                                                KavelinTextRole::labelSmall, -1, KavelinShellLabel::Tone::muted));
        layout()->addWidget(_content);
    }
    const bool overdue = isOverdue();
    // The labels are looked up by the names given above and used without a null check, so a name
    // has to change in both places.
    auto *presented = _content->findChild<KavelinShellLabel *>(QStringLiteral("brissel-presented-line"));
    presented->setText(presentedLine());
    presented->setTone(overdue ? KavelinShellLabel::Tone::error : KavelinShellLabel::Tone::onSurface);
    _content->findChild<KavelinShellLabel *>(QStringLiteral("brissel-overdue-line"))->setVisible(overdue);
    _content->findChild<KavelinShellLabel *>(QStringLiteral("brissel-author-line"))->setText(authorLine());
}

void BrisselAccountabilityPanel::scheduleReport() {
    // Keeps one report at a time: none is queued while another waits or runs, nor after one was
    // accepted.
    if (_reporting || _recorded || _reportScheduled) return;
    _reportScheduled = true;
    // After the next frame: the panel is laid out and painted by then.
    QPointer self = this;
    QTimer::singleShot(0, this, [self]() {
        if (!self) return;
        // Cleared before report() runs, because report() may return at once when the panel is
        // hidden; the next tenth tick can then queue another try.
        self->_reportScheduled = false;
        auto running = self->report();
    });
}

Task<void> BrisselAccountabilityPanel::report() {
    if (_reporting || _recorded) co_return;
    // These returns leave _reporting and _recorded false, so a panel scrolled out of view or in
    // the background is tried again later.
    if (!_mayRecord || !_mayRecord() || !isVisible() || !_foreground.isForeground() || !brisselPaintedInViewport(this)) co_return;
    if (!_report) co_return;
    _reporting = true;
    const quint64 generation = _generation;
    const QString observation = _parameter.observation();
    QPointer self = this;
    std::optional<BrisselAccountability> answer;
    try {
        // Copied because setParameters() may replace _report while this call is awaited.
        const ReportAction action = _report;
        answer = co_await action();
    } catch (...) {
        // A failed report is tried again at the next tenth tick.
    }
    // The panel may be destroyed during the wait, so no member is touched before this check.
    if (!self) co_return;
    _reporting = false;
    // The right to record is asked again, as the user or the workspace may have changed during the
    // wait.
    if (generation != _generation || !_mayRecord || !_mayRecord()) co_return;
    // An empty answer, or one for another observation, leaves _recorded false, and so the
    // reporting goes on.
    if (answer && answer->observation() == observation) {
        _shown = *answer;
        _recorded = true;
        redraw();
    }
}

QString brisselAccountabilityKey(const QvtrReconciliationIssue &issue) {
    return issue.conversationId + QLatin1Char(':') + issue.contactKey + QLatin1Char(':') + issue.billRef;
}

BrisselAccountabilityPanel *brisselAccountabilityBinding(const QvtrReconciliationIssue &issue,
                                                         BrisselRecentRepository repository, const QString &workspaceId,
                                                         BrisselAccountabilityPanel::MayRecord mayRecord, Clock &clock,
                                                         const ui::ForegroundState &foreground) {
    if (!issue.accountability) return nullptr;
    // Captures copies, so the panel can call it long after this function's arguments are gone.
    auto report = [repository, issue, workspaceId]() { return repository.presented(issue, workspaceId); };
    auto *panel = new BrisselAccountabilityPanel(*issue.accountability, report, std::move(mayRecord), clock, foreground);
    // BrisselPanelOverlay::update() compares this property with the key of the next issue to
    // decide whether the panel can be kept.
    panel->setProperty("kavelin.accountabilityKey", brisselAccountabilityKey(issue));
    return panel;
}

} // namespace kavelin::reconciliation
