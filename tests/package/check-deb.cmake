# Builds the .deb from this build and checks what it would put on a user's machine.
include(${CMAKE_CURRENT_LIST_DIR}/installed-tree.cmake)

if(NOT DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb not found")
endif()
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CPACK} -G DEB -B ${OUT} --config ${BUILD_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${BUILD_DIR}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(GLOB debs ${OUT}/*.deb)
list(LENGTH debs count)
if(rc OR NOT count EQUAL 1)
    message(FATAL_ERROR "cpack made ${count} .deb files (${rc}):\n${out}")
endif()

execute_process(COMMAND ${DPKG_DEB} -x ${debs} ${OUT}/root RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc)
    message(FATAL_ERROR "dpkg-deb cannot unpack ${debs}: ${err}")
endif()
check_installed_tree(${OUT}/root)

execute_process(COMMAND ${DPKG_DEB} -f ${debs} Package Version Section Depends
    OUTPUT_VARIABLE fields RESULT_VARIABLE rc)
set(faults "")
foreach(want "Package: peerlane" "Section: net")
    string(FIND "${fields}" "${want}" at)
    if(at EQUAL -1)
        string(APPEND faults "\n  no '${want}'")
    endif()
endforeach()
if(NOT fields MATCHES "Version: [0-9]+\\.[0-9]+\\.[0-9]+")
    string(APPEND faults "\n  no version")
endif()
# Without these a clean machine installs the package but the program cannot start
# (libssl3 also carries what Qt's TLS backend loads at run time).
foreach(library libc6 libstdc\\+\\+6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libssl3)
    if(NOT fields MATCHES "Depends:[^\n]*[ ,]${library}[ ,(\n]")
        string(APPEND faults "\n  Depends lacks ${library}")
    endif()
endforeach()
if(faults)
    message(FATAL_ERROR "${debs}:${faults}\n${fields}")
endif()
