#include "dataaccess/connection_properties.h"
#include "dataaccess/datalink_file.h"
#include "dataaccess/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>

namespace {

using namespace orvandel;
using ::testing::HasSubstr;

// Files as the Windows data link editor saved them (hex of the whole file).
const QByteArray kWindowsSqlLogin = QByteArray::fromHex(
    "fffe5b006f006c006500640062005d000d000a003b002000450076006500720079007400680069006e00670020006100"
    "66007400650072002000740068006900730020006c0069006e006500200069007300200061006e0020004f004c004500"
    "200044004200200069006e006900740073007400720069006e0067000d000a00500072006f0076006900640065007200"
    "3d00530051004c004f004c004500440042002e0031003b00500061007300730077006f00720064003d00730065006300"
    "7200650074003b005000650072007300690073007400200053006500630075007200690074007900200049006e006600"
    "6f003d0054007200750065003b0055007300650072002000490044003d00730061003b0049006e006900740069006100"
    "6c00200043006100740061006c006f0067003d006d00610073007400650072003b004400610074006100200053006f00"
    "75007200630065003d006400620068006f00730074000d000a00");
const QString kSqlLoginInit = QStringLiteral(
    "Provider=SQLOLEDB.1;Password=secret;Persist Security Info=True;User ID=sa;Initial Catalog=master;"
    "Data Source=dbhost");

const QByteArray kWindowsIntegrated = QByteArray::fromHex(
    "fffe5b006f006c006500640062005d000d000a003b002000450076006500720079007400680069006e00670020006100"
    "66007400650072002000740068006900730020006c0069006e006500200069007300200061006e0020004f004c004500"
    "200044004200200069006e006900740073007400720069006e0067000d000a00500072006f0076006900640065007200"
    "3d00530051004c004f004c004500440042002e0031003b0049006e007400650067007200610074006500640020005300"
    "65006300750072006900740079003d0053005300500049003b0050006500720073006900730074002000530065006300"
    "75007200690074007900200049006e0066006f003d00460061006c00730065003b0049006e0069007400690061006c00"
    "200043006100740061006c006f0067003d006d00610073007400650072003b004400610074006100200053006f007500"
    "7200630065003d002e000d000a00");
const QString kIntegratedInit = QStringLiteral(
    "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;Initial Catalog=master;"
    "Data Source=.");

QByteArray Utf16Le(const QString& s, bool bom = true)
{
    QByteArray b = bom ? QByteArray("\xFF\xFE", 2) : QByteArray();
    for (QChar c : s) {
        b.append(char(c.unicode() & 0xFF));
        b.append(char(c.unicode() >> 8));
    }
    return b;
}

struct WindowsFile {
    const char* name;
    QByteArray bytes;
    QString init;
};

class WindowsWritten : public ::testing::TestWithParam<WindowsFile> {};

TEST_P(WindowsWritten, DecodesToItsInitString)
{
    EXPECT_EQ(DecodeDataLinkFile(GetParam().bytes, QStringLiteral("x.udl")), GetParam().init);
}

TEST_P(WindowsWritten, EncodesBackByteForByte)
{
    EXPECT_EQ(EncodeDataLinkFile(GetParam().init).toHex(), GetParam().bytes.toHex());
}

const WindowsFile kWindowsFiles[] = {
    {"SqlLogin", kWindowsSqlLogin, kSqlLoginInit},
    {"IntegratedSecurity", kWindowsIntegrated, kIntegratedInit},
};

INSTANTIATE_TEST_SUITE_P(Files, WindowsWritten, ::testing::ValuesIn(kWindowsFiles),
                         [](const auto& info) { return std::string(info.param.name); });

const QString kHeader = QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n");

struct Accepted {
    const char* name;
    QString text; // after the BOM
    QString init;
};

class AcceptedVariants : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedVariants, YieldTheTrimmedInitString)
{
    EXPECT_EQ(DecodeDataLinkFile(Utf16Le(GetParam().text), QStringLiteral("x.udl")), GetParam().init);
}

// Written by hand in UTF-8, with its mark or without, the same text reads the same.
TEST_P(AcceptedVariants, ReadTheSameInUtf8)
{
    const QByteArray utf8 = GetParam().text.toUtf8();
    EXPECT_EQ(DecodeDataLinkFile("\xEF\xBB\xBF" + utf8, QStringLiteral("x.udl")), GetParam().init);
    // Without a mark a NUL says UTF-16, and is refused as such (MalformedFiles).
    if (!utf8.contains('\0')) {
        EXPECT_EQ(DecodeDataLinkFile(utf8, QStringLiteral("x.udl")), GetParam().init);
    }
}

const Accepted kAccepted[] = {
    {"NoFinalLineBreak", kHeader + QStringLiteral("Provider=SQLOLEDB.1;Data Source=a"),
     QStringLiteral("Provider=SQLOLEDB.1;Data Source=a")},
    {"BlanksAroundInitString", kHeader + QStringLiteral("  \tProvider=SQLOLEDB.1;Data Source=a \t\r\n\r\n"),
     QStringLiteral("Provider=SQLOLEDB.1;Data Source=a")},
    {"BareLineFeeds", QStringLiteral("[oledb]\n; comment\nProvider=SQLOLEDB.1\n"), QStringLiteral("Provider=SQLOLEDB.1")},
    {"SectionInOtherCase", QStringLiteral("[OLEDB]\r\n; x\r\nData Source=a\r\n"), QStringLiteral("Data Source=a")},
    {"HeaderOnly", kHeader, QString()},
    {"ChineseValue", kHeader + QStringLiteral("Initial Catalog=销售库\r\n"), QStringLiteral("Initial Catalog=销售库")},
    // As an older writer left a password ending in an ideographic space: only ASCII blanks are trimmed.
    {"UnicodeBlankAtTheEnd", kHeader + QStringLiteral("Password=pass\u3000\r\n"), QStringLiteral("Password=pass\u3000")},
    {"NulInValue", kHeader + QStringLiteral("Password=a") + QChar(0) + QStringLiteral("b\r\n"),
     QStringLiteral("Password=a") + QChar(0) + QStringLiteral("b")},
    {"SurrogatePair", kHeader + QStringLiteral("Password=😀\r\n"), QStringLiteral("Password=😀")},
    {"CommentAfterABlankLine", QStringLiteral("[oledb]\r\n; one\r\n\r\n; two\r\nData Source=a\r\n"),
     QStringLiteral("Data Source=a")},
    {"CommentLinesSkipped", QStringLiteral("[oledb]\r\n; one\r\n  ; two\r\n\r\nData Source=a\r\n\r\n"),
     QStringLiteral("Data Source=a")},
};

INSTANTIATE_TEST_SUITE_P(Variants, AcceptedVariants, ::testing::ValuesIn(kAccepted),
                         [](const auto& info) { return std::string(info.param.name); });

struct Malformed {
    const char* name;
    QByteArray bytes;
    const char* message; // part of what the error says, after the file name
};

class MalformedFiles : public ::testing::TestWithParam<Malformed> {};

TEST_P(MalformedFiles, AreRefusedNamingFileAndFault)
{
    try {
        DecodeDataLinkFile(GetParam().bytes, QStringLiteral("/etc/orvandel/MSSQL.udl"));
        FAIL() << "accepted";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("\"/etc/orvandel/MSSQL.udl\""));
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().message));
    }
}

const Malformed kMalformed[] = {
    {"ZeroBytes", QByteArray(), "is empty (0 bytes)"},
    {"OddLength", Utf16Le(kHeader + QStringLiteral("Data Source=a")) + QByteArray("\0", 1), "odd length"},
    {"NoBom", Utf16Le(kHeader + QStringLiteral("Data Source=a"), false), "no byte-order mark"},
    {"BigEndian", QByteArray("\xFE\xFF\0[\0o", 6), "big-endian"},
    {"NoHeader", Utf16Le(QStringLiteral("Provider=SQLOLEDB.1;Data Source=a\r\n")), "no \"[oledb]\" header"},
    {"BomOnly", QByteArray("\xFF\xFE", 2), "no \"[oledb]\" header"},
    {"TwoInitStrings", Utf16Le(kHeader + QStringLiteral("Data Source=a\r\nData Source=b\r\n")), "holds 2 lines"},
    {"SecondByteOrderMark", Utf16Le(QStringLiteral("\uFEFF") + kHeader + QStringLiteral("Data Source=a")),
     "no \"[oledb]\" header"},
    {"LoneHighSurrogate", Utf16Le(kHeader + QStringLiteral("Password=a") + QChar(0xD83D) + QStringLiteral("b")),
     "is not valid UTF-16 text: the unit at byte 148"},
    {"LoneLowSurrogateAtEnd", Utf16Le(kHeader + QStringLiteral("Password=a") + QChar(0xDE00)), "half of a surrogate pair"},
    {"ReversedPair", Utf16Le(kHeader + QStringLiteral("Password=") + QChar(0xDE00) + QChar(0xD83D)), "half of a surrogate pair"},
    // Neither UTF-16LE nor UTF-8: Latin-1 and cut UTF-8.
    {"Latin1", QByteArray("[oledb]\r\n; x\r\nInitial Catalog=caf\xE9\r\n"), "nor UTF-8 text"},
    {"CutUtf8", QByteArray("[oledb]\r\n; x\r\nInitial Catalog=\xE9\x94"), "nor UTF-8 text"},
    {"Utf8WithNul", QByteArray("[oledb]\r\n; x\r\nData Source=a\0b\r\n", 31), "no byte-order mark"},
    {"Utf8WithSecondMark", QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF[oledb]\r\n; x\r\nData Source=a\r\n"),
     "no \"[oledb]\" header"},
    {"OverOneMebibyte", Utf16Le(kHeader + QStringLiteral("Password=") + QString(600'000, u'x')),
     "is 1200146 bytes long; a data link file is at most 1048576 bytes (1 MiB)"},
};

INSTANTIATE_TEST_SUITE_P(Files, MalformedFiles, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

// A newer provider's file with empty settings, saved by the Windows editor:
// read, taken apart and written again, it comes back byte for byte.
const QString kWindowsEmptySettings = QStringLiteral(
    "Provider=MSOLEDBSQL.1;Integrated Security=SSPI;Persist Security Info=False;User ID=\"\";"
    "Initial Catalog=master;Data Source=dbhost;Initial File Name=\"\";Server SPN=\"\";Authentication=\"\";"
    "Access Token=\"\"");

TEST(DataLinkFormat, EmptySettingsAreWrittenBackByteForByte)
{
    const QByteArray windows = Utf16Le(kHeader + kWindowsEmptySettings + QStringLiteral("\r\n"));
    const QString init = DecodeDataLinkFile(windows, QStringLiteral("x.udl"));
    const auto properties = ConnectionProperties::Parse(init);
    EXPECT_EQ(properties.Value(QStringLiteral("Server SPN")), QString());
    EXPECT_EQ(EncodeDataLinkFile(properties.ToString()).toHex(), windows.toHex());
}

// Every cut of a saved file is refused with a reason, or gives a prefix of its
// init string: never anything else.
TEST(DataLinkFormat, TruncatedFilesAreRefusedOrGiveAPrefix)
{
    const QString path = QStringLiteral("/etc/orvandel/MSSQL.udl");
    for (qsizetype length = 0; length <= kWindowsSqlLogin.size(); ++length) {
        try {
            const QString init = DecodeDataLinkFile(kWindowsSqlLogin.left(length), path);
            EXPECT_TRUE(kSqlLoginInit.startsWith(init)) << "cut at " << length << ": " << init.toStdString();
            if (length == kWindowsSqlLogin.size())
                EXPECT_EQ(init, kSqlLoginInit);
        } catch (const DataLinkError& e) {
            EXPECT_THAT(e.message().toStdString(), HasSubstr("\"/etc/orvandel/MSSQL.udl\""));
            EXPECT_NE(length, kWindowsSqlLogin.size()) << e.message().toStdString();
            if (length % 2 != 0)
                EXPECT_THAT(e.message().toStdString(), HasSubstr("odd length"));
        }
    }
}

// What the file could not give back is refused when it is written, not lost.
struct Unencodable {
    const char* name;
    QString init;
    const char* message;
};

class UnencodableInitStrings : public ::testing::TestWithParam<Unencodable> {};

TEST_P(UnencodableInitStrings, AreRefusedByTheWriter)
{
    try {
        EncodeDataLinkFile(GetParam().init);
        FAIL() << "written";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().message));
    }
}

const Unencodable kUnencodable[] = {
    {"LineFeed", QStringLiteral("Password=\"a\nb\""), "line break"},
    {"CarriageReturn", QStringLiteral("Password=\"a\rb\""), "line break"},
    {"LoneSurrogate", QStringLiteral("Password=a") + QChar(0xD800), "surrogate pair"},
};

INSTANTIATE_TEST_SUITE_P(InitStrings, UnencodableInitStrings, ::testing::ValuesIn(kUnencodable),
                         [](const auto& info) { return std::string(info.param.name); });

// A value of any characters survives the whole way: written by the writer,
// saved in the file, read and parsed again; or the writer refuses it.
TEST(DataLinkFormat, GeneratedValuesSurviveTheFileOrAreRefused)
{
    const std::vector<QString> alphabet{
        QStringLiteral(" "),  QStringLiteral("\t"), QStringLiteral("\r"),     QStringLiteral("\n"),
        QStringLiteral("\v"), QStringLiteral("\f"), QStringLiteral("="),      QStringLiteral(";"),
        QStringLiteral("\""), QStringLiteral("'"),  QStringLiteral("\u3000"), QStringLiteral("\u00A0"),
        QStringLiteral("\uFEFF"), QString(QChar(0)), QString(QChar(0xD800)), QStringLiteral("😀"),
        QStringLiteral("a"), QStringLiteral("["), QStringLiteral("中"),
    };
    std::mt19937 random(1216);
    std::uniform_int_distribution<int> length(0, 10);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    int refused = 0;
    for (int round = 0; round < 3000; ++round) {
        QString value;
        for (int n = length(random); n > 0; --n)
            value += alphabet[pick(random)];
        ConnectionProperties p;
        p.Set(QStringLiteral("Password"), value);
        p.Set(QStringLiteral("Data Source"), QStringLiteral("dbhost"));
        QByteArray bytes;
        try {
            bytes = EncodeDataLinkFile(p.ToString());
        } catch (const DataLinkError&) {
            ++refused;
            const bool unwritable = value.contains(u'\n') || value.contains(u'\r') || value.contains(QChar(0xD800));
            EXPECT_TRUE(unwritable) << "refused " << value.toStdString();
            continue;
        }
        const auto back = ConnectionProperties::Parse(DecodeDataLinkFile(bytes, QStringLiteral("x.udl")));
        ASSERT_EQ(back.Value(QStringLiteral("Password")), value);
    }
    EXPECT_GT(refused, 0);
    EXPECT_LT(refused, 3000);
}

class DataLinkFileSize : public ::testing::Test {
protected:
    QString Write(const QByteArray& bytes)
    {
        QFile f(dir_.filePath(QStringLiteral("MSSQL.udl")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        EXPECT_EQ(f.write(bytes), bytes.size());
        return f.fileName();
    }
    QTemporaryDir dir_;
};

TEST_F(DataLinkFileSize, AFileAboveOneMebibyteIsRefusedNamingFileAndSize)
{
    const QString path = Write(QByteArray(kMaxDataLinkFileBytes + 2, 'x'));
    try {
        ReadDataLinkFile(path);
        FAIL() << "read";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr("\"" + path.toStdString() + "\""));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("is 1048578 bytes long"));
        EXPECT_LT(e.message().size(), 300);
    }
}

TEST_F(DataLinkFileSize, AFileOfExactlyOneMebibyteIsRead)
{
    QString init = QStringLiteral("Provider=SQLOLEDB.1;Data Source=dbhost;Password=");
    const QByteArray frame = EncodeDataLinkFile(init);
    init += QString((kMaxDataLinkFileBytes - frame.size()) / 2, u'p');
    const QByteArray bytes = EncodeDataLinkFile(init);
    ASSERT_EQ(bytes.size(), kMaxDataLinkFileBytes);
    EXPECT_EQ(ReadDataLinkFile(Write(bytes)), init);
}

TEST(ReadDataLinkFile, MissingFileIsNamed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("absent.udl"));
    try {
        ReadDataLinkFile(path);
        FAIL() << "read a missing file";
    } catch (const DataLinkError& e) {
        EXPECT_THAT(e.message().toStdString(), HasSubstr(path.toStdString()));
        EXPECT_THAT(e.message().toStdString(), HasSubstr("does not exist"));
    }
}

TEST(ReadDataLinkFile, FolderIsRefused)
{
    QTemporaryDir dir;
    EXPECT_THROW(ReadDataLinkFile(dir.path()), DataLinkError);
}

TEST(ReadDataLinkFile, ReadsWhatWindowsWrote)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("MSSQL.udl")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kWindowsSqlLogin);
    f.close();
    EXPECT_EQ(ReadDataLinkFile(f.fileName()), kSqlLoginInit);
}

TEST(ReadDataLinkFile, EmptyFileAsCreatedByTheProgramIsRefused)
{
    QTemporaryDir dir;
    QFile f(dir.filePath(QStringLiteral("MSSQL.udl")));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_THROW(ReadDataLinkFile(f.fileName()), DataLinkError);
}

} // namespace

namespace {

// What lies at the path is looked at before it is opened: a FIFO would keep
// the reader waiting for a writer. The mode is the opened file's.
struct KindCase {
    const char* name;
    enum class Kind { File, Fifo, Folder } kind;
    const char* refusal; // nullptr: read
};

class FileKinds : public ::testing::TestWithParam<KindCase> {};

TEST_P(FileKinds, OnlyARegularFileIsRead)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("MSSQL.udl"));
    switch (GetParam().kind) {
    case KindCase::Kind::File: {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(EncodeDataLinkFile(QStringLiteral("Data Source=a")));
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);
        break;
    }
    case KindCase::Kind::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        break;
    case KindCase::Kind::Folder:
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("MSSQL.udl")));
        break;
    }
    DataLinkFileFacts facts;
    try {
        EXPECT_EQ(ReadDataLinkFile(path, &facts), QStringLiteral("Data Source=a"));
        EXPECT_EQ(GetParam().refusal, nullptr) << "read";
        EXPECT_EQ(facts.mode, 0640);
    } catch (const DataLinkError& e) {
        ASSERT_NE(GetParam().refusal, nullptr) << e.message().toStdString();
        EXPECT_THAT(e.message().toStdString(), HasSubstr(GetParam().refusal));
    }
}

const KindCase kKinds[] = {
    {"RegularFile", KindCase::Kind::File, nullptr},
    {"Fifo", KindCase::Kind::Fifo, "is not a regular file"},
    {"Folder", KindCase::Kind::Folder, "is a folder"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, FileKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
