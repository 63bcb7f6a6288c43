#pragma once

#include "pricing/galbern_country.h"
#include "country_sequence/country_automation_service.h"
#include "composer/country_burst_geometry.h"

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

namespace kavelin::message {

// The "//" and "/*" country picker: the countries burst out of a point near the composer as
// chips over a darkened backdrop, under a header naming the mode. Escape, a tap on the backdrop
// or closing the window dismiss it; closing runs the reverse animation and then exactly one of
// the two actions.
class ComposerCountryBurstOverlay final : public QWidget {
    Q_OBJECT
public:
    struct Params {
        QString mode; // "payment" shows the payment header; any other mode the country one
        QList<galbern::GalbernCountry> countries;
        bool loading = false;
        QPointF origin;
        int highlightIndex = 0;
        std::function<void()> onDismiss;
        std::function<void(galbern::GalbernCountry)> onSelect;
        // Typing while the burst is open goes on in this field (the query after the token).
        QPointer<QWidget> keyTarget;
        // The composer: while another route covers its page the burst shows nothing and lets
        // the pointer through (none, or outside any route: always shown).
        QPointer<QWidget> originContext;
    };

    explicit ComposerCountryBurstOverlay(Params params, QWidget *parent = nullptr);

    // Shows the burst on the window of `context` as an overlay entry, in a movable frame without
    // padding inside the origin's visibility; the entry closes itself.
    static ComposerCountryBurstOverlay *show(QWidget *context, Params params);

    // Later feeds: new countries, loading, highlight (the chips are laid out again, the opening
    // animation is not replayed).
    void update(QList<galbern::GalbernCountry> countries, bool loading, int highlightIndex);
    void setOrigin(QPointF origin);
    void setMode(QString mode);
    // Removes the entry at once, without its closing animation and without either action (the
    // owner already knows why it goes).
    void discard();

    void close(std::optional<galbern::GalbernCountry> country = std::nullopt);
    bool isClosing() const { return _closing; }
    double progress() const { return _t; }
    const QList<CountryBurstChipLayout> &layout() const { return _layout; }
    // The chip at a point, when it takes taps (its own progress at least 0.92, not closing).
    std::optional<int> chipAt(QPointF point) const;
    QRectF headerRect() const;
    // Where the header's subtitle is drawn, and its text: it wraps onto the lines it needs, the
    // header growing with them, so it is never cut.
    QRectF headerSubtitleRect() const;
    QString headerSubtitle() const;
    QFont headerSubtitleFont() const;
    static QFont chipFont(const QWidget *context);

    // What the burst draws, each part under its identity key for automated checks (the burst
    // is painted, so its parts are no widgets): "country-burst-backdrop", the header
    // ("country-burst-header-" + "payment" or "country"), "country-burst-loading" while loading,
    // and per chip "country-burst-chip-" + ISO, with "country-burst-highlight-" + ISO over the
    // highlighted one's surface. Chips at their resting place, topmost last.
    struct KeyedRegion {
        QString key;
        QRectF rect;
    };
    QList<KeyedRegion> keyedRegions() const;
    // The topmost key at `point`, or an empty text.
    QString keyAt(QPointF point) const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void passPointerThrough(bool through);
    void relayout();
    double chipProgress(int index) const;
    void finishClose();

    Params _params;
    QList<CountryBurstChipLayout> _layout;
    double _t = 0;
    bool _closing = false;
    std::shared_ptr<bool> _finished = std::make_shared<bool>(false);
    std::optional<galbern::GalbernCountry> _chosen;
    QPointer<QVariantAnimation> _animation;
};

} // namespace kavelin::message
