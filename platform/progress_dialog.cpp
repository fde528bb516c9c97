#include "platform/progress_dialog.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvandel {

namespace {

QLabel* MakeLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

} // namespace

ProgressDialog::ProgressDialog(QWidget* owner, ProgressPlan plan, std::function<void()> onCancel)
    : QDialog(owner), plan_(std::move(plan)), onCancel_(std::move(onCancel)), progress_(plan_.databases)
{
    setObjectName(QStringLiteral("progress"));
    setWindowTitle(QStringLiteral("Orvandel"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    title_ = MakeLabel(this, "progressTitle");
    title_->setText(plan_.command + QStringLiteral("……"));
    waiting_ = MakeLabel(this, "progressWaiting");
    waiting_->setText(QStringLiteral("正在等待上一个命令结束……"));
    database_ = MakeLabel(this, "progressDatabase");
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("progressBar"));
    bar_->setRange(0, 100);
    count_ = MakeLabel(this, "progressCount");
    elapsed_ = MakeLabel(this, "progressElapsed");
    messages_ = new QPlainTextEdit(this);
    messages_->setObjectName(QStringLiteral("progressMessages"));
    messages_->setReadOnly(true);
    messages_->setMinimumSize(420, 140);
    cancel_ = new QPushButton(QStringLiteral("取消"), this);
    cancel_->setObjectName(QStringLiteral("progressCancel"));
    cancel_->setAutoDefault(false);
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

void ProgressDialog::AddMessages(const std::vector<DiagRecord>& records)
{
    if (records.empty())
        return;
    QStringList lines;
    bool changed = false;
    for (const DiagRecord& r : records) {
        lines << r.message;
        changed |= progress_.Take(r);
    }
    messages_->appendPlainText(lines.join(QLatin1Char('\n')));
    if (changed)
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
    const bool perDatabase = !plan_.databases.isEmpty() && !waitingNow_;
    database_->setVisible(perDatabase);
    count_->setVisible(perDatabase);
    bar_->setVisible(perDatabase && plan_.percentages);
    if (!perDatabase)
        return;
    const QString current = progress_.Current();
    database_->setText(QStringLiteral("当前数据库：") + (current.isEmpty() ? QStringLiteral("—") : current));
    bar_->setValue(progress_.Percent());
    count_->setText(QStringLiteral("已完成：%1 / %2 个数据库").arg(progress_.Done()).arg(progress_.Total()));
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
