# cmake -P: installs the build into a scratch prefix and checks that the programs
# (floskcat a link to flosk), their man pages and the bash completion arrive, that the
# installed programs run, and that the pages render.
set(prefix ${BUILD_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
# A build for a system prefix (the Debian packages') gives the programs no run path: the
# library is found where it was installed.
set(run ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${prefix}/${LIBDIR})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${rc})")
endif()
foreach(file ${BINDIR}/unflosk ${BINDIR}/flosk ${BINDIR}/floskcat ${MANDIR}/man1/unflosk.1
             ${MANDIR}/man1/flosk.1 ${MANDIR}/man1/floskcat.1
             ${DATADIR}/bash-completion/completions/flosk ${DATADIR}/bash-completion/completions/floskcat)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
execute_process(COMMAND ${run} ${prefix}/${BINDIR}/flosk --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "^flosk ${VERSION}\n[^\n]*MIT License[^\n]*\n$")
  message(FATAL_ERROR "installed flosk --version: ${rc} '${version}'")
endif()
file(READ_SYMLINK ${prefix}/${BINDIR}/floskcat link)
if(NOT link STREQUAL "flosk")
  message(FATAL_ERROR "installed floskcat is not a link to flosk: '${link}'")
endif()
execute_process(COMMAND ${run} ${prefix}/${BINDIR}/floskcat ${SAMPLES}/sample.pak OUTPUT_VARIABLE restored
                RESULT_VARIABLE rc)
file(READ ${SAMPLES}/sample.txt expected)
if(NOT rc EQUAL 0 OR NOT restored STREQUAL expected)
  message(FATAL_ERROR "installed floskcat does not restore the sample to standard output: ${rc}")
endif()
execute_process(COMMAND ${run} ${prefix}/${BINDIR}/unflosk OUTPUT_VARIABLE thanks RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT thanks STREQUAL "Thanks For Using UNFLOSK.EXE Version 1.2\n")
  message(FATAL_ERROR "installed unflosk: ${rc} '${thanks}'")
endif()
find_program(GROFF groff)
if(GROFF)
  foreach(page unflosk flosk)
    execute_process(COMMAND ${GROFF} -man -ww -z ${prefix}/${MANDIR}/man1/${page}.1
                    ERROR_VARIABLE warnings RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "")
      message(FATAL_ERROR "${page}.1 does not render cleanly: ${warnings}")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${prefix})
