# Runs the snmp_exporter generator on monitoring/snmp-exporter/generator.yml
# with the shipped MIB files only, and fails unless its output is the shipped
# snmp.yml byte for byte.
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(COPY "${SOURCE}/monitoring/snmp-exporter/generator.yml" DESTINATION "${WORK}")
set(ENV{MIBDIRS} "${SOURCE}/mibs:${SOURCE}/mibs/base")
execute_process(COMMAND "${GENERATOR}" generate --fail-on-parse-errors
  WORKING_DIRECTORY "${WORK}" RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the generator failed (${status}):\n${out}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${WORK}/snmp.yml"
  "${SOURCE}/monitoring/snmp-exporter/snmp.yml" RESULT_VARIABLE differs)
if(NOT differs EQUAL 0)
  message(FATAL_ERROR "monitoring/snmp-exporter/snmp.yml is not what the generator writes from "
    "generator.yml; regenerate it (see generator.yml) and commit the result. Generated: "
    "${WORK}/snmp.yml")
endif()
