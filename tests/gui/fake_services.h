#pragma once
// A desktop that records what the window asks of it.

#include "platform/services.h"

#include <QStringList>
#include <functional>
#include <optional>

class FakeServices final : public orvandel::PlatformServices {
public:
    void ShowMessage(const QString& text) override { messages << text; }
    void ShowErrorBox(const QString& text) override { errors << text; }
    void ShowMessageWithDetails(const QString& text, const QString& details) override
    {
        messages << text;
        messageDetails << details;
    }
    void ShowErrorBoxWithDetails(const QString& text, const QString& details) override
    {
        errors << text;
        errorDetails << details;
    }
    void ShowApplicationError(const QString& text) override { applicationErrors << text; }
    std::optional<QString> SelectDirectory(const QString& caption) override
    {
        browserCaptions << caption;
        return chosenFolder;
    }
    void OpenAddress(const QString& address) override { openedAddresses << address; }
    void OpenDataLinkEditor(const QString& path) override { editedFiles << path; }

    std::optional<QString> chosenFolder;
    QStringList messageDetails, errorDetails; // of the boxes shown with details, in order
    QStringList messages, errors, applicationErrors, browserCaptions, openedAddresses, editedFiles;
};
