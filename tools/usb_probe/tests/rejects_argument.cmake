# Runs usb_probe with an argument it does not know: it must exit with 2 and
# name the argument before its usage text on standard error, printing nothing
# on standard output. cmake -DPROBE=<usb_probe> -P rejects_argument.cmake
execute_process(COMMAND "${PROBE}" --bogus
                RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code STREQUAL "2")
  message(FATAL_ERROR "exit code ${code}, expected 2\nstderr: ${err}")
endif()
if(NOT err MATCHES "^usb_probe: unknown argument \"--bogus\"\nusage: usb_probe \\[--watch\\]\n")
  message(FATAL_ERROR "unexpected message on stderr:\n${err}")
endif()
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unexpected output on stdout:\n${out}")
endif()
