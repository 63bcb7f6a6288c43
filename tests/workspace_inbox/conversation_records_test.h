#pragma once

#include <QObject>

// Declared apart so that moc never reads the JSON fixtures of the tests.
class ConversationRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    void readingRules();
    void memberIndexAnswersAsTheMap();
    void conversationFields();
    void conversationFallbacks();
    void confidentialMasking();
    void copies();
    void copiesReachEveryField();
    void contactAndConnection();
    void identityResolution_data();
    void identityResolution();
    void itemWithoutContact();
    void rowShapes();
    void pageRowsShareConnectionsAndTexts();
    void conversationIdRequired();
    void hiddenRows_data();
    void hiddenRows();
    void rememberedProjections();
};
