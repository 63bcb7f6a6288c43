#pragma once

#include "offer_widgets/ombrevo_clipboard.h"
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
    static inline const QString kSettlementWaiting = QStringLiteral("Choisissez un plan de 2 à 5 tranches pour afficher Ferlund.");
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Réessayez.");

    OmbrevoOfferViewport(OmbrevoController *controller, std::function<void()> onCopy, std::function<void()> onClose,
                         QWidget *parent = nullptr);
    // The Ferlund tab's form: the settlement message, copied straight to `clipboard`.
    void setSettlement(bool settlement, OmbrevoClipboardWrite clipboard = {});
    bool settlement() const { return _settlement; }
    void refresh();
    // The text shown as the message (the settlement's on the Ferlund tab).
    QString messageText() const;
    bool copyAllowed() const;
    // What the body shows: 0 the error, 1 the waiting text, 2 the offer.
    int bodyIndex() const;
    QString bodyText() const;
    QToolButton *copyButton() const { return _copy; }

private:
    QPointer<OmbrevoController> _controller;
    std::function<void()> _onCopy;
    bool _settlement = false;
    OmbrevoClipboardWrite _clipboard;
    QLabel *_title = nullptr;
    QLabel *_simulation = nullptr;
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
