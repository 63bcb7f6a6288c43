#pragma once

#include "offers/ombrevo_records.h"
#include "offer_widgets/ombrevo_clipboard.h"
#include "runtime/async/task.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kavelin::ombrevo {

class OmbrevoController;

// One button per plan: switches the offer to it, waits for the recomputed offer and copies its
// text in one gesture. A newer press supersedes an older one.
class OmbrevoPlanCopyButtons final : public QWidget {
    Q_OBJECT
public:
    static inline const QString kCopyFailed = QStringLiteral("Copie impossible. Utilisez Copier l’offre.");

    OmbrevoPlanCopyButtons(OmbrevoController *controller, OmbrevoClipboardWrite clipboard, QWidget *parent = nullptr);
    void refresh();
    QPushButton *button(OmbrevoTrancheMode mode) const { return _buttons.value(int(mode)); }
    std::optional<OmbrevoTrancheMode> copying() const { return _copying; }
    Task<void> copy(OmbrevoTrancheMode mode);

private:
    QPointer<OmbrevoController> _controller;
    OmbrevoClipboardWrite _clipboard;
    int _token = 0;
    std::optional<OmbrevoTrancheMode> _copying;
    QList<QPushButton *> _buttons;
    QLabel *_hint = nullptr;
};

} // namespace kavelin::ombrevo
