/*
 * Declares the Qt Test class whose private slots check how workspace message records are read.
 */
#pragma once

#include <QObject>

// Declared apart so that moc never reads the JSON fixtures of the tests.
class MessageRecordsTest final : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a slot with the _data suffix first and then its partner once per row, so the
    // two names must change together.
    void workspaceChecks_data();
    void workspaceChecks();
    void authorChecks_data();
    void authorChecks();
    void maskedMessage();
    void effectiveTypes_data();
    void effectiveTypes();
    void texts();
    void rareTexts();
    void ownTexts();
    void pageAsRowsAlone();
    void times();
    void livePage();
    void livePageMap();
    void pageTextBlocks();
    void archivePage();
    void quotes();
    void descriptors();
    void mediaUrls();
    void safeMetadata();
    void safeMetadataMapOrder();
    void failureLabels_data();
    void failureLabels();
    void templateBodyOnlyRule_data();
    void templateBodyOnlyRule();
    void sharedContacts();
};
