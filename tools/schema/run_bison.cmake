# Runs bison on the KVODL grammar and fails unless its conflicts are exactly the expected
# ones (bison itself pins reduce/reduce counts only for GLR parsers).
#   cmake -DBISON=... -DINPUT=... -DOUTPUT=... -DHEADER=... -DEXPECTED_RR=<n> -P run_bison.cmake
execute_process(COMMAND ${BISON} -Wall -Wno-conflicts-rr -Wno-conflicts-sr -Wno-other
                        --defines=${HEADER} -o ${OUTPUT} ${INPUT}
                RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "bison failed:\n${errors}")
endif()
execute_process(COMMAND ${BISON} -Wconflicts-rr -Wconflicts-sr -o /dev/null ${INPUT}
                ERROR_VARIABLE report)
string(FIND "${report}" "shift/reduce" sr_at)
string(FIND "${report}" " ${EXPECTED_RR} reduce/reduce conflicts" rr_at)
if(NOT sr_at EQUAL -1 OR rr_at EQUAL -1)
  message(FATAL_ERROR "the KVODL grammar must have no shift/reduce and ${EXPECTED_RR} reduce/reduce conflicts:\n${report}")
endif()
