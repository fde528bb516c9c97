#pragma once
// The texts of one configured header, as the program takes them: through
// QStringLiteral (UTF-16, made by the compiler) and as the narrow literal's bytes.

#include <QByteArray>
#include <QString>
#include <vector>

struct BuildText {
    const char* name;
    QString wide;
    QByteArray narrow;
};

#define ORVANDEL_BUILD_TEXT(NAME)                                                                                    \
    BuildText { #NAME, QStringLiteral(ORVANDEL_##NAME), QByteArray(ORVANDEL_##NAME, sizeof(ORVANDEL_##NAME) - 1) }

#define ORVANDEL_ALL_BUILD_TEXTS()                                                                                   \
    std::vector<BuildText>                                                                                           \
    {                                                                                                                \
        ORVANDEL_BUILD_TEXT(VERSION), ORVANDEL_BUILD_TEXT(DATALINK_FILE), ORVANDEL_BUILD_TEXT(MAKER_URL),            \
            ORVANDEL_BUILD_TEXT(SPONSOR_URL), ORVANDEL_BUILD_TEXT(FREETDS_FALLBACK)                                  \
    }

std::vector<BuildText> WindowsBuildTexts();
std::vector<BuildText> OddBuildTexts();
