#include "app/MSSQLlogmove.h"

#include "app/check_list_box.h"
#include "batches/backup_batch.h"
#include "batches/command_report.h"
#include "batches/execute_batch.h"
#include "batches/log_shrink_batch.h"
#include "batches/name_list.h"
#include "connection/database_list.h"
#include "connection/datalink.h"
#include "platform/application.h"
#include "platform/click_filter.h"
#include "platform/font_config.h"
#include "platform/services.h"

#include "orvandel_config.h"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>

TMSSQL* MSSQL = nullptr;

using namespace orvandel;

namespace {

// Designed at 96 pixels per inch; Qt scales these with each monitor's DPI.
constexpr int kClientWidth = 343;
constexpr int kClientHeight = 199;

// The designed face where the system has it, else the nearest face it has:
// fontconfig alone would pick something wider than the layout allows. The
// face is settled once, here: a font that names a missing face sends every
// text layout through the fallback search again.
// The substitutes lead with the designed face's other names (SimSun for 宋体),
// so a plain look-up in the list of families does, without asking fontconfig
// to resolve aliases.
QString InstalledFace(const QString& designed, const QStringList& substitutes)
{
#ifndef _WIN32
    const QStringList installed = QFontDatabase::families();
    if (!installed.contains(designed, Qt::CaseInsensitive)) {
        for (const QString& face : substitutes)
            if (installed.contains(face, Qt::CaseInsensitive))
                return face;
    }
#else
    Q_UNUSED(substitutes);
#endif
    return designed;
}

const QString& WindowFace()
{
    static const QString face = InstalledFace(QStringLiteral("宋体"),
        {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC")});
    return face;
}

// As the system's font configuration asks for the window's face. The links'
// font takes it too: their Chinese is drawn in that face, and Qt hints a
// face that stands in for missing characters as it hints the font itself.
QFont::HintingPreference WindowHinting()
{
    static const QFont::HintingPreference hinting = ConfiguredHinting(WindowFace(), 13);
    return hinting;
}

QFont WindowFont()
{
    QFont font(WindowFace());
    font.setPixelSize(13);
    font.setStyleHint(QFont::AnyStyle, QFont::PreferMatch);
    font.setHintingPreference(WindowHinting());
    return font;
}

QFont LinkFont()
{
    static const QString face = InstalledFace(QStringLiteral("Tahoma"),
        {QStringLiteral("DejaVu Sans Condensed"), QStringLiteral("Liberation Sans Narrow")});
    QFont font(face);
    font.setPixelSize(11);
    font.setHintingPreference(WindowHinting());
    return font;
}

template <typename W>
W* Make(QWidget* parent, const char* name, int left, int top, int width, int height)
{
    auto* w = new W(parent);
    w->setObjectName(QString::fromUtf8(name));
    w->setGeometry(left, top, width, height);
    return w;
}

QLabel* MakeLabel(QWidget* parent, const char* name, int left, int top, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->move(left, top);
    label->adjustSize(); // labels size themselves to their text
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

// The listing runs on the worker thread; the names reach the list afterwards.
class CollectedNames final : public DatabaseListSink {
public:
    void Clear() override { names.clear(); }
    void Add(QString name) override { names << std::move(name); }
    QStringList names;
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

    // Created in this order, so that where two overlap the later lies above.
    lbl2 = MakeLabel(this, "lbl2", 199, 178, QStringLiteral(ORVANDEL_MAKER_URL));
    lbl2->setFont(LinkFont());
    lbl2->setForegroundRole(QPalette::Highlight);
    lbl3 = MakeLabel(this, "lbl3", 287, 178, QStringLiteral("赞助作者"));
    lbl3->setFont(LinkFont());
    lbl3->setForegroundRole(QPalette::Link); // the hyperlink colour

    btn1 = MakeButton(this, "btn1", 26, 1, 75, QStringLiteral("选择数据库"));
    连接数据库 = MakeButton(this, "连接数据库", 104, 1, 75, QStringLiteral("连接数据库"));
    chklst1 = Make<CheckListBox>(this, "chklst1", 26, 30, 153, 161);
    删除数据库日志 = MakeButton(this, "删除数据库日志", 199, 1, 95, QStringLiteral("删除数据库日志"));

    pnl1 = Make<QFrame>(this, "pnl1", 185, 32, 121, 137);
    pnl1->setFrameShape(QFrame::Panel);
    pnl1->setFrameShadow(QFrame::Raised);
    pnl1->setLineWidth(1);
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
    OnLeftClick(lbl2, [this] { RunHandler(services_, [this] { lbl2Click(lbl2); }); });
    OnLeftClick(lbl3, [this] { RunHandler(services_, [this] { lbl3Click(lbl3); }); });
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

void TMSSQL::RunOnServer(const QString& title, std::function<void(WorkProgress&)> work, QStringList databases,
                         bool percentages)
{
    runner_.Run({title, std::move(work), [query = qry1] { query->Cancel(); }, std::move(databases), percentages});
}

TMSSQL::~TMSSQL()
{
    if (MSSQL == this)
        MSSQL = nullptr;
}

std::vector<CheckListItem> TMSSQL::CheckListItems() const
{
    return chklst1->Items();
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
    // Shared with the work: a listing given up while connecting still ends
    // later on the worker thread, and its names are then dropped.
    const auto listed = std::make_shared<CollectedNames>();
    RunOnServer(QStringLiteral("正在连接服务器并列出数据库"),
                [query = qry1, listed, connectionString = DataLinkConnectionString(dataLinkFileName_)](WorkProgress&) {
                    ListDatabases(*query, connectionString, *listed);
                });
    chklst1->SetNames(std::move(listed->names));
}

void TMSSQL::删除数据库日志Click(QObject*)
{
    // The batch is built by the work: for every database of an instance it runs
    // to megabytes. The details are shared with the work, which a cancel may
    // leave running after the handler.
    const auto items = CheckListItems();
    const auto details = std::make_shared<QString>();
    RunOnServer(QStringLiteral("正在删除数据库日志"), [query = qry1, items, details](WorkProgress& progress) {
        const QString batch = BuildLogShrinkBatch(BuildQuotedNameList(items));
        *details = RunLogShrinkCommand(*query, batch, items, [&progress](const DiagRecord& m) { progress.Message(m); });
    }, CheckedNames(items));
    services_.ShowMessageWithDetails(QStringLiteral("删除日志成功！！"), *details);
}

void TMSSQL::Button1Click(QObject*)
{
    const auto items = CheckListItems();
    const auto details = std::make_shared<QString>();
    RunOnServer(QStringLiteral("正在备份数据库"), [query = qry1, items, folder = edt1->text(), kind = SelectedKind(),
                                            details](WorkProgress& progress) {
        const QString batch = BuildBackupBatch(BuildQuotedNameList(items), folder, kind);
        *details = RunBackupCommand(*query, batch, items, kind, [&progress](const DiagRecord& m) { progress.Message(m); });
    }, CheckedNames(items), true);
    services_.ShowMessageWithDetails(QStringLiteral("备份成功！！"), *details);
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
    if (const auto folder = services_.SelectDirectory(QStringLiteral("文件夹")))
        edt1->setText(*folder);
}
