# find_glad2() sets GLAD_EXECUTABLE (cached) to a glad 2 generator, or to GLAD_EXECUTABLE-NOTFOUND
# with the commands passed over listed in GLAD_PASSED_OVER, one "path: what it is" each.
#
# The command is glad, or glad2 on Fedora, whose glad is glad 0.1, so neither name tells which
# glad a command is. glad 2 takes the language as a subcommand (`glad ... c`), glad 0.1 as
# --generator=c: a command counts when `c --help` gives the help of its c subcommand. glad 0.1
# prints its whole help there, with --generator; neither it nor glad 2 before 2.0.6 has --version.
# Every command of each name on PATH is tried, in PATH's order; CMake's own system directories are
# left out, so that PATH decides, as it does in a shell. Used by the build (glad.cmake) and by
# scripts/install_deps.sh (through cmake/find_deps), so both mean the same by "glad 2".

# A command that gives no answer within this many seconds is no glad: the generator answers in
# well under one.
set(_GLAD_ANSWER_SECONDS 20)

function(_glad_kind kind command)
    execute_process(COMMAND ${command} c --help RESULT_VARIABLE status OUTPUT_VARIABLE help
                    ERROR_QUIET TIMEOUT ${_GLAD_ANSWER_SECONDS})
    if(status EQUAL 0 AND help MATCHES "^usage: [^ \n]+ c ")
        set(${kind} "glad 2" PARENT_SCOPE)
    elseif(help MATCHES "--generator")
        set(${kind} "glad 0.1 (it takes --generator and has no c subcommand)" PARENT_SCOPE)
    elseif(status MATCHES "timeout")
        set(${kind} "no glad 2 generator (no answer to `c --help` within ${_GLAD_ANSWER_SECONDS} s)"
            PARENT_SCOPE)
    else()
        set(${kind} "no glad 2 generator (`c --help` gave status ${status})" PARENT_SCOPE)
    endif()
endfunction()

function(find_glad2)
    # A path that passed before is not run again at each configure.
    if(GLAD_EXECUTABLE AND GLAD_EXECUTABLE STREQUAL _GLAD_EXECUTABLE_CHECKED)
        return()
    endif()
    set(found GLAD_EXECUTABLE-NOTFOUND)
    set(passed_over "")
    if(GLAD_EXECUTABLE)
        # Given by the user: that one only, and it stays in the cache until changed.
        _glad_kind(kind ${GLAD_EXECUTABLE})
        if(kind STREQUAL "glad 2")
            set(found ${GLAD_EXECUTABLE})
        else()
            list(APPEND passed_over "${GLAD_EXECUTABLE}: ${kind}")
        endif()
    else()
        set(ignore_path ${CMAKE_IGNORE_PATH})
        set(tried "")
        foreach(name glad glad2)
            # A directory whose command was passed over is left out of the next search for the
            # same name, so that a glad 2 later on the path is still found.
            set(CMAKE_IGNORE_PATH ${ignore_path})
            while(NOT found)
                unset(_glad_candidate CACHE)
                find_program(_glad_candidate ${name} NO_CMAKE_SYSTEM_PATH)
                if(NOT _glad_candidate)
                    break()
                endif()
                # /bin and /usr/bin are often one directory, searched twice.
                get_filename_component(real_path ${_glad_candidate} REALPATH)
                if(NOT real_path IN_LIST tried)
                    list(APPEND tried ${real_path})
                    _glad_kind(kind ${_glad_candidate})
                    if(kind STREQUAL "glad 2")
                        set(found ${_glad_candidate})
                        break()
                    endif()
                    list(APPEND passed_over "${_glad_candidate}: ${kind}")
                endif()
                get_filename_component(directory ${_glad_candidate} DIRECTORY)
                list(APPEND CMAKE_IGNORE_PATH ${directory})
            endwhile()
            unset(_glad_candidate CACHE)
        endforeach()
        set(GLAD_EXECUTABLE ${found} CACHE FILEPATH "The glad 2 generator" FORCE)
    endif()
    if(found)
        set(_GLAD_EXECUTABLE_CHECKED ${found} CACHE INTERNAL "")
    endif()
    set(GLAD_EXECUTABLE ${found} PARENT_SCOPE)
    set(GLAD_PASSED_OVER ${passed_over} PARENT_SCOPE)
endfunction()
