// The run logs' clean-up keeps to its own files in its own folder.

#include "commands/run_log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

using namespace orvandel;

namespace {

struct Present {
    const char* name;
    enum Kind { File, LinkOut } kind = File;
    qint64 modifiedSecs = 0; // since the epoch; 0: left as made
};

struct CleanupCase {
    const char* name;
    std::vector<Present> extra; // beside kKept old logs of its own
    QStringList gone;           // of the extra files, and "OLDEST" for its own oldest
};

const CleanupCase kCases[] = {
    {"AUsersOwnLogsStay",
     {{"notes.log"}, {"server.log"}, {"backup.log"}, {"2026-01-01.log"}, {"20200101-000000-000Z-backup.log"}},
     {"OLDEST"}},
    {"ALocalTimeNameIsAgedByItsFileTime",
     {{"20991231-235959-999-00-backup.log", Present::File, 1'500'000'000}},
     {"20991231-235959-999-00-backup.log", "OLDEST"}},
    {"ALocalTimeNameOfNowStays", {{"20200102-000000-000-00-backup.log"}}, {"OLDEST", "SECOND"}},
    {"ASymlinkIsNeitherFollowedNorRemoved",
     {{"20000101-000000-000Z-00-backup.log", Present::LinkOut}},
     {"OLDEST"}},
};

std::string CaseName(const testing::TestParamInfo<CleanupCase>& info)
{
    return info.param.name;
}

void SetModified(const QString& path, qint64 secs)
{
    const timeval times[2] = {{time_t(secs), 0}, {time_t(secs), 0}};
    ASSERT_EQ(::utimes(QFile::encodeName(path).constData(), times), 0);
}

class RunLogCleanup : public testing::TestWithParam<CleanupCase> {};

TEST_P(RunLogCleanup, DropsOnlyItsOwnOldestLogs)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("log");
    const QString outside = dir.filePath("outside.txt");
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        QFile o(outside);
        ASSERT_TRUE(o.open(QIODevice::WriteOnly));
        o.write("someone else's");
    }
    // Its own, from 2020 in UTC, a day apart: the first is the oldest.
    QStringList own;
    for (int i = 0; i < RunLog::kKept; ++i) {
        own << QStringLiteral("202001%1-000000-000Z-00-backup.log").arg(i + 1, 2, 10, QLatin1Char('0'));
        QFile f(folder + '/' + own.back());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const Present& p : GetParam().extra) {
        const QString path = folder + '/' + p.name;
        if (p.kind == Present::LinkOut) {
            ASSERT_TRUE(QFile::link(outside, path));
            continue;
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        if (p.modifiedSecs != 0)
            SetModified(path, p.modifiedSecs);
    }
    QString mine;
    {
        RunLog log("backup", folder);
        mine = log.File();
    }
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(mine)) << "a run never drops its own log";
    EXPECT_TRUE(QFileInfo(mine).fileName().contains(QRegularExpression("^\\d{8}-\\d{6}-\\d{3}Z-00-backup\\.log$")))
        << mine.toStdString();
    QStringList expectedGone;
    for (const QString& g : GetParam().gone)
        expectedGone << (g == "OLDEST" ? own[0] : g == "SECOND" ? own[1] : g);
    QStringList gone;
    for (const QString& n : own)
        if (!QFileInfo(folder + '/' + n).exists())
            gone << n;
    for (const Present& p : GetParam().extra)
        if (!QFileInfo(folder + '/' + p.name).isSymLink() && !QFileInfo::exists(folder + '/' + p.name))
            gone << p.name;
    expectedGone.sort();
    gone.sort();
    EXPECT_EQ(gone, expectedGone);
    EXPECT_TRUE(QFileInfo::exists(outside));
    QFile o(outside);
    ASSERT_TRUE(o.open(QIODevice::ReadOnly));
    EXPECT_EQ(o.readAll(), "someone else's");
}

INSTANTIATE_TEST_SUITE_P(Folders, RunLogCleanup, testing::ValuesIn(kCases), CaseName);

TEST(RunLogFolder, ThroughASymlinkLeavesItsTargetsModeAlone)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath("shared");
    ASSERT_TRUE(QDir().mkpath(target));
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 0755), 0);
    const QString link = dir.filePath("log");
    ASSERT_TRUE(QFile::link(target, link));
    {
        RunLog log("backup", link);
        log.Line("x");
    }
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(target).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(RunLogFolder, OfItsOwnIsMadeOwnerOnly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.filePath("log");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    RunLog log("backup", folder);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
