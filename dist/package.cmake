# The Debian package, made by CPack from the install rules: `scripts/package`, or
# `cpack --config build/CPackConfig.cmake` after a build. Everything lands under /usr.
set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tessary")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "${TESSARY_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "dashboard of the Git repositories under one folder")
# The long description; CPack puts the summary above it as the synopsis.
set(CPACK_PACKAGE_DESCRIPTION "Tessary scans a folder for Git repositories and shows each one's branch,
staged, modified and untracked files and the commits waiting to be pushed
or pulled, with the repositories that need action first. From the same
window the user reads diffs, stages and commits selected files, pushes,
pulls, reads the history and gives each repository a project stage.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tessary_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSARY_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "vcs")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://${TESSARY_WEBSITE_HOST}/apps/tessary/")
# The libraries the program links come from dpkg-shlibdeps, so they can't drift from the build.
# What it uses without linking is named here: git, run for every repository operation, and the
# system's certificate authorities, which the update check trusts.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "git, ca-certificates")
# Chinese text in the window needs a font that has it.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
