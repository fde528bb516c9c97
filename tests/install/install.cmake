# SPDX-License-Identifier: MIT
# SPDX-FileCopyrightText: The Orvandel authors
#
# The installed tree, as a package would lay it out: the programs (run as a
# normal user, without a display), the lower-case link, the desktop entries,
# the metainfo, the icons, the MIME type and the manual pages.
add_test(NAME install_tree
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_VERSION})
set_tests_properties(install_tree PROPERTIES LABELS install TIMEOUT 300 ENVIRONMENT "${ORVANDEL_TEST_ENV}")

# The systemd units as systemd reads them, their exposure, the system user and
# its folders, the failure unit's program.
add_test(NAME install_systemd_units
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/systemd_units_test.sh ${PROJECT_BINARY_DIR})
set_tests_properties(install_systemd_units PROPERTIES LABELS install TIMEOUT 300 ENVIRONMENT "${ORVANDEL_TEST_ENV}")
