#pragma once

#include <QList>
#include <QString>
#include <QWidget>

class QScrollArea;

namespace kavelin::workspace_automation {

// The frame every automation dialog shares: the title, the content (in a scroll area that
// grows with it up to the window's height) and the actions on the right.
class KavelinAutomationDialogFrame final : public QWidget {
    Q_OBJECT
public:
    KavelinAutomationDialogFrame(const QString &title, QWidget *content, QList<QWidget *> actions, int width,
                                 QWidget *parent = nullptr);
    QWidget *content() const { return _content; }
    QString title() const { return _title; }
    QSize sizeHint() const override;
    // Its height is its content's (up to the window's), never a wrapping layout's guess.
    bool hasHeightForWidth() const override { return false; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _title;
    QWidget *_content;
    QScrollArea *_scroll;
    int _width;
};

} // namespace kavelin::workspace_automation
