# Installation and the Debian package.
#
# The program finds Korvelt.bmp beside its own binary, so the two live in a
# folder of their own under lib, and bin holds only a link to the binary.
include(GNUInstallDirs)

set(KORVELT_PROGRAM_DIR ${CMAKE_INSTALL_LIBDIR}/korvelt)
install(TARGETS korvelt RUNTIME DESTINATION ${KORVELT_PROGRAM_DIR})
# In a folder of its own below the program's: a shared object right under
# lib/ would have the package run ldconfig for a library nobody links.
install(TARGETS korvelt_engine_library ${KORVELT_PART_MODULES} LIBRARY DESTINATION ${KORVELT_PROGRAM_DIR}/engine)
install(FILES resources/Korvelt.bmp DESTINATION ${KORVELT_PROGRAM_DIR})

# Relative, so that the link holds under any prefix and inside a DESTDIR.
file(RELATIVE_PATH link_target /${CMAKE_INSTALL_BINDIR} /${KORVELT_PROGRAM_DIR}/korvelt)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-bin)
file(CREATE_LINK ${link_target} ${PROJECT_BINARY_DIR}/install-bin/korvelt SYMBOLIC)
install(FILES ${PROJECT_BINARY_DIR}/install-bin/korvelt DESTINATION ${CMAKE_INSTALL_BINDIR})

# Both made from resources/ at configure time, with the types of mime_types.h.
install(FILES ${PROJECT_BINARY_DIR}/resources/korvelt.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_BINARY_DIR}/resources/org.korvelt.korvelt.metainfo.xml
    DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The licence, in the form Debian reads it.
install(FILES resources/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The theme's icons are drawn from the same pixels as the window's icon, at
# each size the theme looks for, and once as a scalable picture.
set(icon_dir ${PROJECT_BINARY_DIR}/icons)
set(icon_files)
foreach(size 16 24 32 48 64 128 256)
    set(icon_file ${icon_dir}/${size}x${size}/apps/korvelt.png)
    add_custom_command(OUTPUT ${icon_file}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}/${size}x${size}/apps
        COMMAND write_icon ${size} ${icon_file} DEPENDS write_icon)
    list(APPEND icon_files ${icon_file})
endforeach()
set(icon_file ${icon_dir}/scalable/apps/korvelt.svg)
add_custom_command(OUTPUT ${icon_file}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${icon_dir}/scalable/apps
    COMMAND write_icon ${icon_file} DEPENDS write_icon)
list(APPEND icon_files ${icon_file})

# Debian keeps manual pages and change logs compressed, without a time stamp.
set(man_page ${PROJECT_BINARY_DIR}/korvelt.1.gz)
set(changelog ${PROJECT_BINARY_DIR}/changelog.gz)
add_custom_command(OUTPUT ${man_page}
    COMMAND gzip -9nc ${PROJECT_BINARY_DIR}/resources/korvelt.1 > ${man_page}
    DEPENDS ${PROJECT_BINARY_DIR}/resources/korvelt.1)
add_custom_command(OUTPUT ${changelog}
    COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/resources/changelog > ${changelog}
    DEPENDS ${PROJECT_SOURCE_DIR}/resources/changelog)
add_custom_target(korvelt_generated_files ALL DEPENDS ${icon_files} ${man_page} ${changelog})
install(DIRECTORY ${icon_dir}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvelt)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "tiny audio player with a 16 x 8 pixel skin")
set(CPACK_PACKAGE_DESCRIPTION "Korvelt's whole face is a 16 x 8 pixel skin at the top-left corner of the
screen, with buttons to play, stop, open a file and show a picture of the
skin. It plays WAV, MP3, MP2, FLAC, Ogg Vorbis, Opus, AIFF, AU and VOC files
and every tracker-module format that libopenmpt reads (MOD, S3M, XM, IT, MO3
and many more).

Media keys and the desktop's sound menu control it (MPRIS), a file manager
opens sound files with it, a file dropped onto the skin plays, and on a HiDPI
desktop the skin follows the desktop's scale.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Korvelt Project <maintainers@korvelt.org>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time (the info picture, the output without a sound server),
# so not among the libraries the binaries name.
set(CPACK_DEBIAN_PACKAGE_DEPENDS libsdl2-2.0-0)
# The file chooser is a program of its own, found at run time.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "zenity | kdialog")
set(CPACK_STRIP_FILES ON)
# Folders as Debian wants them, whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
include(CPack)
