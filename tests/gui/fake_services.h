#pragma once
// A desktop that records what the window asks of it.

#include "platform/services.h"

#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

class FakeServices final : public orvandel::PlatformServices {
public:
    void ShowMessage(const QString& text) override { messages << text; }
    void ShowErrorBox(const QString& text) override { errors << text; }
    void ShowOutcome(const orvandel::BoxOutcome& o) override
    {
        (o.error ? errors : messages) << o.text;
        (o.error ? errorDetails : messageDetails) << (o.table.Empty() ? o.details : o.table.TabSeparated());
        (o.error ? errorAttentions : messageAttentions) << o.attention;
        tables.push_back(o.table);
        logFiles << o.logFile;
    }
    void ShowApplicationError(const QString& text) override { applicationErrors << text; }
    std::optional<QString> SelectDirectory(const QString& caption) override
    {
        browserCaptions << caption;
        return chosenFolder;
    }
    // Records whose folders it was asked for, lists each folder the test
    // names in browseTo (as a user opening them in turn) and returns
    // chosenListedFolder.
    std::optional<QString> SelectListedDirectory(const orvandel::FolderSource& source) override
    {
        listedTitles << source.title;
        listedStarts << source.start;
        listings.push_back(source.list(source.start));
        for (const QString& folder : browseTo)
            listings.push_back(source.list(folder));
        return chosenListedFolder;
    }
    void OpenAddress(const QString& address) override { openedAddresses << address; }
    void OpenDataLinkEditor(const QString& path) override { editedFiles << path; }

    std::optional<QString> chosenFolder;
    std::optional<QString> chosenListedFolder;
    QStringList browseTo;
    QStringList listedTitles, listedStarts;
    std::vector<orvandel::FolderListing> listings;
    // Of the boxes shown for an outcome, in order: the table as text (or the
    // details where there is none), the attention line, the table.
    QStringList messageDetails, errorDetails;
    QStringList messageAttentions, errorAttentions;
    std::vector<orvandel::ReportTable> tables;
    QStringList logFiles;
    QStringList messages, errors, applicationErrors, browserCaptions, openedAddresses, editedFiles;
};
