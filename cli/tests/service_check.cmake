# The CPU-load service as `cmake --install` leaves it: the unit names the
# installed program, is not enabled, and systemd-analyze verify finds nothing.
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch prefix> -DUNIT_DIR=<unit dir under it>
#         -DBIN_DIR=<program dir under it> -DMAN_DIR=<manual dir under it>
#         -P service_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    --component tessivo RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install failed: ${status}")
endif()

set(unit ${PREFIX}/${UNIT_DIR}/tessivo-cpu.service)
file(STRINGS ${unit} exec REGEX "^ExecStart=")
if(NOT exec STREQUAL "ExecStart=${PREFIX}/${BIN_DIR}/tessivo cpu")
    message(FATAL_ERROR "the unit runs ${exec}, not the installed ${PREFIX}/${BIN_DIR}/tessivo")
endif()
file(GLOB_RECURSE enabled ${PREFIX}/*.wants/*)
if(enabled)
    message(FATAL_ERROR "installed enabled: ${enabled}")
endif()

find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
    message("SKIPPED: no systemd-analyze here")
    return()
endif()
# verify looks up the unit's Documentation= manuals, in this install's,
# where man is there to look
find_program(MAN man)
set(man_check --man=no)
if(MAN)
    set(man_check --man=yes)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPATH=${PREFIX}/${MAN_DIR}
        ${ANALYZE} verify ${man_check} ${unit}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT status EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
    message(FATAL_ERROR "systemd-analyze verify (${status}):\n${out}${err}")
endif()
execute_process(COMMAND ${ANALYZE} security --offline=yes ${unit}
    OUTPUT_VARIABLE out ERROR_QUIET)
string(REGEX MATCH "Overall exposure level[^\n]*" score "${out}")
message("${score}")
