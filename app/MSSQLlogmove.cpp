#include "app/MSSQLlogmove.h"

#include "app/check_list_box.h"
#include "app/window_fonts.h"
#include "commands/listing.h"
#include "commands/maintenance.h"
#include "commands/outcome.h"
#include "commands/run_log.h"
#include "commands/server_folders.h"
#include "connection/datalink.h"
#include "platform/accessible_link.h"
#include "platform/application.h"
#include "platform/click_filter.h"
#include "platform/services.h"

#include "orvandel_config.h"

#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

#include <optional>

TMSSQL* MSSQL = nullptr;

using namespace orvandel;

namespace {

// Designed at 96 pixels per inch; Qt scales these with each monitor's DPI.
constexpr int kClientWidth = 343;
constexpr int kClientHeight = 199;

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text,
                  std::optional<QFont> font = std::nullopt)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    if (font)
        label->setFont(*font);
    label->move(left, top);
    label->adjustSize(); // labels size themselves to their text, in their own font
    return label;
}

QPushButton* MakeButton(QWidget* parent, const char* name, int left, int top, int width, const QString& caption)
{
    auto* button = Make<QPushButton>(parent, name, left, top, width, 25);
    button->setText(caption);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QRadioButton* MakeRadio(QWidget* parent, const char* name, int top, const QString& caption)
{
    auto* radio = Make<QRadioButton>(parent, name, 22, top, 113, 17);
    radio->setText(caption);
    return radio;
}

// A command's progress, shown by the worker's dialog.
class ToDialog final : public CommandListener {
public:
    explicit ToDialog(WorkProgress& progress) : progress_(progress) {}
    void Line(const DiagRecord& record) override
    {
        progress_.Line(MessageLine(record), record.error ? WorkProgress::Kind::Error : WorkProgress::Kind::Information);
    }
    void Status(const ProgressStatus& s) override { progress_.Status(s); }

private:
    WorkProgress& progress_;
};

} // namespace

TMSSQL::TMSSQL(PlatformServices& services, QString dataLinkFileName, EnvironmentFactory environment, QWidget* parent)
    : QWidget(parent), services_(services), dataLinkFileName_(std::move(dataLinkFileName)), runner_(this)
{
    // Texts laid out before their widget has a font (a line edit's first
    // layout, the message boxes) use the application's: let that be the
    // window's too, rather than a face without Chinese that must fall back.
    QApplication::setFont(WindowFont());
    setObjectName(QStringLiteral("MSSQL"));

    // The query component first: when its environment cannot be created the
    // window is never built.
    qry1 = new AdoQuery(std::move(environment), this);
    qry1->setObjectName(QStringLiteral("qry1"));
    qry1->SqlAdd(QString::fromLatin1(kCatalogueQuery));
    ds1 = new TDataSource(qry1, this);
    ds1->setObjectName(QStringLiteral("ds1"));

    setWindowTitle(QStringLiteral("Orvandel"));
    setWindowIcon(ApplicationIcon());
    setFont(WindowFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    setMaximumSize(kClientWidth, kClientHeight);
    resize(kClientWidth, kClientHeight);
    move(536, 219);
    // The designed place, unless that lies partly off the screen (at 192 DPI
    // it is twice as far from the corner): then the least move that fits.
    FitOnScreen(this);
    ExposeWithRole(this, QAccessible::Window);

    // Created in this order, so that where two overlap the later lies above.
    lbl2 = MakeLabel(this, "lbl2", 199, 178, QStringLiteral(ORVANDEL_MAKER_URL), LinkFont());
    lbl2->setForegroundRole(QPalette::Highlight);
    lbl3 = MakeLabel(this, "lbl3", 287, 178, QStringLiteral("赞助作者"), LinkFont());
    lbl3->setForegroundRole(QPalette::Link); // the hyperlink colour

    btn1 = MakeButton(this, "btn1", 26, 1, 75, QStringLiteral("选择数据库"));
    连接数据库 = MakeButton(this, "连接数据库", 104, 1, 75, QStringLiteral("连接数据库"));
    chklst1 = Make<CheckListBox>(this, "chklst1", 26, 30, 153, 161);
    删除数据库日志 = MakeButton(this, "删除数据库日志", 199, 1, 95, QStringLiteral("删除数据库日志"));

    pnl1 = Make<QFrame>(this, "pnl1", 185, 32, 121, 137);
    pnl1->setFrameShape(QFrame::Panel);
    pnl1->setFrameShadow(QFrame::Raised);
    pnl1->setLineWidth(1);
    // A group of controls inside the window, not a window of its own.
    ExposeWithRole(pnl1, QAccessible::Grouping);
    lbl1 = MakeLabel(pnl1, "lbl1", 5, 112, QStringLiteral("路径:"));
    rb1 = MakeRadio(pnl1, "rb1", 63, QStringLiteral("完整备份"));
    rb2 = MakeRadio(pnl1, "rb2", 86, QStringLiteral("差异备份"));
    edt1 = Make<QLineEdit>(pnl1, "edt1", 35, 109, 81, 21);
    edt1->setText(QStringLiteral("D:\\Wexa"));
    rb3 = MakeRadio(pnl1, "rb3", 32, QStringLiteral("日志备份"));
    rb1->setChecked(true);

    Button1 = MakeButton(this, "Button1", 205, 33, 75, QStringLiteral("备份数据库"));

    setTabOrder(btn1, 连接数据库);
    setTabOrder(连接数据库, chklst1);
    setTabOrder(chklst1, 删除数据库日志);
    setTabOrder(删除数据库日志, rb1);
    setTabOrder(rb1, rb2);
    setTabOrder(rb2, edt1);
    setTabOrder(edt1, rb3);
    setTabOrder(rb3, Button1);
    btn1->setFocus(Qt::OtherFocusReason);

    const auto bind = [this](auto* sender, auto signal, void (TMSSQL::*handler)(QObject*)) {
        connect(sender, signal, this, [this, sender, handler] {
            RunHandler(services_, [this, sender, handler] { (this->*handler)(sender); });
        });
    };
    bind(btn1, &QPushButton::clicked, &TMSSQL::btn1Click);
    bind(连接数据库, &QPushButton::clicked, &TMSSQL::连接数据库Click);
    bind(删除数据库日志, &QPushButton::clicked, &TMSSQL::删除数据库日志Click);
    bind(Button1, &QPushButton::clicked, &TMSSQL::Button1Click);
    const auto follow2 = [this] { RunHandler(services_, [this] { lbl2Click(lbl2); }); };
    const auto follow3 = [this] { RunHandler(services_, [this] { lbl3Click(lbl3); }); };
    OnLeftClick(lbl2, follow2);
    OnLeftClick(lbl3, follow3);
    ExposeAsLink(lbl2, lbl2->text(), follow2);
    ExposeAsLink(lbl3, QStringLiteral(ORVANDEL_SPONSOR_URL), follow3);
    lbl1->setBuddy(edt1);
    OnLeftClick(edt1, [this] { RunHandler(services_, [this] { edt1Click(edt1); }); });
    installEventFilter(this);
}

bool TMSSQL::eventFilter(QObject* watched, QEvent* event)
{
    // Closing while work runs, given up on or not: the window closes now and
    // the work is cancelled; the runner's destructor waits for it, bounded.
    if (watched == this && event->type() == QEvent::Close && runner_.Busy())
        runner_.Shutdown();
    return QWidget::eventFilter(watched, event);
}

void TMSSQL::RunOnServer(const QString& title, std::function<void(CommandListener&)> work, bool cancelOnClose)
{
    runner_.Run({title, [query = qry1, work = std::move(work)](WorkProgress& progress) {
                     // A new command: an earlier command's cancel does not hold for it.
                     query->StartCommand();
                     ToDialog listener(progress);
                     work(listener);
                 },
                 [query = qry1] { query->Cancel(); }, QString::fromUtf8(kCancelledText), cancelOnClose});
}

TMSSQL::~TMSSQL()
{
    if (MSSQL == this)
        MSSQL = nullptr;
}

TBackupKind TMSSQL::SelectedKind() const
{
    if (rb1->isChecked())
        return TBackupKind::bkFull;
    if (rb2->isChecked())
        return TBackupKind::bkDifferential;
    return TBackupKind::bkLog;
}

void TMSSQL::btn1Click(QObject*)
{
    EnsureDataLinkFile(dataLinkFileName_);
    services_.OpenDataLinkEditor(dataLinkFileName_);
}

void TMSSQL::连接数据库Click(QObject*)
{
    // The list is emptied first, so that a failed listing leaves it empty.
    chklst1->Clear();
    connected_ = false;
    // Shared with the work: a listing given up while connecting still ends
    // later on the worker thread, and its names are then dropped.
    const auto listing = std::make_shared<DatabaseList>();
    RunOnServer(QStringLiteral("正在连接服务器并列出数据库"),
                [query = qry1, listing, dataLink = DataLinkPath(dataLinkFileName_)](CommandListener&) {
                    *listing = ListDatabases(*query, dataLink);
                });
    chklst1->SetList(std::move(*listing));
    connected_ = true;
}

void TMSSQL::删除数据库日志Click(QObject*)
{
    // Closing the window lets the batch end rather than stop it between
    // SIMPLE and FULL.
    const auto outcome = std::make_shared<ShrinkOutcome>();
    const auto table = std::make_shared<ReportTable>();
    const auto log = std::make_shared<RunLog>(QStringLiteral("shrink-log"));
    RunOnServer(QStringLiteral("正在删除数据库日志"),
                [query = qry1, databases = chklst1->List(), outcome, table, log](CommandListener& shown) {
                    LoggingListener l(shown, *log);
                    *outcome = RunLogShrink(*query, databases, l);
                    if (outcome->lookedUp)
                        *table = Table(outcome->report);
                }, false);
    ShowOutcome(QStringLiteral("删除日志成功！！"), *outcome, std::move(*table));
}

void TMSSQL::Button1Click(QObject*)
{
    const auto outcome = std::make_shared<BackupOutcome>();
    const auto table = std::make_shared<ReportTable>();
    const auto log = std::make_shared<RunLog>(QStringLiteral("backup"));
    RunOnServer(QStringLiteral("正在备份数据库"),
                [query = qry1, request = BackupRequest{chklst1->List(), edt1->text(), SelectedKind()}, outcome, table,
                 log](CommandListener& shown) {
                    LoggingListener l(shown, *log);
                    *outcome = RunBackup(*query, request, l);
                    if (outcome->lookedUp)
                        *table = Table(outcome->report);
                });
    ShowOutcome(QStringLiteral("备份成功！！"), *outcome, std::move(*table));
}

template <typename Outcome>
void TMSSQL::ShowOutcome(const QString& successText, const Outcome& outcome, ReportTable table)
{
    const bool failed = outcome.Failed();
    services_.ShowOutcome({failed, failed ? ErrorBoxText(outcome.failure) : successText, outcome.attention,
                           std::move(table),
                           outcome.report.recordsUnreadable.isEmpty() ? QString() : Details(outcome.report),
                           outcome.logFile});
}

void TMSSQL::lbl2Click(QObject*)
{
    services_.OpenAddress(lbl2->text());
}

void TMSSQL::lbl3Click(QObject*)
{
    services_.OpenAddress(QStringLiteral(ORVANDEL_SPONSOR_URL));
}

void TMSSQL::edt1Click(QObject*)
{
    if (!connected_) {
        SelectClientFolder({});
        return;
    }
    // The server writes the file: its folders are the ones to choose from.
    const auto browse = std::make_shared<std::optional<FolderBrowse>>();
    RunOnServer(QStringLiteral("正在读取服务器的文件夹"),
                [query = qry1, browse, pathBox = edt1->text()](CommandListener&) {
                    browse->emplace(BeginFolderBrowse(*query, pathBox));
                });
    if ((*browse)->first.Refused()) {
        SelectClientFolder(ServerFoldersRefusedText((*browse)->folders.Facts(), (*browse)->first.refusal));
        return;
    }
    if (const auto folder = services_.SelectListedDirectory(FolderSourceOf(browse)))
        edt1->setText(*folder);
}

FolderSource TMSSQL::FolderSourceOf(std::shared_ptr<std::optional<FolderBrowse>> browse)
{
    FolderSource source;
    source.title = (*browse)->folders.Title();
    source.start = (*browse)->start;
    source.parent = [browse](const QString& f) { return (*browse)->folders.Parent(f); };
    source.child = [browse](const QString& f, const QString& name) { return (*browse)->folders.Child(f, name); };
    source.list = [this, browse](const QString& folder) {
        // The start was listed with the facts, on the same click.
        FolderBrowse& b = **browse;
        const bool first = b.firstUnread && folder == b.start;
        b.firstUnread = false;
        if (first)
            return b.first;
        auto listing = std::make_shared<FolderListing>();
        try {
            RunOnServer(QStringLiteral("正在读取服务器的文件夹"), [query = qry1, browse, folder, listing](CommandListener&) {
                *listing = (*browse)->folders.List(*query, folder);
            });
        } catch (const std::exception& e) {
            // Inside the browser's own event loop: nothing may escape it.
            *listing = {{}, QString::fromUtf8(e.what())};
        }
        return *listing;
    };
    return source;
}

void TMSSQL::SelectClientFolder(const QString& why)
{
    if (!why.isEmpty())
        services_.ShowMessage(why);
    if (const auto folder = services_.SelectDirectory(ClientFoldersCaption()))
        edt1->setText(*folder);
}
