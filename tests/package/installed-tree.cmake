# check_installed_tree(root): the files a user gets under root/usr, and that they fit together.
# Fails the test with every fault found.

set(PEERLANE_EXPECTED_FILES
    usr/bin/peerlane
    usr/share/applications/peerlane.desktop
    usr/share/metainfo/org.example.peerlane.metainfo.xml
    usr/share/icons/hicolor/16x16/apps/peerlane.png
    usr/share/icons/hicolor/32x32/apps/peerlane.png
    usr/share/icons/hicolor/48x48/apps/peerlane.png
    usr/share/icons/hicolor/256x256/apps/peerlane.png
    usr/share/icons/hicolor/scalable/apps/peerlane.svg)

function(check_installed_tree root)
    set(faults "")

    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
    set(missing ${PEERLANE_EXPECTED_FILES})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${PEERLANE_EXPECTED_FILES})
    foreach(path ${missing})
        string(APPEND faults "\n  missing: ${path}")
    endforeach()
    foreach(path ${extra})
        string(APPEND faults "\n  not expected: ${path}")
    endforeach()

    if(EXISTS ${root}/usr/bin/peerlane)
        execute_process(COMMAND test -x ${root}/usr/bin/peerlane RESULT_VARIABLE notExecutable)
        if(notExecutable)
            string(APPEND faults "\n  usr/bin/peerlane is not executable")
        endif()
    endif()

    # An icon in the wrong size folder is scaled badly or ignored by the desktop.
    foreach(size 16 32 48 256)
        set(png ${root}/usr/share/icons/hicolor/${size}x${size}/apps/peerlane.png)
        if(NOT EXISTS ${png})
            continue()
        endif()
        file(READ ${png} signature LIMIT 8 HEX)
        file(READ ${png} header OFFSET 16 LIMIT 8 HEX)
        string(SUBSTRING "${header}" 0 8 widthHex)
        string(SUBSTRING "${header}" 8 8 heightHex)
        math(EXPR width "0x${widthHex}")
        math(EXPR height "0x${heightHex}")
        if(NOT signature STREQUAL "89504e470d0a1a0a" OR NOT width EQUAL size OR NOT height EQUAL size)
            string(APPEND faults "\n  ${size}x${size}/apps/peerlane.png is not a ${size}x${size} PNG (${width}x${height})")
        endif()
    endforeach()

    set(svg ${root}/usr/share/icons/hicolor/scalable/apps/peerlane.svg)
    if(EXISTS ${svg})
        file(READ ${svg} text)
        if(NOT text MATCHES "<svg[ \t\r\n][^>]*viewBox=")
            string(APPEND faults "\n  scalable/apps/peerlane.svg has no <svg> element with a viewBox")
        endif()
    endif()

    # The menu finds the program and its icon through the entry's Exec and Icon.
    set(entry ${root}/usr/share/applications/peerlane.desktop)
    if(EXISTS ${entry})
        # read whole: file(STRINGS) would split the lines at their semicolons
        file(READ ${entry} text)
        string(REGEX MATCH "\nExec=([^ \n]*)" _ "\n${text}")
        set(exec "${CMAKE_MATCH_1}")
        string(REGEX MATCH "\nIcon=([^\n]*)" _ "\n${text}")
        set(icon "${CMAKE_MATCH_1}")
        string(REGEX MATCH "\nCategories=([^\n]*)" _ "\n${text}")
        set(categories "${CMAKE_MATCH_1}")
        if(exec STREQUAL "" OR NOT EXISTS ${root}/usr/bin/${exec})
            string(APPEND faults "\n  the desktop entry's Exec '${exec}' is not a program in usr/bin")
        endif()
        foreach(icondir 16x16 32x32 48x48 256x256)
            if(icon STREQUAL "" OR NOT EXISTS ${root}/usr/share/icons/hicolor/${icondir}/apps/${icon}.png)
                string(APPEND faults "\n  the desktop entry's Icon '${icon}' has no ${icondir} image")
            endif()
        endforeach()
        if(NOT EXISTS ${root}/usr/share/icons/hicolor/scalable/apps/${icon}.svg)
            string(APPEND faults "\n  the desktop entry's Icon '${icon}' has no scalable image")
        endif()
        if(NOT categories MATCHES "(^|;)Network;")
            string(APPEND faults "\n  the desktop entry is not in the Network category: '${categories}'")
        endif()
    endif()

    # A software centre ties the metainfo to the menu entry and the program it names.
    set(metainfo ${root}/usr/share/metainfo/org.example.peerlane.metainfo.xml)
    if(EXISTS ${metainfo})
        file(READ ${metainfo} text)
        string(REGEX MATCH "<launchable type=\"desktop-id\">([^<]*)</launchable>" _ "${text}")
        if(CMAKE_MATCH_1 STREQUAL "" OR NOT EXISTS ${root}/usr/share/applications/${CMAKE_MATCH_1})
            string(APPEND faults "\n  the metainfo's launchable '${CMAKE_MATCH_1}' is not an installed desktop entry")
        endif()
        string(REGEX MATCH "<binary>([^<]*)</binary>" _ "${text}")
        if(CMAKE_MATCH_1 STREQUAL "" OR NOT EXISTS ${root}/usr/bin/${CMAKE_MATCH_1})
            string(APPEND faults "\n  the metainfo's binary '${CMAKE_MATCH_1}' is not a program in usr/bin")
        endif()
    endif()

    if(faults)
        message(FATAL_ERROR "Installed tree under ${root}:${faults}")
    endif()
endfunction()
