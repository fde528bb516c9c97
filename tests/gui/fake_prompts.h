#pragma once
// The data link editor's message boxes, recorded instead of shown.

#include "datalink/datalink_editor.h"

#include <QStringList>

struct Prompted {
    QStringList errors;
    QStringList information;
    QStringList confirmations;
    bool confirmAnswer = false;
};

class FakePrompts final : public orvandel::datalink::EditorPrompts {
public:
    explicit FakePrompts(Prompted* log) : log_(log) {}
    void Error(QWidget*, const QString& text) override { log_->errors << text; }
    void Information(QWidget*, const QString& text) override { log_->information << text; }
    bool Confirm(QWidget*, const QString& text) override
    {
        log_->confirmations << text;
        return log_->confirmAnswer;
    }

private:
    Prompted* log_;
};
