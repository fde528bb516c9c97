#include "tests/unit/build_texts.h"

#include "windows/orvandel_config.h"

std::vector<BuildText> WindowsBuildTexts()
{
    return ORVANDEL_ALL_BUILD_TEXTS();
}
