#include "platform/font_config.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

using namespace orvandel;

namespace {

// A configuration of the test's own: the system's fonts, and one rule of the
// kind a font package ships, saying that one face is not to be hinted.
class FontConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        const QString file = QDir(dir_.path()).filePath("fonts.conf");
        QFile conf(file);
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(QStringLiteral(
                       "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                       "  <dir>/usr/share/fonts</dir>\n  <cachedir>%1</cachedir>\n"
                       "  <match target=\"font\">\n"
                       "    <test name=\"family\"><string>DejaVu Sans</string></test>\n"
                       "    <edit name=\"hinting\" mode=\"assign\"><bool>false</bool></edit>\n"
                       "  </match>\n</fontconfig>\n")
                       .arg(QDir(dir_.path()).filePath("cache"))
                       .toUtf8());
        conf.close();
        previous_ = FcConfigReference(nullptr);
        FcConfig* config = FcConfigCreate();
        ASSERT_TRUE(FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(QFile::encodeName(file).constData()),
                                         FcTrue));
        ASSERT_TRUE(FcConfigBuildFonts(config));
        ASSERT_TRUE(FcConfigSetCurrent(config));
        FcConfigDestroy(config); // the library holds its own reference now
    }
    void TearDown() override
    {
        if (previous_) {
            FcConfigSetCurrent(previous_);
            FcConfigDestroy(previous_);
        }
    }

    QTemporaryDir dir_;
    FcConfig* previous_ = nullptr; // the process's configuration before the test's
};

TEST_F(FontConfigTest, AFaceTheConfigurationSaysNotToHintIsNotHintedAndOthersKeepTheDefault)
{
    struct Case {
        const char* family;
        int pixelSize;
        QFont::HintingPreference expected;
    } const cases[] = {
        {"DejaVu Sans", 13, QFont::PreferNoHinting},
        {"DejaVu Sans", 11, QFont::PreferNoHinting},
        {"DejaVu Sans Mono", 13, QFont::PreferDefaultHinting},
        {"DejaVu Serif", 11, QFont::PreferDefaultHinting},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConfiguredHinting(QString::fromLatin1(c.family), c.pixelSize), c.expected)
            << c.family << " at " << c.pixelSize << " px";
}

TEST_F(FontConfigTest, TheWarmupLeavesTheConfigurationInUse)
{
    // Reading ahead on another thread must not replace what is current.
    FcConfig* before = FcConfigGetCurrent();
    {
        FontConfigWarmup warmup;
        warmup.Wait();
    }
    EXPECT_EQ(FcConfigGetCurrent(), before);
    EXPECT_EQ(ConfiguredHinting(QStringLiteral("DejaVu Sans"), 13), QFont::PreferNoHinting);
}

} // namespace
