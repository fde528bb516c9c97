#include "platform/progress_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvandel {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

ProgressDialog::ProgressDialog(QWidget* owner, const QString& title, std::function<void()> onCancel)
    : QDialog(owner), onCancel_(std::move(onCancel))
{
    setObjectName(QStringLiteral("progress"));
    setWindowTitle(QStringLiteral("Orvandel"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    title_ = MakeLabel(this, "progressTitle");
    title_->setText(title + QStringLiteral("……"));
    waiting_ = MakeLabel(this, "progressWaiting");
    waiting_->setText(QStringLiteral("正在等待上一个命令结束……"));
    database_ = MakeLabel(this, "progressDatabase");
    // A long name is cut, not a wider dialog.
    database_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    bar_->setAccessibleName(QStringLiteral("当前数据库的进度"));
    count_ = MakeLabel(this, "progressCount");
    elapsed_ = MakeLabel(this, "progressElapsed");
    messages_ = new QPlainTextEdit(this);
    messages_->setObjectName(QStringLiteral("progressMessages"));
    messages_->setReadOnly(true);
    messages_->setMaximumBlockCount(kShownLines);
    messages_->setAccessibleName(QStringLiteral("服务器消息"));
    messages_->setMinimumSize(420, 140);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("progressCancel"));
    cancel_->setAutoDefault(false);
    // The per-item rows keep their room while hidden: the dialog's size stays
    // what it was when the first item's status comes.
    for (QWidget* w : {static_cast<QWidget*>(database_), static_cast<QWidget*>(bar_), static_cast<QWidget*>(count_)}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
    }
    for (QWidget* w : {static_cast<QWidget*>(title_), static_cast<QWidget*>(waiting_),
                       static_cast<QWidget*>(database_), static_cast<QWidget*>(bar_),
                       static_cast<QWidget*>(count_), static_cast<QWidget*>(elapsed_),
                       static_cast<QWidget*>(messages_)})
        layout->addWidget(w);
    layout->addWidget(cancel_, 0, Qt::AlignRight);
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    ticker_.setInterval(1000);
    connect(&ticker_, &QTimer::timeout, this, [this] { ShowElapsed(); });
    SetWaiting(false);
}

void ProgressDialog::Start(const QElapsedTimer& clock)
{
    clock_ = clock;
    ShowElapsed();
    ticker_.start();
}

void ProgressDialog::SetWaiting(bool waiting)
{
    waitingNow_ = waiting;
    waiting_->setVisible(waiting);
    ShowProgress();
}

void ProgressDialog::AddLines(const QStringList& lines)
{
    if (!lines.isEmpty())
        messages_->appendPlainText(lines.join(QLatin1Char('\n')));
}

void ProgressDialog::SetStatus(const WorkStatus& status)
{
    status_ = status;
    ShowProgress();
}

void ProgressDialog::reject()
{
    // Esc and the close button cancel too; the dialog closes when the work ends.
    if (cancelled_)
        return;
    cancelled_ = true;
    cancel_->setEnabled(false);
    title_->setText(title_->text() + QStringLiteral("（正在取消）"));
    onCancel_();
}

void ProgressDialog::ShowProgress()
{
    const bool perItem = status_.total > 0 && !waitingNow_;
    database_->setVisible(perItem);
    count_->setVisible(perItem);
    bar_->setVisible(perItem && status_.percent >= 0);
    if (!perItem)
        return;
    const QString current = status_.current.isEmpty() ? QStringLiteral("—") : status_.current;
    database_->setText(database_->fontMetrics().elidedText(QStringLiteral("当前数据库：") + current, Qt::ElideMiddle,
                                                           std::max(database_->width(), messages_->minimumWidth())));
    bar_->setValue(std::max(status_.percent, 0));
    count_->setText(QStringLiteral("已完成：%1 / %2 个数据库").arg(status_.done).arg(status_.total));
}

void ProgressDialog::ShowElapsed()
{
    const qint64 s = clock_.isValid() ? clock_.elapsed() / 1000 : 0;
    elapsed_->setText(QStringLiteral("已用时间：%1:%2:%3")
                          .arg(s / 3600, 2, 10, QLatin1Char('0'))
                          .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                          .arg(s % 60, 2, 10, QLatin1Char('0')));
}

} // namespace orvandel
