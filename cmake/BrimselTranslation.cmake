# Compiles a translation only when it covers every text of the sources, so that
# no half-translated interface is offered: lupdate brings a copy of the .ts up
# to date with the sources, and any text left unfinished there keeps the .qm
# out of the build (an older .qm is removed).
#
#   cmake -DTS=file.ts -DQM=file.qm -DWORK=scratch.ts -DLUPDATE=... -DLRELEASE=...
#         -DSOURCES=dir[;dir...] -DINCLUDE=dir [-DSTAMP=file] -P BrimselTranslation.cmake
foreach(var TS QM WORK LUPDATE LRELEASE SOURCES INCLUDE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "BrimselTranslation: ${var} is not set")
  endif()
endforeach()

file(REMOVE ${QM})
configure_file(${TS} ${WORK} COPYONLY)
execute_process(COMMAND ${LUPDATE} -silent -locations none -I ${INCLUDE} ${SOURCES} -ts ${WORK}
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "BrimselTranslation: lupdate failed on ${TS}")
endif()
# Texts lupdate added or whose source changed are "unfinished"; an empty
# translation shows English just the same.
file(STRINGS ${WORK} unfinished REGEX "type=\"unfinished\"|<translation></translation>|<translation/>")
list(LENGTH unfinished missing)
file(STRINGS ${WORK} messages REGEX "<message[ >]")
list(LENGTH messages total)
get_filename_component(name ${TS} NAME)
if(missing GREATER 0)
  message(STATUS "${name}: ${missing} of ${total} texts untranslated; the language is not offered")
else()
  execute_process(COMMAND ${LRELEASE} -silent ${WORK} -qm ${QM} RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "BrimselTranslation: lrelease failed on ${TS}")
  endif()
endif()
file(REMOVE ${WORK})
if(DEFINED STAMP)
  file(TOUCH ${STAMP})
endif()
