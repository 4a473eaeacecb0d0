# The OpenGL loader is generated at build time from the Khronos registry bundled with
# the generator, so nothing is downloaded and nothing generated is committed.
find_program(GLAD_EXECUTABLE glad REQUIRED)
set(GLAD_DIR ${CMAKE_CURRENT_BINARY_DIR}/glad)
add_custom_command(
    OUTPUT ${GLAD_DIR}/include/glad/gl.h ${GLAD_DIR}/src/gl.c
    COMMAND ${GLAD_EXECUTABLE} --quiet --reproducible --api gl:core=4.6 --extensions=
            --out-path ${GLAD_DIR} c
    COMMENT "Generating the OpenGL loader"
    VERBATIM)
add_library(glad STATIC ${GLAD_DIR}/src/gl.c ${GLAD_DIR}/include/glad/gl.h)
target_include_directories(glad PUBLIC ${GLAD_DIR}/include)
set_target_properties(glad PROPERTIES POSITION_INDEPENDENT_CODE ON)
