#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <optional>

class QScrollArea;
class QToolButton;

namespace kavelin::ombrevo {

// The divider between the editing side and the preview: drag (against the pointer in
// right-to-left), arrows (Shift for larger steps), Home or a double click to reset.
class OmbrevoPreviewSplitter final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 20;
    static constexpr double kStep = 0.02;
    static constexpr double kLargeStep = 0.05;

    explicit OmbrevoPreviewSplitter(QWidget *parent = nullptr);
    void configure(double ratio, double minRatio, double maxRatio, int trackWidth, std::function<void(double)> onChanged);
    // "32 % pour les réglages".
    static QString valueText(double ratio);
    QString accessibleValue() const { return valueText(_ratio); }
    bool dragging() const { return _dragRatio.has_value(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void change(double value);
    void reset();
    double _ratio = 0.45, _min = 0.25, _max = 0.75;
    int _track = 1;
    std::function<void(double)> _onChanged;
    bool _hovered = false;
    std::optional<double> _dragRatio;
    double _dragStartX = 0;
    QToolButton *_reset = nullptr;
};

// The workbench: the editing side and the preview side by side on a movable divider, or one
// above the other, or in a short scrolling column. Both sides are the same widgets in every
// form, so their typed text and scroll positions survive a change of form.
class OmbrevoComposerLayout final : public QWidget {
    Q_OBJECT
public:
    enum class Form { editorOnly, sideBySide, stacked, shortScroll };
    struct Arrangement {
        Form form = Form::editorOnly;
        double ratio = 0.45, lower = 0.25, upper = 0.75;
        int track = 0;
        QRect configuration, divider, preview;
    };
    static Arrangement arrange(QSize box, double textScale, bool previewVisible, double splitRatio);

    OmbrevoComposerLayout(QWidget *configuration, QWidget *preview, QWidget *parent = nullptr);
    void configure(bool previewVisible, double splitRatio, std::function<void(double)> onSplitRatioChanged);
    const Arrangement &arrangement() const { return _arrangement; }
    OmbrevoPreviewSplitter *splitter() const { return _splitter; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layoutChildren();
    QPointer<QWidget> _configuration, _preview;
    OmbrevoPreviewSplitter *_splitter = nullptr;
    QScrollArea *_short = nullptr;
    QWidget *_shortColumn = nullptr;
    bool _previewVisible = true;
    double _splitRatio = 0.45;
    std::function<void(double)> _onChanged;
    Arrangement _arrangement;
};

} // namespace kavelin::ombrevo
