#include "dataaccess/odbc_target.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace orvandel;

namespace {

// The driver odbcinst.ini names is read through the installer library,
// which the program loads only when a connection first needs the driver.
TEST(FreeTdsDriverLibrary, TakesTheDriverThatOdbcinstIniNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile ini(QDir(dir.path()).filePath("odbcinst.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[FreeTDS]\nDescription = test\nDriver = /opt/test/libtdsodbc-named.so\n");
    ini.close();
    const bool wasSet = qEnvironmentVariableIsSet("ODBCSYSINI");
    const QByteArray was = qgetenv("ODBCSYSINI");
    qputenv("ODBCSYSINI", QFile::encodeName(dir.path()));
    const QString library = FreeTdsDriverLibrary();
    if (wasSet)
        qputenv("ODBCSYSINI", was);
    else
        qunsetenv("ODBCSYSINI");
    EXPECT_EQ(library, QStringLiteral("/opt/test/libtdsodbc-named.so"));
}

} // namespace
