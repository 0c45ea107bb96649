# Fails when po/prisel.pot and the texts of the sources differ: extracts the texts afresh and
# compares the two lists of message ids both ways (msgcmp ignores dates and line numbers).
file(MAKE_DIRECTORY ${WORK_DIR})
set(fresh ${WORK_DIR}/fresh.pot)
execute_process(
  COMMAND ${XGETTEXT} ${OPTIONS} -o ${fresh} ${SOURCES}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status)
if(status EQUAL 0)
  execute_process(
    COMMAND ${XGETTEXT} --join-existing --no-wrap --sort-by-file -o ${fresh} ${DATA}
    WORKING_DIRECTORY ${SOURCE_DIR}
    RESULT_VARIABLE status)
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed")
endif()
execute_process(COMMAND ${MSGCMP} --use-untranslated ${POT} ${fresh} RESULT_VARIABLE missing)
if(NOT missing EQUAL 0)
  message(FATAL_ERROR "po/prisel.pot misses texts of the sources (listed above); run the "
                      "update-translations target and translate them")
endif()
execute_process(COMMAND ${MSGCMP} --use-untranslated ${fresh} ${POT} RESULT_VARIABLE stale)
if(NOT stale EQUAL 0)
  message(FATAL_ERROR "po/prisel.pot lists texts the sources no longer have (listed above); "
                      "run the update-translations target")
endif()
