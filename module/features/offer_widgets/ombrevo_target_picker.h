#pragma once

#include "offers/ombrevo_records.h"

#include <QRect>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;

namespace kavelin::ombrevo {

class OmbrevoController;

// What the offer is for: the kind (formation, module, sub-module), then the formation, module and
// sub-module from the catalogue. Rebuilt in place from the controller.
class OmbrevoTargetPicker final : public QWidget {
    Q_OBJECT
public:
    struct Config {
        OmbrevoCatalog catalog;
        OmbrevoTargetKind targetKind = OmbrevoTargetKind::formation;
        std::optional<QString> formationId, moduleId, submoduleId;
        bool enabled = true;
        std::function<void(OmbrevoTargetKind)> onTargetKindChanged;
        std::function<void(QString)> onFormationChanged, onModuleChanged, onSubmoduleChanged;
    };
    static constexpr int kSelectorMinimum = 158;
    static constexpr int kGap = 8;

    explicit OmbrevoTargetPicker(QWidget *parent = nullptr);
    void setConfig(Config config);
    // The kind field's box and the shown selectors' boxes for a width.
    struct Placement {
        QRect kind;
        QList<QRect> selectors;
        int height = 0;
    };
    static Placement place(int width, int selectors, int rowHeight);
    int heightForWidth(int width) const override;
    bool hasHeightForWidth() const override { return true; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int _laidShown = -1; // the fields shown when the picker last asked for its height
    struct Selector {
        QWidget *box = nullptr;
        QComboBox *combo = nullptr;
        QLabel *empty = nullptr;
    };
    Selector makeSelector(const QString &caption, const QString &icon);
    void fill(Selector &selector, const QList<OmbrevoTargetOption> &options, const std::optional<QString> &selected);
    int shownSelectors() const;
    void layoutChildren();

    Config _config;
    bool _filling = false;
    QComboBox *_kind = nullptr;
    Selector _formation, _module, _submodule;
};

// "Formation", "Module" or "Sous-module".
QString ombrevoTargetKindCaption(OmbrevoTargetKind kind);

} // namespace kavelin::ombrevo
