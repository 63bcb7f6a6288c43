/*
 * Lets the user choose a target kind and then a formation, module or submodule, showing only the
 * selectors that the kind needs. The widget does not act on a choice itself: it reports it through
 * a callback in the config, and the owner answers by calling setConfig() with the new state.
 * setConfig() refills the combos, shows or hides the selectors and lays them out. place() computes
 * all geometry, for the height queries as well as for the real layout, so the two agree.
 */
#include "offer_widgets/ombrevo_target_picker.h"

#include <QComboBox>
#include <QLabel>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace kavelin::ombrevo {

namespace target_picker_detail {
constexpr int kRowHeight = 56;
const QString kEmpty = QStringLiteral("Aucun élément disponible");
} // namespace target_picker_detail

OmbrevoTargetPicker::OmbrevoTargetPicker(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ombrevo-target-picker"));
    _kind = new QComboBox(this);
    _kind->setObjectName(QStringLiteral("ombrevo-target-kind"));
    _kind->setAccessibleName(QStringLiteral("Choisir"));
    _kind->addItem(QStringLiteral("🎓 Formation"), int(OmbrevoTargetKind::formation));
    _kind->addItem(QStringLiteral("📘 Module"), int(OmbrevoTargetKind::module));
    _kind->addItem(QStringLiteral("📖 Sous-module"), int(OmbrevoTargetKind::submodule));
    // activated is emitted for a user's choice, not for setCurrentIndex(); the _filling test
    // additionally keeps any signal during a refill from being reported as a choice.
    connect(_kind, &QComboBox::activated, this, [this](int index) {
        if (_filling || index < 0 || !_config.onTargetKindChanged) return;
        _config.onTargetKindChanged(OmbrevoTargetKind(_kind->itemData(index).toInt()));
    });
    _formation = makeSelector(QStringLiteral("Formation"), QStringLiteral("🎓"));
    _module = makeSelector(QStringLiteral("Module"), QStringLiteral("📘"));
    _submodule = makeSelector(QStringLiteral("Sous-module"), QStringLiteral("📖"));
    // Takes a pointer to the config member rather than the callback itself, so each signal looks
    // up the callback in the current _config. The connections made once here therefore stay right
    // after setConfig() replaces the callbacks.
    const auto wire = [this](Selector &selector, std::function<void(QString)> Config::*callback) {
        QComboBox *combo = selector.combo;
        connect(combo, &QComboBox::activated, this, [this, combo, callback](int index) {
            if (_filling || index < 0 || !(_config.*callback)) return;
            (_config.*callback)(combo->itemData(index).toString());
        });
    };
    wire(_formation, &Config::onFormationChanged);
    wire(_module, &Config::onModuleChanged);
    wire(_submodule, &Config::onSubmoduleChanged);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

OmbrevoTargetPicker::Selector OmbrevoTargetPicker::makeSelector(const QString &caption, const QString &icon) {
    Selector selector;
    selector.box = new QWidget(this);
    auto *column = new QVBoxLayout(selector.box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *label = new QLabel(icon + QLatin1Char(' ') + caption, selector.box);
    QFont small = label->font();
    small.setPixelSize(11);
    label->setFont(small);
    selector.combo = new QComboBox(selector.box);
    selector.combo->setObjectName(QStringLiteral("ombrevo-select-") + caption);
    selector.combo->setAccessibleName(caption);
    // Sizes the combo by a fixed minimum of characters rather than by its longest title, so long
    // titles do not force the selector wider.
    selector.combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    selector.combo->setMinimumContentsLength(8);
    selector.empty = new QLabel(target_picker_detail::kEmpty, selector.box);
    selector.empty->setFont(small);
    column->addWidget(label);
    column->addWidget(selector.combo);
    column->addWidget(selector.empty);
    return selector;
}

void OmbrevoTargetPicker::fill(Selector &selector, const QList<OmbrevoTargetOption> &options, const std::optional<QString> &selected) {
    QComboBox *combo = selector.combo;
    // Refilled only when the options changed, so an open list or the focus survives a rebuild.
    bool same = combo->count() == options.size();
    // Both id and title must match in the same position, so a renamed or reordered option also
    // triggers a refill.
    for (int i = 0; same && i < options.size(); ++i)
        same = combo->itemData(i).toString() == options[i].id && combo->itemText(i) == options[i].title();
    if (!same) {
        combo->clear();
        for (const OmbrevoTargetOption &option : options) combo->addItem(option.title(), option.id);
    }
    // Stays -1 when nothing is selected or the id is not found. The search runs to the end, so the
    // last of several equal ids would win.
    int current = -1;
    for (int i = 0; i < options.size(); ++i)
        if (selected && options[i].id == *selected) current = i;
    // A stored id that is no longer offered shows as no selection.
    combo->setCurrentIndex(current);
    combo->setEnabled(_config.enabled && !options.isEmpty());
    selector.empty->setVisible(options.isEmpty());
}

// Takes the whole state at once. The modules listed depend on the chosen formation and the
// submodules on the chosen module, so a change of parent refills the lists below it.
void OmbrevoTargetPicker::setConfig(Config config) {
    _config = std::move(config);
    _filling = true;
    // Uses the kind's numeric value as the row, so the constructor must add the items in the order
    // of the enum values.
    _kind->setCurrentIndex(int(_config.targetKind));
    _kind->setEnabled(_config.enabled);
    fill(_formation, _config.catalog.formations, _config.formationId);
    fill(_module, _config.catalog.modulesForFormation(_config.formationId), _config.moduleId);
    fill(_submodule, _config.catalog.submodulesForModule(_config.moduleId), _config.submoduleId);
    _filling = false;
    _module.box->setVisible(_config.targetKind != OmbrevoTargetKind::formation);
    _submodule.box->setVisible(_config.targetKind == OmbrevoTargetKind::submodule);
    // Its height changes only with the number of selectors shown: a notification that keeps them
    // costs no layout pass of the sheet.
    const int shown = 2 + (_config.targetKind != OmbrevoTargetKind::formation) + (_config.targetKind == OmbrevoTargetKind::submodule);
    // The count includes the kind combo: 2 for a formation, 3 for a module, 4 for a submodule.
    if (shown != _laidShown) {
        _laidShown = shown;
        updateGeometry();
    }
    layoutChildren();
}

// Each kind needs its parents as well: choosing a submodule takes all three selectors.
int OmbrevoTargetPicker::shownSelectors() const {
    if (_config.targetKind == OmbrevoTargetKind::formation) return 1;
    return _config.targetKind == OmbrevoTargetKind::module ? 2 : 3;
}

// Puts everything on one row if the kind combo and the selectors at their minimum width fit;
// otherwise the kind takes a full row and the selectors go below it. It depends only on its
// arguments, so it can be called for a width the widget does not have.
OmbrevoTargetPicker::Placement OmbrevoTargetPicker::place(int width, int selectors, int rowHeight) {
    Placement placement;
    const int kindWidth = width >= 500 ? 186 : 128;
    if (width >= kindWidth + kSelectorMinimum * selectors) {
        placement.kind = QRect(0, 0, kindWidth, rowHeight);
        const int rest = width - kindWidth - kGap * selectors;
        // Integer division: a few leftover pixels may stay free at the right edge.
        const int each = selectors > 0 ? rest / selectors : 0;
        int x = kindWidth + kGap;
        for (int i = 0; i < selectors; ++i, x += each + kGap) placement.selectors << QRect(x, 0, each, rowHeight);
        placement.height = rowHeight;
        return placement;
    }
    placement.kind = QRect(0, 0, width, rowHeight);
    // Two columns need both 500 px and at least two selectors. With three selectors the third,
    // index 2, lands in column 0 of the second row.
    const int columns = width >= 500 && selectors >= 2 ? 2 : 1;
    const int each = (width - kGap * (columns - 1)) / columns;
    for (int i = 0; i < selectors; ++i)
        placement.selectors << QRect((i % columns) * (each + kGap), rowHeight + kGap + (i / columns) * (rowHeight + kGap), each, rowHeight);
    // Rounds up: three selectors in two columns give (3 + 2 - 1) / 2 = 2 rows, so the height is
    // three row heights plus two gaps.
    const int rows = (selectors + columns - 1) / columns;
    placement.height = rowHeight + rows * (rowHeight + kGap);
    return placement;
}

int OmbrevoTargetPicker::heightForWidth(int width) const {
    return place(width, shownSelectors(), target_picker_detail::kRowHeight).height;
}

QSize OmbrevoTargetPicker::sizeHint() const { return {700, heightForWidth(700)}; }

void OmbrevoTargetPicker::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    layoutChildren();
}

// Applies place() for the current width. It runs on resize and after each setConfig(), because a
// changed kind alters the placement without any resize.
void OmbrevoTargetPicker::layoutChildren() {
    const Placement placement = place(width(), shownSelectors(), target_picker_detail::kRowHeight);
    // Shrinks the 56 px row to a combo 32 px high; the 14 px above it match the space the
    // selectors give to their captions.
    _kind->setGeometry(placement.kind.adjusted(0, 14, 0, -10));
    const QList<Selector *> selectors{&_formation, &_module, &_submodule};
    // Placements exist only for the shown selectors, which always come first in this order; hidden
    // boxes keep their old geometry.
    for (int i = 0; i < placement.selectors.size(); ++i) selectors[i]->box->setGeometry(placement.selectors[i]);
    // Makes the surrounding layout grant the height that this width needs. The placement follows
    // from the width alone, so the resize this may cause leads to the same result.
    setMinimumHeight(placement.height);
}

QString ombrevoTargetKindCaption(OmbrevoTargetKind kind) {
    switch (kind) {
    case OmbrevoTargetKind::module:
        return QStringLiteral("Module");
    case OmbrevoTargetKind::submodule:
        return QStringLiteral("Sous-module");
    // Leaves the switch for the final return, which also covers a value outside the enum.
    case OmbrevoTargetKind::formation:
        break;
    }
    return QStringLiteral("Formation");
}

} // namespace kavelin::ombrevo
