# AddressSanitizer and UndefinedBehaviorSanitizer for every target, the generated loader
# included. Any undefined behaviour found ends the run, so that no report can pass for a warning.
#
# SANITIZER_RUNTIME is set to the shared runtime that the compiler links into the programs, which
# the tests preload ahead of their own libraries. GCC links its shared libasan by default; clang
# links a static runtime into each program unless told otherwise, and keeps its shared one in a
# folder of its own, which the programs then find through their run path.
add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer)
add_link_options(-fsanitize=address,undefined)
set(shared_runtime "")
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(shared_runtime -shared-libsan)
    add_link_options(-shared-libsan)
endif()

# Which runtime a program links, as the dynamic loader lists what a tiny one needs, built in a
# folder of its own.
set(runtime_check_dir ${PROJECT_BINARY_DIR}/sanitizer_runtime)
file(WRITE ${runtime_check_dir}/main.cpp "int main()\n{\n    return 0;\n}\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -fsanitize=address,undefined ${shared_runtime}
                        main.cpp -o program
                WORKING_DIRECTORY ${runtime_check_dir}
                RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} cannot link a sanitized program: ${errors}"
            "For clang, install its runtime: libclang-rt-N-dev on Debian, N its major version.")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_TRACE_LOADED_OBJECTS=1 ./program
                WORKING_DIRECTORY ${runtime_check_dir} OUTPUT_VARIABLE listing)
string(REGEX MATCH "lib[^ \t\n/]*asan[^ \t\n/]*\\.so[^ \t\n/]*" runtime_name "${listing}")
if(NOT runtime_name)
    message(FATAL_ERROR "A program that ${CMAKE_CXX_COMPILER} sanitizes loads no shared ASan "
            "runtime:\n${listing}")
endif()
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime_name}
                OUTPUT_VARIABLE SANITIZER_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT IS_ABSOLUTE "${SANITIZER_RUNTIME}" OR NOT EXISTS "${SANITIZER_RUNTIME}")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not find ${runtime_name}, the ASan runtime "
            "its programs load")
endif()
get_filename_component(SANITIZER_RUNTIME ${SANITIZER_RUNTIME} REALPATH)
if(shared_runtime)
    get_filename_component(runtime_dir ${SANITIZER_RUNTIME} DIRECTORY)
    add_link_options("LINKER:-rpath,${runtime_dir}")
endif()
