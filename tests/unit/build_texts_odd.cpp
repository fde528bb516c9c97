#include "tests/unit/build_texts.h"

#include "odd/orvandel_config.h"

std::vector<BuildText> OddBuildTexts()
{
    return ORVANDEL_ALL_BUILD_TEXTS();
}
