# Installation and the Debian package.
#
# The program finds Korvelt.bmp beside its own binary, so the two live in a
# folder of their own under lib, and bin holds only a link to the binary.
include(GNUInstallDirs)

set(KORVELT_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/korvelt)
install(TARGETS korvelt RUNTIME DESTINATION ${KORVELT_PROGRAM_DIR})
install(TARGETS korvelt_engine_library LIBRARY DESTINATION ${KORVELT_PROGRAM_DIR})
install(FILES resources/Korvelt.bmp DESTINATION ${KORVELT_PROGRAM_DIR})

# Relative, so that the link holds under any prefix and inside a DESTDIR.
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${KORVELT_PROGRAM_DIR}/korvelt)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-bin)
file(CREATE_LINK ${link_target} ${PROJECT_BINARY_DIR}/install-bin/korvelt SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install-bin/korvelt DESTINATION ${CMAKE_INSTALL_BINDIR})

install(FILES resources/korvelt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

# The theme's icon is drawn from the same pixels as the window's icon.
set(icon_file ${PROJECT_BINARY_DIR}/korvelt.png)
add_custom_command(OUTPUT ${icon_file} COMMAND write_icon ${icon_file} DEPENDS write_icon)
add_custom_target(korvelt_icon_file ALL DEPENDS ${icon_file})
install(FILES ${icon_file} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tiny audio player with a 16 x 8 pixel skin")
set(CPACK_PACKAGE_DESCRIPTION "Korvelt's whole face is a 16 x 8 pixel skin at the top-left corner of the
screen, with buttons to play, stop, open a file and show a picture of the
skin. It plays WAV and MPEG audio files and every tracker-module format that
libopenmpt reads.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvelt developers <korvelt@example.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (the info picture, the output without a sound server),
# so not among the libraries the binaries name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libsdl2-2.0-0)
# The file chooser is a program of its own, found at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS zenity)
include(CPack)
