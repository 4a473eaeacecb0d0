# What a program needs to appear in the desktop's menu and in software centres: its desktop entry,
# its icons in the hicolor theme, and its AppStream metainfo, all named by the program's
# application id, APP_ID_PREFIX.NAME; and its manual page. The entry, the metainfo and the page
# are made from the templates here at configure time; the icons are frames of the program itself,
# made by scripts/capture.sh into packaging/icons/NAME/, one PNG a size.

include(GNUInstallDirs)

# Settings of whoever ships the programs, with the project's own as defaults.
set(APP_ID_PREFIX "org.gldemos" CACHE STRING
    "Reverse domain name that the programs' application ids start with")
set(PACKAGE_DEVELOPERS "The gl_demos developers" CACHE STRING
    "Who develops the programs, as the metainfo and the package name them")
set(HOMEPAGE_URL "https://gldemos.org/" CACHE STRING
    "The programs' home page, which the metainfo names, with the pictures of docs/ under it")

# The icon sizes of the hicolor theme that menus, launchers and software centres use.
set(DEMO_ICON_SIZES 16 32 48 64 128 256)

# compress(FILE) makes FILE.gz in its place, with no time stamp, so that the same commit gives the
# same bytes, as Debian compresses its manual pages and changelogs.
function(compress file)
    execute_process(COMMAND gzip -9 -n -f ${file} RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "gzip ${file} failed: ${status}")
    endif()
endfunction()

# install_desktop_files(NAME TITLE SUMMARY DESCRIPTION) installs the desktop entry, the icons, the
# metainfo and the manual page of the program NAME, whose window has the title TITLE.
function(install_desktop_files name title summary description)
    set(DEMO_NAME ${name})
    set(DEMO_TITLE ${title})
    set(DEMO_SUMMARY ${summary})
    set(DEMO_DESCRIPTION ${description})
    set(DEMO_APP_ID ${APP_ID_PREFIX}.${name})
    set(packaging ${PROJECT_SOURCE_DIR}/packaging)
    set(made ${PROJECT_BINARY_DIR}/packaging)
    configure_file(${packaging}/app.desktop.in ${made}/${DEMO_APP_ID}.desktop @ONLY)
    configure_file(${packaging}/app.metainfo.xml.in ${made}/${DEMO_APP_ID}.metainfo.xml @ONLY)
    configure_file(${packaging}/program.1.in ${made}/${name}.1 @ONLY)
    compress(${made}/${name}.1)
    install(FILES ${made}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${made}/${DEMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${made}/${DEMO_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size ${DEMO_ICON_SIZES})
        # A program without its icons yet is built, and fails only to install.
        install(FILES ${packaging}/icons/${name}/${size}x${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${DEMO_APP_ID}.png)
    endforeach()
endfunction()
