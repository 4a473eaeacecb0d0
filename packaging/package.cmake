# The Debian package of the installed programs, made by CPack's DEB generator (scripts/package.sh
# runs it). Its Depends are what dpkg-shlibdeps reads from the programs' libraries, so a package
# made on a release asks for that release's GLFW. Debian's own files, the copyright and the
# changelog, come from here too.

set(PACKAGE_MAINTAINER "${PACKAGE_DEVELOPERS} <maintainers@gldemos.org>" CACHE STRING
    "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME gl-demos)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "two small, exact OpenGL 3.3 animations")
# The extended description, which CPack puts after the summary, as Debian's control file lays it
# out: a line of one dot between paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Sweep Line and Dot Animation each open one 800 x 600 window with an OpenGL
3.3 core-profile context, build one shader program from two GLSL texts held
in the program, and animate from the animation time alone, until Escape or
the window is closed.
.
Sweep Line draws a green line that sweeps across the window with a red trail
that fades with the distance. Dot Animation draws a dot that steps towards
the upper right, fading from white to cyan and then to magenta.")
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
# Folders 0755 whatever the umask, as Debian's packages have them.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# Debian's documentation of the package: the copyright in Debian's machine-readable format, and
# the changelog, compressed with no time stamp so that the same commit gives the same bytes.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${CPACK_PACKAGE_NAME})
# The licence's text is LICENSE's, from its first paragraph of terms on, laid out as the format
# wants it: each line indented, a line of one dot between paragraphs.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license)
string(FIND "${license}" "Permission" terms)
string(SUBSTRING "${license}" ${terms} -1 license)
string(STRIP "${license}" license)
string(REPLACE "\n\n" "\n.\n" license "${license}")
string(REPLACE "\n" "\n " LICENSE_TEXT " ${license}")
configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${PROJECT_BINARY_DIR}/packaging/copyright
               @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/copyright DESTINATION ${doc_dir})
# The package is its own source (a native one): its changelog is changelog.gz.
configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog
               @ONLY)
compress(${PROJECT_BINARY_DIR}/packaging/changelog)
install(FILES ${PROJECT_BINARY_DIR}/packaging/changelog.gz DESTINATION ${doc_dir})

include(CPack)
