#pragma once
// The dialog a long command shows: the command, the database the batch works
// on now with its backup's percentage, how many checked databases are done,
// the time it has taken, and every message of the server as it arrives.
// UI thread only.

#include "dataaccess/errors.h"
#include "platform/batch_progress.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace orvandel {

struct ProgressPlan {
    QString command;      // what runs, e.g. "正在备份数据库"
    QStringList databases; // the checked databases in the batch's order; empty: no per-database lines
    bool percentages = false; // the server reports each database's percentage (backups)
};

class ProgressDialog final : public QDialog {
public:
    // onCancel runs once, on the first 取消, Esc or close button.
    ProgressDialog(QWidget* owner, ProgressPlan plan, std::function<void()> onCancel);

    // The elapsed time counts from the clock's start.
    void Start(const QElapsedTimer& clock);
    // While waiting, the dialog says that the previous command has not ended yet.
    void SetWaiting(bool waiting);
    // Messages in the order the server sent them.
    void AddMessages(const std::vector<DiagRecord>& records);

    void reject() override;

private:
    void ShowProgress();
    void ShowElapsed();

    ProgressPlan plan_;
    std::function<void()> onCancel_;
    BatchProgress progress_;
    QLabel* title_;
    QLabel* waiting_;
    QLabel* database_;
    QProgressBar* bar_;
    QLabel* count_;
    QLabel* elapsed_;
    QPlainTextEdit* messages_;
    QPushButton* cancel_;
    QTimer ticker_;
    QElapsedTimer clock_;
    bool cancelled_ = false;
    bool waitingNow_ = false;
};

} // namespace orvandel
