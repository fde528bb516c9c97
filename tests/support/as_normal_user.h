#pragma once
// Tests of what a normal user can and cannot do must not run as root, who may
// write anywhere. RerunAsNormalUser() runs the current test again in a child
// process of this executable under the unprivileged user "nobody", and reports
// its result here; when the suite already runs as a normal user, the test runs
// in place.
//
//   TEST(Suite, Name) { ORVANDEL_AS_NORMAL_USER(); ...body... }

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace orvandel::test {

enum class Rerun { InPlace, Done, Impossible };

// InPlace: run the body here. Done: the child ran it and its result has been
// recorded. Impossible: root, but no unprivileged user to drop to, or one who
// cannot reach this executable.
inline Rerun RerunAsNormalUser(QString* why)
{
    if (::geteuid() != 0)
        return Rerun::InPlace;
    const passwd* user = ::getpwnam("nobody");
    if (!user || user->pw_uid == 0) {
        *why = QStringLiteral("running as root and there is no user \"nobody\" to drop to");
        return Rerun::Impossible;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromUtf8(test->test_suite_name()), QString::fromUtf8(test->name()));

    QProcess child;
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments({filter});
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs in the child between fork and exec: groups first, then the group,
    // then the user, as only root may change them.
    child.setChildProcessModifier([uid, gid] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(127);
    });
    child.start();
    // A build tree below a folder that only root may enter (such as /root):
    // the child runs from a copy that everyone may read.
    QTemporaryDir copyDir;
    if (!child.waitForStarted(-1)) {
        const QString copy = copyDir.filePath(QStringLiteral("as-normal-user"));
        const auto everyone = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::ExeOther;
        if (copyDir.isValid() && QFile::copy(child.program(), copy) && QFile::setPermissions(copy, everyone)
            && QFile::setPermissions(copyDir.path(), everyone)) {
            child.setProgram(copy);
            child.start();
        }
        if (!child.waitForStarted(-1)) {
            *why = QStringLiteral("running as root, and uid %1 cannot start %2: %3")
                       .arg(uid)
                       .arg(child.program(), child.errorString());
            return Rerun::Impossible;
        }
    }
    const bool finished = child.waitForFinished(-1);
    const QByteArray output = child.readAll();
    EXPECT_TRUE(finished && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0)
        << "as uid " << uid << ", the test failed:\n"
        << output.toStdString();
    // A child that ran nothing would pass silently.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    return Rerun::Done;
}

} // namespace orvandel::test

#define ORVANDEL_AS_NORMAL_USER()                                                                    \
    do {                                                                                             \
        QString orvandelWhy_;                                                                        \
        switch (::orvandel::test::RerunAsNormalUser(&orvandelWhy_)) {                                \
        case ::orvandel::test::Rerun::InPlace:                                                       \
            break;                                                                                   \
        case ::orvandel::test::Rerun::Done:                                                          \
            return;                                                                                  \
        case ::orvandel::test::Rerun::Impossible:                                                    \
            GTEST_SKIP() << orvandelWhy_.toStdString();                                              \
        }                                                                                            \
    } while (false)
