# Runs one example program and compares what it did with what is expected:
#   cmake -DPROGRAM=... -DARGS=a;b -DSTATUS=N -DSTDOUT=FILE [-DSTDERR=REGEX] -P run-example.cmake
# Standard output must equal the file STDOUT byte for byte, the exit status must be STATUS,
# and standard error must match STDERR (or be empty when STDERR is not given).
execute_process(COMMAND ${PROGRAM} ${ARGS}
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(READ ${STDOUT} expected)
if(NOT status STREQUAL STATUS)
  message(SEND_ERROR "exit status ${status}, expected ${STATUS}")
endif()
if(NOT out STREQUAL expected)
  message(SEND_ERROR "standard output:\n${out}\nexpected:\n${expected}")
endif()
if(DEFINED STDERR)
  if(NOT err MATCHES "${STDERR}")
    message(SEND_ERROR "standard error:\n${err}\ndoes not match: ${STDERR}")
  endif()
elseif(NOT err STREQUAL "")
  message(SEND_ERROR "unexpected standard error:\n${err}")
endif()
