# cmake --install into a scratch DESTDIR, as a distribution's packaging would.
include(${CMAKE_CURRENT_LIST_DIR}/installed-tree.cmake)

file(REMOVE_RECURSE ${ROOT})
set(ENV{DESTDIR} ${ROOT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
    message(FATAL_ERROR "cmake --install failed (${rc}):\n${out}")
endif()
check_installed_tree(${ROOT})
