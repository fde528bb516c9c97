#include "tests/unit/build_texts.h"

#include "connection/datalink.h"
#include "tests/support/qt_printers.h"

#include <QFile>
#include <gtest/gtest.h>
#include <functional>

namespace {

struct HeaderCase {
    const char* name; // the folder the build wrote the header and the raw values to
    std::function<std::vector<BuildText>()> texts;
};

class ConfiguredHeader : public testing::TestWithParam<HeaderCase> {};

TEST_P(ConfiguredHeader, CarriesEveryTextByteForByte)
{
    const std::vector<BuildText> texts = GetParam().texts();
    ASSERT_EQ(texts.size(), 5u);
    for (const BuildText& t : texts) {
        QFile raw(QStringLiteral(ORVANDEL_BUILD_TEXTS_DIR "/%1/expected/%2")
                      .arg(QLatin1String(GetParam().name), QLatin1String(t.name)));
        ASSERT_TRUE(raw.open(QIODevice::ReadOnly)) << raw.fileName().toStdString();
        const QByteArray expected = raw.readAll();
        EXPECT_EQ(t.narrow, expected) << t.name;
        EXPECT_EQ(t.wide.toUtf8(), expected) << t.name;
        EXPECT_EQ(t.wide, QString::fromUtf8(expected)) << t.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, ConfiguredHeader,
                         testing::Values(HeaderCase{"windows", WindowsBuildTexts}, HeaderCase{"odd", OddBuildTexts}),
                         [](const auto& info) { return std::string(info.param.name); });

const BuildText& Named(const std::vector<BuildText>& texts, const char* name)
{
    for (const BuildText& t : texts)
        if (qstrcmp(t.name, name) == 0)
            return t;
    throw std::logic_error(name);
}

TEST(WindowsDataLinkFile, KeepsItsBackslashesInThePathAndTheConnectionString)
{
    const QString path = Named(WindowsBuildTexts(), "DATALINK_FILE").wide;
    EXPECT_EQ(path, u"C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl");
    EXPECT_EQ(path.size(), 50);
    EXPECT_EQ(path.count(u'\\'), 3);
    const QString connection = orvandel::DataLinkConnectionString(path);
    EXPECT_EQ(connection, u"FILE NAME=C:\\Program Files (x86)\\Internet Explorer\\MSSQL.udl");
    EXPECT_EQ(connection.size(), 60);
}

TEST(OddTexts, ArriveWithTheirEscapesQuotesSeparatorsAndUnicodeUntouched)
{
    const std::vector<BuildText> odd = OddBuildTexts();
    EXPECT_EQ(Named(odd, "DATALINK_FILE").wide, u"\\\\服务器\\共享 目录\\Ünïcødé\\x41\\MSSQL.udl");
    EXPECT_EQ(Named(odd, "SPONSOR_URL").wide, u"https://orvandel.example/赞助\?a=1;b=\"2\"&c=\\u0041");
    EXPECT_EQ(Named(odd, "MAKER_URL").wide, u"tab\there ?\?/ trigraph");
    EXPECT_EQ(Named(odd, "VERSION").wide, u"1.2.3-\"beta\"\\n");
    EXPECT_EQ(Named(odd, "FREETDS_FALLBACK").wide, u"/opt/free tds/lib;odbc/libtdsodbc.so");
}

} // namespace
