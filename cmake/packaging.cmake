# The Debian package of the quern program, for the release a player downloads (scripts/release
# runs cpack in the release build). Its version is the project's own, the one number of the
# build; its dependencies are worked out from the binary by dpkg-shlibdeps (Debian package
# dpkg-dev, with `file`), never listed by hand, so that a library added to the program cannot be
# forgotten in the package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quern)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quernsteadfold")
set(CPACK_PACKAGE_CONTACT "Quernsteadfold developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "PC companion of the Quernsteadfold save-data profile switcher for the PSP")
set(CPACK_PACKAGE_DESCRIPTION
    "quern installs the Quernsteadfold plug-in on a PSP Memory Stick (or a PS Vita's pspemu "
    "folder, or a PSP emulator's) mounted on this PC, and looks after its profiles: list, "
    "check, switch, new, edit, preview. It also runs the module on a simulated console.")
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# quern_VERSION_ARCH.deb, as Debian names its packages.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# The package holds only the program: cpack builds no more than quern needs (the release script
# builds quern, with the module file it carries, before it packs), not every benchmark of the
# release build.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
include(CPack)
