# desktop-file-validate must accept the entry without errors or warnings (hints are fine).
if(NOT VALIDATOR)
    message(FATAL_ERROR "desktop-file-validate not found: install desktop-file-utils (scripts/install-deps.sh)")
endif()
execute_process(COMMAND ${VALIDATOR} ${ENTRY} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR out MATCHES "(error|warning):")
    message(FATAL_ERROR "desktop-file-validate rejects ${ENTRY} (${rc}):\n${out}")
endif()
