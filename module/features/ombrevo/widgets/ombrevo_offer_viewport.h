#pragma once

#include "runtime/json/json.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QScrollArea;
class QToolButton;
class QStackedWidget;

namespace kavelin::ombrevo {

class OmbrevoController;
class OmbrevoSchedulePanel;

struct OmbrevoPreviewMetrics {
    QString plan, payment, total, saving;
    bool operator==(const OmbrevoPreviewMetrics &) const = default;
};
// The figures of one plan, read from the preview map with its fallbacks; never fails.
OmbrevoPreviewMetrics ombrevoPreviewMetricsForPayload(const Json &raw);
// The figures line of the offer ("Plans 1T · 3T · 5T", "Avance 75 800 FCFA"; or plan, payment,
// total and saving).
QStringList ombrevoFiguresLine(const OmbrevoController &controller);
// An amount grouped by three digits with a space, decimals after a comma.
QString ombrevoGroupedAmount(double amount);

// The offer as the backend computed it: title with copy (and close in the compact form), the
// figures, the message and the schedule; the composer's error in its place when there is one.
// Rebuilt in place, so its scroll position survives.
class OmbrevoOfferViewport final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kWaiting = QStringLiteral("L’offre s’affiche ici dès que les paramètres sont valides.");

    OmbrevoOfferViewport(OmbrevoController *controller, std::function<void()> onCopy, std::function<void()> onClose,
                         QWidget *parent = nullptr);
    void refresh();
    // What the body shows: 0 the error, 1 the waiting text, 2 the offer.
    int bodyIndex() const;
    QString bodyText() const;
    QToolButton *copyButton() const { return _copy; }

private:
    QPointer<OmbrevoController> _controller;
    std::function<void()> _onCopy;
    QToolButton *_copy = nullptr;
    QProgressBar *_progress = nullptr;
    QStackedWidget *_body = nullptr;
    QLabel *_error = nullptr;
    QLabel *_waiting = nullptr;
    QLabel *_figures = nullptr;
    QLabel *_message = nullptr;
    OmbrevoSchedulePanel *_schedule = nullptr;
};

} // namespace kavelin::ombrevo
