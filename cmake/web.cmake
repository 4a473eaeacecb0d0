# The web's build, with emscripten (emcmake cmake): each program a page of its own, NAME.html
# with NAME.js and NAME.wasm, drawing with WebGL 2 in the page's canvas, and index.html, which
# lists them all. The pages' templates are in web/.

# GLFW and WebGL 2 only at link time: emscripten 3.1.6 warns of -sUSE_GLFW=3 when compiling,
# which warnings as errors would stop. With EXIT_RUNTIME the program's exit status reaches the
# page (Module.onExit). Emscripten 3.1.6 and 3.1.69 fail to minify the page's HTML.
set(WEB_LINK_OPTIONS -sUSE_GLFW=3 -sMIN_WEBGL_VERSION=2 -sMAX_WEBGL_VERSION=2 -sEXIT_RUNTIME=1
                     -sENVIRONMENT=web -sMINIFY_HTML=0)

# Emscripten runs its JavaScript tools on Node with Debian's packages of their modules, which
# a Node that is not Debian's (NodeSource's, nvm's) does not look for: the folders where Debian
# keeps them go on NODE_PATH for every link. Debian's own Node looks there already.
set(node_path "")
foreach(folder /usr/share/nodejs /usr/lib/nodejs /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE}/nodejs)
    if(IS_DIRECTORY ${folder})
        list(APPEND node_path ${folder})
    endif()
endforeach()
set(link_env "")
if(node_path)
    if(DEFINED ENV{NODE_PATH} AND NOT "$ENV{NODE_PATH}" STREQUAL "")
        list(APPEND node_path $ENV{NODE_PATH})
    endif()
    string(REPLACE ";" ":" node_path "${node_path}")
    set(link_env "NODE_PATH=${node_path}")
endif()
# The cache of emscripten's system libraries that the tree was configured with (scripts/build_dir.sh
# gives one in the tree where the system's lacks them) serves every later build of the tree too,
# one started by hand among them.
set(EMSCRIPTEN_CACHE "$ENV{EM_CACHE}" CACHE PATH
    "The cache of emscripten's system libraries for this tree; empty: emscripten's own")
if(DEFINED ENV{EM_CACHE} AND NOT "$ENV{EM_CACHE}" STREQUAL "")
    set_property(CACHE EMSCRIPTEN_CACHE PROPERTY VALUE "$ENV{EM_CACHE}")
endif()
if(EMSCRIPTEN_CACHE)
    set(cache_env "\"EM_CACHE=${EMSCRIPTEN_CACHE}\"")
    set_property(GLOBAL PROPERTY RULE_LAUNCH_COMPILE "${CMAKE_COMMAND} -E env ${cache_env}")
    string(APPEND link_env " ${cache_env}")
endif()
if(link_env)
    set_property(GLOBAL PROPERTY RULE_LAUNCH_LINK "${CMAKE_COMMAND} -E env ${link_env}")
endif()

set(WEB_DIR ${PROJECT_SOURCE_DIR}/web)

# web_page(TARGET NAME TITLE) makes the program TARGET a page, NAME.html, headed TITLE (NAME where
# TITLE is empty).
function(web_page target name title)
    if(NOT title)
        set(title ${name})
    endif()
    markup_text(PAGE_TITLE "${title}")
    set(shell ${PROJECT_BINARY_DIR}/pages/${target}.shell.html)
    configure_file(${WEB_DIR}/page.html.in ${shell} @ONLY)
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX .html
                                               LINK_DEPENDS ${shell})
    target_link_options(${target} PRIVATE "SHELL:--shell-file \"${shell}\"")
endfunction()

# web_program(NAME TITLE SUMMARY) makes the program NAME its page, which the index lists with its
# TITLE and SUMMARY.
function(web_program name title summary)
    web_page(${name} ${name} "${title}")
    if(NOT title)
        set(title ${name})
    endif()
    set_property(GLOBAL PROPERTY WEB_PAGE_TITLE_${name} "${title}")
    set_property(GLOBAL PROPERTY WEB_PAGE_SUMMARY_${name} "${summary}")
endfunction()

# web_index() writes index.html, a link to the page of each program of programs.txt, in its
# order.
function(web_index)
    file(STRINGS ${PROJECT_BINARY_DIR}/programs.txt names)
    set(PAGE_LIST "")
    foreach(name IN LISTS names)
        get_property(title GLOBAL PROPERTY WEB_PAGE_TITLE_${name})
        get_property(summary GLOBAL PROPERTY WEB_PAGE_SUMMARY_${name})
        markup_text(title "${title}")
        markup_text(summary "${summary}")
        string(APPEND PAGE_LIST "      <li><a href=\"${name}.html\">${title}</a>")
        if(summary)
            string(APPEND PAGE_LIST ": ${summary}")
        endif()
        string(APPEND PAGE_LIST "</li>\n")
    endforeach()
    configure_file(${WEB_DIR}/index.html.in ${PROJECT_BINARY_DIR}/index.html @ONLY)
endfunction()
