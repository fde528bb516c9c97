# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# The installed tree, as a package would lay it out: the programs (run as a
# normal user, without a display), the lower-case link, the desktop entries,
# the metainfo, the icons, the MIME type and the manual pages.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 300 ENVIRONMENT "${ORVANDEL_TEST_ENV}")
