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
    qputenv("ODBCSYSINI", QFile::encodeName(dir.path()));
    EXPECT_EQ(FreeTdsDriverLibrary(), QStringLiteral("/opt/test/libtdsodbc-named.so"));
}

} // namespace
