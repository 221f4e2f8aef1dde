# Writes the firmware MIB once per controller from mibs/src/KAVOR-RAID-MIB.in,
# so the four modules can never drift apart:
#
#   cmake -DOUT=mibs -P mibs/GenerateControllerMibs.cmake
#
# Controller 1 keeps the names the MIB always had (KAVOR-RAID-MIB, kavCtlModel,
# ...); controller N of 2 to 4 gets KAVOR-RAID-CN-MIB with every descriptor
# prefixed kavCN (kavC2CtlModel, KavC2DiskEntry, ...) under 1.3.6.1.4.1.47319.1.N.
# The outputs are committed; a test regenerates them and compares.
if(NOT DEFINED OUT)
  message(FATAL_ERROR "usage: cmake -DOUT=DIR -P GenerateControllerMibs.cmake")
endif()
get_filename_component(template "${CMAKE_CURRENT_LIST_DIR}/src/KAVOR-RAID-MIB.in" ABSOLUTE)
file(MAKE_DIRECTORY "${OUT}")

set(GENERATED "Generated from mibs/src/KAVOR-RAID-MIB.in by
-- mibs/GenerateControllerMibs.cmake; change the template, not this file.")

foreach(N 1 2 3 4)
  if(N EQUAL 1)
    set(MODULE "KAVOR-RAID-MIB")
    set(kav "kav")
    set(Kav "Kav")
    set(ENTERPRISES_IMPORT ", enterprises")
    set(PRODUCTS_IMPORT "")
    set(PRODUCTS_DEFINITION "
kavor         OBJECT IDENTIFIER ::= { enterprises 47319 }
kavorProducts OBJECT IDENTIFIER ::= { kavor 1 }
")
    set(REVISIONS "    REVISION \"202612120000Z\"
    DESCRIPTION
        \"Controllers 2 to 4 have modules of their own (KAVOR-RAID-C2-MIB to
         KAVOR-RAID-C4-MIB), generated from the same source as this one.\"
    REVISION \"202612110000Z\"
    DESCRIPTION
        \"First version.\"")
  else()
    set(MODULE "KAVOR-RAID-C${N}-MIB")
    set(kav "kavC${N}")
    set(Kav "KavC${N}")
    set(ENTERPRISES_IMPORT "")
    set(PRODUCTS_IMPORT "
    kavorProducts
        FROM KAVOR-RAID-MIB")
    set(PRODUCTS_DEFINITION "")
    set(REVISIONS "    REVISION \"202612120000Z\"
    DESCRIPTION
        \"First version, generated from the same source as KAVOR-RAID-MIB.\"")
  endif()
  configure_file("${template}" "${OUT}/${MODULE}.txt" @ONLY NEWLINE_STYLE UNIX)
endforeach()
