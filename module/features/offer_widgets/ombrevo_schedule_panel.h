#pragma once

#include "runtime/json/json.h"

#include <QStringList>
#include <QWidget>

class QLabel;

namespace kavelin::ombrevo {

// The proposed payment schedule of the last preview, under the offer text.
class OmbrevoSchedulePanel final : public QWidget {
    Q_OBJECT
public:
    struct Lines {
        QString title; // empty: nothing to show
        QStringList entries;
        QStringList notes;
    };
    // What the panel shows for a preview map.
    static Lines linesFor(const Json &raw);
    static QString dueLabel(const Json &dueAfterDays);

    explicit OmbrevoSchedulePanel(QWidget *parent = nullptr);
    void setRaw(const Json &raw);

private:
    QLabel *_title = nullptr;
    QLabel *_body = nullptr;
};

// The delay bounds the preview carries, as four captions with their day values.
QStringList ombrevoDelayLimitTexts(const Json &raw, bool hasCurrentPreview);

} // namespace kavelin::ombrevo
