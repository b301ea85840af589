# Installs the picker's component into a scratch prefix and checks that the
# desktop finds what it needs: the program, its menu entry and every icon.
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch dir> -DICON_SIZES=<16;24;...> -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(
    COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --component tessivo_gui --prefix "${PREFIX}"
    RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "install failed: ${status}")
endif()

include(GNUInstallDirs)
set(program "${PREFIX}/${CMAKE_INSTALL_BINDIR}/tessivo_gui")
if(NOT EXISTS "${program}" OR IS_DIRECTORY "${program}")
    message(FATAL_ERROR "no program at ${program}")
endif()
file(READ "${PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/tessivo_gui.desktop" entry)
foreach(line "Type=Application" "Exec=tessivo_gui" "Icon=tessivo_gui" "Name=Tessivo colour picker")
    string(FIND "${entry}" "\n${line}\n" at)
    if(at LESS 0)
        message(FATAL_ERROR "the desktop entry lacks '${line}'")
    endif()
endforeach()
foreach(size ${ICON_SIZES})
    set(icon "${PREFIX}/${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps/tessivo_gui.png")
    if(NOT EXISTS "${icon}")
        message(FATAL_ERROR "no icon at ${icon}")
    endif()
    # A PNG's header holds its width and height at bytes 16 and 20.
    file(READ "${icon}" header LIMIT 24 HEX)
    string(SUBSTRING "${header}" 32 8 width)
    string(SUBSTRING "${header}" 40 8 height)
    math(EXPR width "0x${width}")
    math(EXPR height "0x${height}")
    if(NOT width EQUAL size OR NOT height EQUAL size)
        message(FATAL_ERROR "${icon} is ${width}x${height}, not ${size}x${size}")
    endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
