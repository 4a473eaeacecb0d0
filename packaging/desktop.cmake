# What an installed program brings besides itself: its manual page and, with a menu entry, what it
# needs to appear in the desktop's menu and in software centres: its desktop entry, its icons in
# the hicolor theme, and its AppStream metainfo, all named by the program's application id,
# APP_ID_PREFIX.NAME. The page, the entry and the metainfo are made from the templates here at
# configure time; the icons are frames of the program itself, made by scripts/capture.sh into
# packaging/icons/NAME/, one PNG a size, from what add_demo() says of them, and the metainfo's
# screenshot is the window at the icons' step, docs/NAME.png, which the same command makes.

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

# install_program_files(NAME TITLE SUMMARY DESCRIPTION ICON_STEP ICON_CROP NEAREST) installs the
# manual page of the program NAME and, with a TITLE, its menu entry, as add_demo() has them. It
# lists the program in installed.txt of the build tree, one line a program: NAME alone, or with a
# menu entry NAME APP_ID ICON_STEP ICON_CROP SCALING TITLE, SCALING average or nearest, and the
# title last, which may hold spaces.
function(install_program_files name title summary description icon_step icon_crop nearest)
    set(DEMO_NAME ${name})
    set(made ${PROJECT_BINARY_DIR}/packaging)
    if(title STREQUAL "")
        if(NOT "${summary}${description}${icon_step}${icon_crop}" STREQUAL "" OR nearest)
            message(FATAL_ERROR "add_demo(${name}): a menu entry starts with its TITLE")
        endif()
        # What every program on the framework is.
        set(DEMO_SUMMARY "an OpenGL 3.3 animation")
        set(DEMO_DESCRIPTION_PARAGRAPH "")
        set(DEMO_TITLED "")
        file(APPEND ${PROJECT_BINARY_DIR}/installed.txt "${name}\n")
    else()
        set(missing "")
        foreach(word SUMMARY DESCRIPTION ICON_STEP ICON_CROP)
            string(TOLOWER ${word} argument)
            if("${${argument}}" STREQUAL "")
                list(APPEND missing ${word})
            endif()
        endforeach()
        if(missing)
            string(REPLACE ";" ", " missing "${missing}")
            message(FATAL_ERROR "add_demo(${name}): its menu entry needs ${missing} too "
                                "(README.md, \"Adding a program\")")
        endif()
        if(NOT icon_step MATCHES "^-?[0-9]+$")
            message(FATAL_ERROR "add_demo(${name}): ICON_STEP ${icon_step} is no animation step")
        endif()
        # Square, so that each size of the theme is the whole of it.
        if(NOT icon_crop MATCHES "^([0-9]+)x([0-9]+)\\+[0-9]+\\+[0-9]+$"
           OR NOT CMAKE_MATCH_1 EQUAL CMAKE_MATCH_2)
            message(FATAL_ERROR "add_demo(${name}): ICON_CROP ${icon_crop} is no square WxW+X+Y")
        endif()
        if("${title}${summary}" MATCHES "\n")
            message(FATAL_ERROR "add_demo(${name}): its TITLE and SUMMARY are a line each")
        endif()
        set(scaling average)
        if(nearest)
            set(scaling nearest)
        endif()
        set(app_id ${APP_ID_PREFIX}.${name})
        file(APPEND ${PROJECT_BINARY_DIR}/installed.txt
             "${name} ${app_id} ${icon_step} ${icon_crop} ${scaling} ${title}\n")
        install_menu_entry(${name} ${app_id} "${title}" "${summary}" "${description}")
        set(DEMO_SUMMARY ${summary})
        set(DEMO_DESCRIPTION_PARAGRAPH "${description}\n.PP\n")
        set(DEMO_TITLED " titled \\(lq${title}\\(rq")
    endif()
    configure_file(${PROJECT_SOURCE_DIR}/packaging/program.1.in ${made}/${name}.1 @ONLY)
    compress(${made}/${name}.1)
    install(FILES ${made}/${name}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# install_menu_entry(NAME APP_ID TITLE SUMMARY DESCRIPTION) installs the desktop entry, the icons
# and the metainfo of the program NAME, named by its application id.
function(install_menu_entry name app_id title summary description)
    set(DEMO_NAME ${name})
    set(DEMO_APP_ID ${app_id})
    set(packaging ${PROJECT_SOURCE_DIR}/packaging)
    set(made ${PROJECT_BINARY_DIR}/packaging)
    set(DEMO_TITLE ${title})
    set(DEMO_SUMMARY ${summary})
    configure_file(${packaging}/app.desktop.in ${made}/${DEMO_APP_ID}.desktop @ONLY)
    install(FILES ${made}/${DEMO_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

    markup_text(DEMO_TITLE "${title}")
    markup_text(DEMO_SUMMARY "${summary}")
    markup_text(DEMO_DESCRIPTION "${description}")
    markup_text(DEMO_DEVELOPERS "${PACKAGE_DEVELOPERS}")
    set(metainfo ${made}/${DEMO_APP_ID}.metainfo.xml)
    configure_file(${packaging}/app.metainfo.xml.in ${metainfo} @ONLY)
    # The screenshot that the metainfo names under the home page is the tree's own: where the tree
    # holds none (the picture command has not made it), the metainfo names none. The glob is
    # looked at again at each build, so a picture made since configures the tree anew.
    file(GLOB screenshot CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/${name}.png)
    if(NOT screenshot)
        file(READ ${metainfo} text)
        string(REGEX REPLACE "  <screenshots>.*</screenshots>\n" "" text "${text}")
        file(WRITE ${metainfo} "${text}")
    endif()
    install(FILES ${metainfo} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

    foreach(size ${DEMO_ICON_SIZES})
        # A program without its icons yet is built, and fails only to install.
        install(FILES ${packaging}/icons/${name}/${size}x${size}.png
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                RENAME ${DEMO_APP_ID}.png)
    endforeach()
endfunction()
