#pragma once
// The dialog a long command shows: the command, the item it works on now
// with its percentage, how many items are done, the time it has taken, and
// the most recent lines of what the work reports. It knows no server.
// UI thread only.

#include "platform/background.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QStringList>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace orvandel {

class ProgressDialog final : public QDialog {
public:
    // The lines it keeps; older ones scroll away.
    static constexpr int kShownLines = 5000;

    // title: what runs, e.g. "正在备份数据库". onCancel runs once, on the
    // first 取消, Esc or close button.
    ProgressDialog(QWidget* owner, const QString& title, std::function<void()> onCancel);

    // The elapsed time counts from the clock's start.
    void Start(const QElapsedTimer& clock);
    // While waiting, the dialog says that the previous command has not ended yet.
    void SetWaiting(bool waiting);
    // Lines in the order the work reported them.
    void AddLines(const QStringList& lines);
    void SetStatus(const WorkStatus& status);

    void reject() override;

private:
    void ShowProgress();
    void ShowElapsed();

    std::function<void()> onCancel_;
    WorkStatus status_;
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
